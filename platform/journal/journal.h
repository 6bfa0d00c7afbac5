#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class JournalLevel {
    Notice, // an action done: a frame sent, a save made
    Error,  // an action that failed
};

// The system log of the programs: one line per action of a program, under the
// program's name (the file's name as an operator types it: brimvale), taken
// by journald or rsyslog from the local log socket.
//
// Nothing is sent until a program opens the journal: tests of the steps leave
// the machine's log alone. A line never waits and never fails: a log socket
// that is missing, full or of another kind loses the line, not the run.
void openJournal(std::string_view ident);
void journal(JournalLevel level, std::string_view line);

// The user who runs the program, by name with the number ("korvane-op1 (uid
// 1001)"), or by number alone when the user has no name.
std::string runningUser();

// The bytes of `text` for one line of the log: control characters, the
// backslash and bytes that are no UTF-8 as \xNN, so that a file name can
// neither break the line nor forge another.
std::string journalSafe(std::string_view text);

} // namespace platform
