/*
 * Works out the state of each alarm from the action lines in the system log; the device itself is
 * not asked. Lines come from the journal or from a syslog file, are split into time, ident and
 * message, and meet in take, which keeps those that parse as actions of the known programs.
 * alarmStatus then replays the kept actions of one folder in log order, so a later line overrides
 * an earlier one. statusText and statusJson print the result together with the source and note of
 * the log it rests on.
 */
#include "fleet_status.h"

#include "fleet_settings.h"

#include "platform/journal/journal.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp, so that journalctl runs with this process's environment.
extern char **environ;

namespace fleet {

namespace {

// The programs that leave action lines, by the names they log under.
constexpr std::array<std::string_view, 4> kIdents{"brimvale", "quorrath", "tessaly", "alarm-fleet"};

bool ourIdent(std::string_view ident)
{
    for (std::string_view name : kIdents)
        if (ident == name)
            return true;
    return false;
}

// Adds one action or nothing, and does not tell the caller which; readJournalText finds out by
// comparing the size of actions before and after.
void take(LogReading &reading, std::string time, std::string ident, std::string_view message)
{
    if (!ourIdent(ident))
        return;
    if (std::optional<common::ActionEntry> entry = common::parseActionLine(message))
        reading.actions.push_back({std::move(time), std::move(ident), std::move(*entry)});
}

// "2026-12-31T00:23:53.123456+00:00 host ident[pid]: text", or
// "Dec 31 00:23:53 host ident[pid]: text".
void takeSyslogLine(LogReading &reading, std::string_view line)
{
    std::string time;
    // A leading digit marks the ISO form, whose time ends at the first blank. Any other line is
    // tried as the form that begins with a month's name.
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return;
        time = line.substr(0, blank);
        line.remove_prefix(blank + 1);
    } else {
        // This time has blanks inside it and pads a short day ("Jan  2 03:04:05"), so it is cut by
        // its fixed width: 15 characters, then a blank at index 15.
        if (line.size() < 16 || line[15] != ' ')
            return;
        time = line.substr(0, 15);
        line.remove_prefix(16);
    }
    const std::size_t host = line.find(' ');
    if (host == std::string_view::npos)
        return;
    line.remove_prefix(host + 1);
    // The first ": " ends the tag, so later colons stay in the message: "brimvale[812]: a: b"
    // gives the tag "brimvale[812]" and the message "a: b".
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos)
        return;
    std::string_view tag = line.substr(0, colon);
    // The pid is cut off because ourIdent compares whole names; a tag without a bracket is used as
    // it is.
    if (const std::size_t bracket = tag.find('['); bracket != std::string_view::npos)
        tag = tag.substr(0, bracket);
    take(reading, std::move(time), std::string(tag), line.substr(colon + 2));
}

