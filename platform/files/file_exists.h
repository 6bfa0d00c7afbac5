#pragma once

#include "platform/text/text.h"

namespace platform {

// True when `path` names something that is not a folder, by the path's bytes.
bool fileExists(TextView path);

} // namespace platform
