#pragma once

#include "platform/journal/journal.h"

#include <string_view>

namespace platform::detail {

// One line into the system's own log under `ident`, both already made safe
// by journalSafe(). Returns at once; a log that cannot take it loses it.
void writeSystemLog(JournalLevel level, std::string_view ident, std::string_view line);

} // namespace platform::detail