// stat follows links, so a link to a regular file counts as a file.
bool isFile(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts any kind of entry, which readSystemLog needs: it asks about a socket and a folder, and
// isFile would say no to both.
bool isThere(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

std::string localTime(long long microseconds)
{
    // Whole seconds only: 1999999 microseconds become second 1. Times from a syslog file do not
    // pass through here and keep the log's own spelling.
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string words = text;
    // +0800 as +08:00, as ISO 8601 writes it.
    if (words.size() > 5)
        words.insert(words.size() - 2, ":");
    return words;
}

// The journal's MESSAGE: a string, or an array of bytes when it is no UTF-8.
std::string messageOf(const nlohmann::json &field)
{
    if (field.is_string())
        return field.get<std::string>();
    // [98, 114] becomes "br". Elements that are not unsigned numbers are skipped, and a field that
    // is neither string nor array, such as null, gives an empty text.
    std::string bytes;
    if (field.is_array())
        for (const nlohmann::json &byte : field)
            if (byte.is_number_unsigned())
                bytes.push_back(static_cast<char>(byte.get<unsigned>()));
    return bytes;
}

std::string_view stateWords(AlarmState state)
{
    switch (state) {
    case AlarmState::On:
        return "on";
    case AlarmState::Off:
        return "off";
    case AlarmState::Unknown:
        break;
    }
    return "unknown";
}

std::string resultWords(const common::ActionEntry &entry)
{
    switch (entry.result) {
    case common::ActionResult::Sent:
        return "sent " + entry.detail + " (mode " + std::to_string(static_cast<int>(*entry.mode)) + ")";
    case common::ActionResult::Failure:
        // Each part brings its own lead-in and vanishes with it when empty: failure 5 in step
        // "saving" without detail reads "failure 5 at saving".
        return "failure" + (entry.failure ? " " + std::to_string(*entry.failure) : std::string()) +
               (entry.step.empty() ? std::string() : " at " + entry.step) +
               (entry.detail.empty() ? std::string() : ": " + entry.detail);
    case common::ActionResult::NothingDone:
        return "nothing done" + (entry.detail.empty() ? std::string() : ": " + entry.detail);
    case common::ActionResult::Saved:
        return "saved whole: " + entry.detail;
    }
    return {};
}

// The bare kind for the JSON, where mode, failure, step and detail have keys of their own;
// resultWords joins them into one phrase for the text.
std::string resultKind(common::ActionResult result)
{
    switch (result) {
    case common::ActionResult::Sent:
        return "sent";
    case common::ActionResult::Failure:
        return "failure";
    case common::ActionResult::NothingDone:
        return "nothing done";
    case common::ActionResult::Saved:
        return "saved";
    }
    return {};
}

// Where COMn of the folder leads: its link's text; no entry, /dev/ttyS<n-1>.
std::string whereItLeads(const std::string &folder, const std::string &port)
{
    if (port.empty())
        return {};
    // Only the last character counts, so "COM3" gives '3'; a port that ends in 0 or in a letter
    // leads nowhere and gives an empty text.
    const char last = port.back();
    if (last < '1' || last > '9')
        return {};
    const std::string entry = folder + "/COM" + std::string(1, last);
    struct stat st
    {
    };
    // lstat looks at the link itself, so a link whose target is gone is still found and reported.
    // Without an entry, COM3 gives /dev/ttyS2.
    if (::lstat(entry.c_str(), &st) != 0)
        return "/dev/ttyS" + std::to_string(last - '1');
    if (!S_ISLNK(st.st_mode))
        return entry;
    char text[PATH_MAX];
    // readlink writes no ending null, so the length comes from n. The target is returned as the
    // link spells it, and a relative one stays relative.
    const ssize_t n = ::readlink(entry.c_str(), text, sizeof text);
    return n < 0 ? entry : std::string(text, static_cast<std::size_t>(n));
}

} // namespace

LogReading readSyslogFile(const std::string &file)
{
    LogReading reading;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        reading.note = "无法读取 / cannot read " + file;
        return reading;
    }
    // Set only once the file is open: a file that cannot be read comes back with its note and
    // without this kind.
    reading.kind = LogKind::File;
    reading.source = file;
    std::string line;
    while (std::getline(in, line))
        takeSyslogLine(reading, line);
    return reading;
}

LogReading readJournal()
{
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes as its
    // descriptor 1 does not inherit the flag and stays open as its output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // journalctl's own complaints are dropped, so they do not mix with this tool's output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words{"journalctl", "-o", "json", "--no-pager", "-q"};
    // Repeated -t options widen the choice: lines of any of these idents are given.
    for (std::string_view ident : kIdents) {
        words.push_back("-t");
        words.push_back(std::string(ident));
    }
    // The pointers lead into the strings of words, so words must not change or go away before the
    // spawn.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "journalctl", &actions, nullptr, argv.data(), environ);
    // The parent's writing end must be closed before the reading starts; while it is open, read
    // would wait for ever instead of seeing the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return {};
    }
    // Everything is read before waitpid. Waiting first could hang both sides, since journalctl
    // stops when the pipe is full.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal or a nonzero exit discards what was read; the empty reading sends readSystemLog on
    // to the syslog file.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    LogReading reading = readJournalText(text);
    if (::geteuid() != 0)
        reading.note = "只有 root 及 adm、systemd-journal 组的成员能看到所有用户的记录 / only root and members of adm "
                       "or systemd-journal see every user's lines";
    return reading;
}

