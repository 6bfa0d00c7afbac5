#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace alarmmqtt {

// One message of the programs' as the log gave it: the program's name and
// the text after "name[pid]: ".
struct LogLine
{
    std::string ident;
    std::string text;
    // Who really sent it, where the log knows (the journal's _UID, the
    // socket's credentials); a line is taken only from the user it names.
    std::optional<unsigned long> sender;
};

// Where the bridge reads what the programs did. Every source gives the lines
// of brimvale, quorrath and tessaly only, oldest first.
class LogSource
{
public:
    virtual ~LogSource() = default;
    // What the source held before the bridge started (as far back as it
    // keeps), so that the state of an alarm is known from the start.
    virtual std::vector<LogLine> history() = 0;
    // A descriptor that becomes readable when new lines may be there.
    virtual int descriptor() const = 0;
    // The new lines, without waiting.
    virtual std::vector<LogLine> take() = 0;
};

// The system journal (journald), the programs' entries by their identifier;
// with `directory`, the journal files there (journalctl --directory).
std::unique_ptr<LogSource> journalSource(std::string &error, const std::string &directory = {});
// A log file that rsyslog writes (/var/log/syslog), followed across rotation.
std::unique_ptr<LogSource> syslogFileSource(const std::string &path, std::string &error);
// A datagram socket of the bridge's own at `path` that the programs are
// pointed at with ALARM_LOG_SOCKET (a machine without a log daemon; tests).
std::unique_ptr<LogSource> logSocketSource(const std::string &path, std::string &error);

// Splits a syslog message, as sent to a log socket ("<PRI>Mmm dd hh:mm:ss
// ident[pid]: text") or as a log file holds it (with the host after the time,
// the time also as RFC 3339); nothing for a line of another program.
bool parseSyslogLine(const std::string &raw, bool withHost, LogLine &line);

} // namespace alarmmqtt
