/*
 * Turns three kinds of log (the systemd journal, a growing text file, a datagram socket) into
 * LogLine records behind one interface. The factory functions at the end build a source, call its
 * open and hand it out only if that succeeds. A caller then reads history once, which also sets
 * the position that take continues from, and calls take whenever descriptor becomes readable. The
 * file and the socket share parseSyslogLine, while the journal supplies its fields ready split.
 * The sources differ in `sender`: the file leaves it unset, the other two always fill it in.
 */
#include "log_source.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace alarmmqtt {

namespace {

constexpr const char *kIdents[] = {"brimvale", "quorrath", "tessaly"};

bool programIdent(const std::string &ident)
{
    // Both sides are compared whole, as std::string against a C string, so a longer name that
    // merely starts with one of these does not pass.
    return std::find_if(std::begin(kIdents), std::end(kIdents), [&](const char *i) { return ident == i; }) !=
           std::end(kIdents);
}

// Moves `pos` past one word and the blanks after it.
void skipWord(const std::string &text, std::size_t &pos)
{
    // Both loops stop at the end of the text, so a missing word leaves `pos` at text.size()
    // instead of running past it.
    while (pos < text.size() && text[pos] != ' ')
        ++pos;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
}

// --- the journal ----------------------------------------------------------------

class JournalSource : public LogSource
{
public:
    // Takes ownership of the open journal handle; the destructor closes it, also when open fails
    // and the factory drops the object.
    explicit JournalSource(sd_journal *journal) : m_journal(journal) {}
    ~JournalSource() override { sd_journal_close(m_journal); }

    std::vector<LogLine> history() override
    {
        sd_journal_seek_tail(m_journal);
        // The last entries only: the newest frame of each alarm lies there.
        // The skip stops on the oldest of them, which is read before the rest.
        std::vector<LogLine> lines;
        // The skip returns how many entries it moved back, so 0 means that nothing matched and
        // there is no current entry to read. readOn starts with sd_journal_next, which would step
        // over the entry landed on; hence it is taken here first.
        if (sd_journal_previous_skip(m_journal, 20000) > 0)
            takeCurrent(lines);
        const std::vector<LogLine> rest = readOn();
        lines.insert(lines.end(), rest.begin(), rest.end());
        return lines;
    }

    int descriptor() const override { return m_fd; }

    std::vector<LogLine> take() override
    {
        // Must follow each wakeup: it handles the pending change events, and without it the
        // descriptor would stay readable and the caller's poll would return at once.
        sd_journal_process(m_journal);
        return readOn();
    }

    bool open(std::string &error)
    {
        // Matches on the same field are combined as alternatives, so an entry passes with any one
        // of the identifiers. They are set before the first read, so history is filtered as well.
        for (const char *ident : kIdents) {
            const std::string match = std::string("SYSLOG_IDENTIFIER=") + ident;
            sd_journal_add_match(m_journal, match.data(), match.size());
        }
        m_fd = sd_journal_get_fd(m_journal);
        if (m_fd < 0) {
            // The journal calls return a negative errno value instead of setting errno, hence the
            // sign change.
            error = std::string("journal: ") + std::strerror(-m_fd);
            return false;
        }
        return true;
    }

private:
    std::vector<LogLine> readOn()
    {
        std::vector<LogLine> lines;
        // Stops at the end of the journal (0) or on an error (negative). The read position stays
        // where it is, so the next call goes on from there.
        while (sd_journal_next(m_journal) > 0)
            takeCurrent(lines);
        return lines;
    }

    void takeCurrent(std::vector<LogLine> &lines)
    {
        LogLine line;
        std::string uid;
        // An entry that lacks either field is dropped without a trace in `lines`.
        if (!field("SYSLOG_IDENTIFIER", line.ident) || !field("MESSAGE", line.text) || !programIdent(line.ident))
            return;
        // journald's own note of the sender; a line without it names nobody.
        line.sender = field("_UID", uid) ? std::strtoul(uid.c_str(), nullptr, 10) : ~0UL;
        lines.push_back(std::move(line));
    }

    bool field(const char *name, std::string &value)
    {
        const void *data = nullptr;
        std::size_t length = 0;
        if (sd_journal_get_data(m_journal, name, &data, &length) < 0)
            return false;
        // The data comes as "NAME=value" with no terminating NUL. For "_UID=1000" the skip is 4 +
        // 1 = 5 and the value is the remaining 4 bytes, "1000".
        const std::size_t skip = std::strlen(name) + 1;
        if (length < skip)
            return false;
        // Copied at once, because the library's pointer is good only until the next call that
        // reads data or moves the position.
        value.assign(static_cast<const char *>(data) + skip, length - skip);
        return true;
    }