LogReading readJournalText(const std::string &text)
{
    LogReading reading;
    reading.kind = LogKind::Journal;
    reading.source = "journal";
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its newline and then ends with the text.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // The final false turns exceptions off: a broken line becomes a discarded value, which is
        // no object and is skipped below.
        const nlohmann::json record =
            nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        // Moved on before the checks, so that a skipped line cannot be met again.
        at = end + 1;
        if (!record.is_object() || !record.contains("MESSAGE"))
            continue;
        std::string time;
        // The timestamp is a string of microseconds. A record without one keeps its action, with
        // an empty time.
        if (const auto realtime = record.find("__REALTIME_TIMESTAMP");
            realtime != record.end() && realtime->is_string())
            time = localTime(std::strtoll(realtime->get<std::string>().c_str(), nullptr, 10));
        const auto ident = record.find("SYSLOG_IDENTIFIER");
        // take may have kept nothing. Without this size, the sender check below would test, and
        // perhaps remove, the action of an earlier record.
        const std::size_t before = reading.actions.size();
        take(reading, time, ident != record.end() ? messageOf(*ident) : std::string(), messageOf(record["MESSAGE"]));
        // journald notes who really sent the line (_UID, from the socket's
        // credentials): a line that names another user is not the programs'.
        const auto sender = record.find("_UID");
        if (reading.actions.size() > before && sender != record.end() && sender->is_string() &&
            sender->get<std::string>() != std::to_string(reading.actions.back().entry.uid))
            reading.actions.pop_back();
    }
    return reading;
}

LogReading readSystemLog()
{
    // The journal is there where journald runs or keeps its files.
    if (isThere("/run/systemd/journal/socket") || isThere("/var/log/journal")) {
        // A journal that was read but holds no action still counts and is returned; only a failed
        // reading falls through to the syslog file.
        LogReading journal = readJournal();
        if (journal.kind == LogKind::Journal)
            return journal;
    }
    if (isFile("/var/log/syslog"))
        return readSyslogFile("/var/log/syslog");
    LogReading none;
    none.note = "没有可读的系统日志（既无 journal 也无 /var/log/syslog）：状态未知 / no system log to read (neither "
                "the journal nor /var/log/syslog): the state is unknown";
    return none;
}

AlarmStatus alarmStatus(const Layout &layout, const std::string &name, const LogReading &log)
{
    AlarmStatus status;
    status.name = name;
    status.folder = layout.folderOf(name);
    // A Com without a value leaves the port empty, and whereItLeads then answers with an empty
    // text as well.
    for (const KeyReading &reading : readKeys(status.folder + "/Set.ini"))
        if (reading.key == "Com" && reading.value)
            status.port = *reading.value;
    status.leadsTo = whereItLeads(status.folder, status.port);
    // The lines name the folder as the program found it: links resolved.
    char real[PATH_MAX];
    // Folders are compared as exact text further down, so this one is resolved and passed through
    // journalSafe first. If it cannot be resolved, the path from the layout is used.
    const std::string folder =
        platform::journalSafe(::realpath(status.folder.c_str(), real) ? std::string(real) : status.folder);
    status.why = log.kind == LogKind::None ? "no system log" : "no record";
    for (const LoggedAction &action : log.actions) {
        if (action.entry.folder != folder)
            continue;
        // Every action of the folder becomes the last one, even when it says nothing about the
        // state: after a sent frame and then a save, last is the save while the state still comes
        // from the frame.
        status.last = action;
        const common::ActionEntry &entry = action.entry;
        if (entry.result == common::ActionResult::Sent && entry.mode) {
            status.mode = entry.mode;
            status.state = *entry.mode == common::AlarmMode::AllOff ? AlarmState::Off : AlarmState::On;
        } else if (entry.result == common::ActionResult::Failure && entry.frameMayHaveLeft) {
            // The alarm may or may not have obeyed, so the earlier mode no longer holds. A failure
            // before the frame could leave skips this branch and keeps the state known so far.
            status.mode.reset();
            status.state = AlarmState::Unknown;
            // This text stays when a later sent frame makes the state known again; the printers
            // use it only for Unknown.
            status.why = "the last run failed after the frame may have left";
        }
    }
    return status;
}

