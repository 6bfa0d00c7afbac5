// What every system's log shares: the program's name and the open journal.
// Only the write itself is the system's
// (journal_unix.cpp, journal_win32.cpp).
#include "platform/journal/journal.h"

#include "platform/journal/journal_system.h"

namespace platform {

namespace {

struct JournalState
{
    std::string ident;
    bool open = false;
};

JournalState &state()
{
    static JournalState s;
    return s;
}

} // namespace

void openJournal(std::string_view ident)
{
    state().ident = journalSafe(ident);
    state().open = true;
}

void journal(JournalLevel level, std::string_view line)
{
    auto &s = state();
    if (!s.open)
        return;
    detail::writeSystemLog(level, s.ident, journalSafe(line));
}

} // namespace platform