    sd_journal *m_journal;
    int m_fd = -1;
};

// --- a log file -------------------------------------------------------------------

class SyslogFileSource : public LogSource
{
public:
    explicit SyslogFileSource(std::string path) : m_path(std::move(path)) {}
    ~SyslogFileSource() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_watch >= 0)
            ::close(m_watch);
    }

    bool open(std::string &error)
    {
        // Non-blocking, so that the loop in take that empties the event queue ends instead of
        // waiting.
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const auto slash = m_path.rfind('/');
        // The folder is watched, not the file, so that a new file put under the same name after
        // rotation is noticed too. "/var/log/syslog" gives "/var/log", "/syslog" gives "/", and a
        // bare "syslog" gives ".".
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_path.substr(0, slash));
        if (m_watch < 0 ||
            ::inotify_add_watch(m_watch, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            error = folder + ": " + std::strerror(errno);
            return false;
        }
        reopen();
        if (m_fd < 0) {
            error = m_path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    std::vector<LogLine> history() override
    {
        // The last part of the file: a day's frames fit many times over.
        constexpr off_t kBack = 1 << 20;
        struct stat info
        {
        };
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
            return {};
        // A file of 3 MiB is read from offset 2097152, one of 500 KiB from 0.
        const off_t from = info.st_size > kBack ? info.st_size - kBack : 0;
        ::lseek(m_fd, from, SEEK_SET);
        m_partial.clear();
        // A start in the middle of the file most likely falls inside a line, so everything up to
        // the first newline is thrown away. From offset 0 the first line is whole and is kept.
        m_skipFirst = from > 0;
        return readOn();
    }

    int descriptor() const override { return m_watch; }

    std::vector<LogLine> take() override
    {
        char events[4096];
        // The events' content is not used; they are read only to make the descriptor quiet again.
        // What changed is found out below by comparing the files.
        while (::read(m_watch, events, sizeof events) > 0) {
        }
        // The held descriptor still refers to the old file after a rename, so its last lines are
        // collected before any switch to the new one, which keeps the order oldest first.
        std::vector<LogLine> lines = readOn();
        // A rotated file: what the old one still got, then the new one from its start.
        struct stat now
        {
        };
        struct stat held
        {
        };
        const bool gone = ::stat(m_path.c_str(), &now) != 0;
        // Device and inode together identify a file; a difference means that the path now leads to
        // another one. While the path is missing, the old descriptor is kept and the check is
        // repeated at the next take.
        if (m_fd < 0 || gone || ::fstat(m_fd, &held) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) {
            if (!gone) {
                reopen();
                // An unfinished line of the old file must not be joined to the first line of the
                // new one.
                m_partial.clear();
                std::vector<LogLine> more = readOn();
                // A seek of 0 from the current position just reports the offset: a file now 200
                // bytes long with 5000 already read must have been cut.
                lines.insert(lines.end(), more.begin(), more.end());
            }
        } else if (now.st_size < ::lseek(m_fd, 0, SEEK_CUR)) {
            // Emptied in place (copytruncate).
            ::lseek(m_fd, 0, SEEK_SET);
            m_partial.clear();
            std::vector<LogLine> more = readOn();
            lines.insert(lines.end(), more.begin(), more.end());
        }
        return lines;
    }

private:
    void reopen()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // On failure m_fd becomes -1, which readOn treats as nothing to read and take as a reason
        // to open again.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }

    std::vector<LogLine> readOn()
    {
        std::vector<LogLine> lines;
        if (m_fd < 0)
            return lines;
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            m_partial.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            std::size_t end;
            // Only text closed by a newline is handed on. After reading "one\ntw", "one" is parsed
            // and "tw" stays in m_partial until a later read brings the rest.
            while ((end = m_partial.find('\n', start)) != std::string::npos) {
                const std::string raw = m_partial.substr(start, end - start);
                start = end + 1;
                if (m_skipFirst) {
                    m_skipFirst = false;
                    continue;
                }
                LogLine line;
                if (parseSyslogLine(raw, true, line))
                    lines.push_back(std::move(line));
            }
            // Removes the finished lines in one go after the inner loop; erasing line by line
            // would move the remaining bytes each time.
            m_partial.erase(0, start);
        }
        return lines;
    }

    std::string m_path;
    int m_fd = -1;
    int m_watch = -1;
    std::string m_partial;
    bool m_skipFirst = false;
};

// --- a socket of the bridge's own ------------------------------------------------