std::string statusText(const std::vector<AlarmStatus> &alarms, const LogReading &log)
{
    std::string text;
    if (!log.source.empty())
        text += "日志 / log: " + log.source + "\n";
    if (!log.note.empty())
        text += log.note + "\n";
    for (const AlarmStatus &alarm : alarms) {
        text += "\n" + alarm.name + "\t" + alarm.folder + "\n";
        text += "  端口 / port:  " + (alarm.port.empty() ? std::string("?") : alarm.port) +
                (alarm.leadsTo.empty() ? std::string() : " -> " + alarm.leadsTo) + "\n";
        if (alarm.last) {
            const common::ActionEntry &entry = alarm.last->entry;
            // With no user name only the number is shown, as in "by (uid 1000)".
            text += "  上次 / last:  " + std::string(common::actionWords(entry.action)) + ", " + alarm.last->time +
                    ", by " + (entry.user.empty() ? std::string() : entry.user + " ") + "(uid " +
                    std::to_string(entry.uid) + "): " + resultWords(entry) + "\n";
        } else {
            text += "  上次 / last:  无记录 / no record\n";
        }
        std::string state;
        switch (alarm.state) {
        case AlarmState::On:
            // The mode is the row in kFrames. alarmStatus sets it together with On, so it can be
            // read here without a test; an AlarmStatus made elsewhere must do the same.
            state = "开 / on (" + std::string(common::kFrames[static_cast<std::size_t>(*alarm.mode)].words) + ")";
            break;
        case AlarmState::Off:
            state = "关 / off (" + std::string(common::kFrames[0].words) + ")";
            break;
        case AlarmState::Unknown:
            state = "未知 / unknown (" + alarm.why + ")";
            break;
        }
        text += "  状态 / state: " + state + "\n";
    }
    return text;
}

std::string statusJson(const std::vector<AlarmStatus> &alarms, const LogReading &log)
{
    nlohmann::json document;
    document["log"] = log.kind == LogKind::Journal ? "journal" : log.kind == LogKind::File ? "file" : "none";
    // source and note are left out when empty, while port, leads_to, last and mode are always
    // present and become null, so a consumer must expect both ways.
    if (!log.source.empty())
        document["source"] = log.source;
    if (!log.note.empty())
        document["note"] = log.note;
    // Set to an array up front, so that no alarms print as [] and not as a missing key.
    document["alarms"] = nlohmann::json::array();
    for (const AlarmStatus &alarm : alarms) {
        nlohmann::json a;
        a["name"] = alarm.name;
        a["folder"] = alarm.folder;
        a["port"] = alarm.port.empty() ? nlohmann::json() : nlohmann::json(alarm.port);
        a["leads_to"] = alarm.leadsTo.empty() ? nlohmann::json() : nlohmann::json(alarm.leadsTo);
        if (alarm.last) {
            const common::ActionEntry &entry = alarm.last->entry;
            nlohmann::json last;
            last["action"] = std::string(common::actionWords(entry.action));
            last["time"] = alarm.last->time;
            last["program"] = alarm.last->ident;
            last["user"] = entry.user;
            last["uid"] = entry.uid;
            last["result"] = resultKind(entry.result);
            last["mode"] = entry.mode ? nlohmann::json(static_cast<int>(*entry.mode)) : nlohmann::json();
            last["failure"] = entry.failure ? nlohmann::json(*entry.failure) : nlohmann::json();
            last["step"] = entry.step;
            last["detail"] = entry.detail;
            a["last"] = last;
        } else {
            a["last"] = nullptr;
        }
        a["state"] = std::string(stateWords(alarm.state));
        // On and Off both have a mode, so light and sound appear for both; with an unknown state
        // these two keys are absent.
        if (alarm.mode) {
            const common::FrameEntry &frame = common::kFrames[static_cast<std::size_t>(*alarm.mode)];
            a["mode"] = static_cast<int>(*alarm.mode);
            a["light"] = frame.light == 1;
            a["sound"] = frame.sound;
        } else {
            a["mode"] = nullptr;
        }
        if (alarm.state == AlarmState::Unknown)
            a["why"] = alarm.why;
        document["alarms"].push_back(a);
    }
    // Bytes that are no UTF-8 (none come from the log's lines) are replaced.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace fleet
