#pragma once

#include "fleet.h"

#include "common/action_log.h"

#include <optional>
#include <string>
#include <vector>

// The state of the alarms at a glance, from the lines their programs left in
// the system log (common/action_log.h).
namespace fleet {

// One line of the log, read back.
struct LoggedAction
{
    std::string time;  // as the log gives it (ISO 8601)
    std::string ident; // brimvale, quorrath, tessaly, alarm-fleet
    common::ActionEntry entry;
};

enum class LogKind {
    Journal, // journalctl
    File,    // a syslog file
    None,    // neither is there
};

struct LogReading
{
    LogKind kind = LogKind::None;
    std::string source; // "journal", or the file's path
    std::string note;   // what the reading could not see, for the reader of the status
    std::vector<LoggedAction> actions;
};

// The programs' lines from a syslog file (rsyslog's RFC 3339 or traditional
// format), in the file's order.
LogReading readSyslogFile(const std::string &file);
// The programs' lines from the journal (journalctl -o json), oldest first.
LogReading readJournal();
// The same from journalctl's output: one JSON object a line.
LogReading readJournalText(const std::string &text);
// The journal when it is there, else /var/log/syslog, else nothing.
LogReading readSystemLog();

// The state the last frame put the alarm in.
enum class AlarmState { Unknown, On, Off };

struct AlarmStatus
{
    std::string name;
    std::string folder;
    std::string port;    // Com of Set.ini; empty when it cannot be read
    std::string leadsTo; // where the folder's COMn leads (its link's text, or /dev/ttyS<n-1>)
    std::optional<LoggedAction> last;
    AlarmState state = AlarmState::Unknown;
    std::optional<common::AlarmMode> mode; // On, Off: the mode of that frame
    std::string why;                       // Unknown: why
};

// The alarm's status from the log's actions: its last action, and the state
// of the last frame that left (a run that failed before its frame changes
// nothing; one that failed when the frame may have left makes it unknown).
AlarmStatus alarmStatus(const Layout &layout, const std::string &name, const LogReading &log);

// The status as text for a person, and as JSON.
std::string statusText(const std::vector<AlarmStatus> &alarms, const LogReading &log);
std::string statusJson(const std::vector<AlarmStatus> &alarms, const LogReading &log);

} // namespace fleet