class SocketSource : public LogSource
{
public:
    explicit SocketSource(std::string path) : m_path(std::move(path)) {}
    ~SocketSource() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());
        }
    }

    bool open(std::string &error)
    {
        sockaddr_un address{};
        // The comparison is >= because the terminating NUL has to fit as well; the memcpy below
        // copies size() + 1 bytes.
        if (m_path.size() >= sizeof address.sun_path) {
            error = m_path + ": 路径太长 / the path is too long";
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket left by a bridge that died is replaced; nothing else is.
        struct stat info
        {
        };
        // lstat does not follow links, so a symbolic link at this path is not taken for a socket
        // and stays; bind then fails.
        if (::lstat(m_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            ::unlink(m_path.c_str());
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            // The message is made before close, which could change errno.
            error = m_path + ": " + std::strerror(errno);
            if (m_fd >= 0)
                ::close(m_fd);
            // Keeps the destructor from closing the descriptor again and from removing a path that
            // this object did not bind.
            m_fd = -1;
            return false;
        }
        // The operators' runs send to it as /dev/log, which every user may;
        // the kernel tells who sent each line.
        ::chmod(m_path.c_str(), 0666);
        // Asks the kernel to attach the sender's credentials to each datagram; take reads the user
        // id from them.
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        return true;
    }

    std::vector<LogLine> history() override { return {}; }
    int descriptor() const override { return m_fd; }

    std::vector<LogLine> take() override
    {
        std::vector<LogLine> lines;
        char buffer[8192];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        // One datagram is one message. The header is set up anew in each round because recvmsg
        // overwrites its lengths, and the loop ends when the queue is empty or the call fails.
        for (;;) {
            iovec part{buffer, sizeof buffer};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
            if (got < 0)
                break;
            std::string raw(buffer, static_cast<std::size_t>(got));
            // Senders may end a message with a newline or a NUL; neither belongs to the text.
            while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\0'))
                raw.pop_back();
            LogLine line;
            if (!parseSyslogLine(raw, false, line))
                continue;
            // Set before the search, so that a message without credentials still has a sender
            // value to be compared with the user it names, where an unset one would skip that
            // comparison.
            line.sender = ~0UL;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred credentials{};
                    std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                    line.sender = credentials.uid;
                }
            lines.push_back(std::move(line));
        }
        return lines;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace

// Works from left to right with `pos` as the cursor. "<13>Dec  1 00:23:50 brimvale[42]: text"
// starts at 4 after the ">", passes three time words, and finds the tag "brimvale[42]", giving
// ident "brimvale" and text "text". `line` may be partly filled on a false return, so use it only
// after true; `sender` is not touched.
bool parseSyslogLine(const std::string &raw, bool withHost, LogLine &line)
{
    std::size_t pos = 0;
    if (!raw.empty() && raw.front() == '<') {
        pos = raw.find('>');
        if (pos == std::string::npos)
            return false;
        ++pos;
    }
    // The time: one word in RFC 3339 (2026-12-31T00:23:50.123+00:00), else
    // three ("Dec 31 00:23:50", the day's blank doubled below 10).
    const std::size_t first = raw.find(' ', pos);
    // Also covers empty input and a bare "<13>", so raw[pos] below is within the text.
    if (first == std::string::npos)
        return false;
    const bool rfc3339 = std::isdigit(static_cast<unsigned char>(raw[pos])) &&
                         raw.substr(pos, first - pos).find('T') != std::string::npos;
    for (int i = 0; i < (rfc3339 ? 1 : 3); ++i)
        skipWord(raw, pos);
    if (withHost)
        skipWord(raw, pos);
    // The blank is part of the search, and it is the first such pair that ends the tag; later ones
    // stay in the text.
    const std::size_t colon = raw.find(": ", pos);
    if (colon == std::string::npos)
        return false;
    const std::string tag = raw.substr(pos, colon - pos);
    // A blank inside the tag means that the words did not fall where expected, so the line is
    // refused.
    if (tag.find(' ') != std::string::npos)
        return false;
    // Without a "[" find gives npos and substr keeps the whole tag, so "brimvale: text" works too.
    line.ident = tag.substr(0, tag.find('['));
    line.text = raw.substr(colon + 2);
    return programIdent(line.ident);
}

std::unique_ptr<LogSource> journalSource(std::string &error, const std::string &directory)
{
    sd_journal *journal = nullptr;
    // An empty directory selects this machine's own journal, anything else the journal files in
    // that folder.
    const int opened = directory.empty() ? sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY)
                                         : sd_journal_open_directory(&journal, directory.c_str(), 0);
    if (opened < 0) {
        error = (directory.empty() ? std::string("journal") : directory) + ": " + std::strerror(-opened);
        return nullptr;
    }
    // From here on the object owns the handle, so the early return below closes it.
    auto source = std::make_unique<JournalSource>(journal);
    if (!source->open(error))
        return nullptr;
    return source;
}

std::unique_ptr<LogSource> syslogFileSource(const std::string &path, std::string &error)
{
    auto source = std::make_unique<SyslogFileSource>(path);
    if (!source->open(error))
        return nullptr;
    return source;
}

std::unique_ptr<LogSource> logSocketSource(const std::string &path, std::string &error)
{
    auto source = std::make_unique<SocketSource>(path);
    if (!source->open(error))
        return nullptr;
    return source;
}

} // namespace alarmmqtt
