// The log line goes straight to the local log socket in the form syslog(3)
// sends it ("<PRI>Mmm dd hh:mm:ss ident[pid]: text"), but on a non-blocking
// socket: syslog(3) waits while a datagram socket is full, and a stalled
// journald must not hold a run of the alarm.
#include "platform/journal/journal.h"

#include "platform/files/descriptor.h"
#include "platform/journal/journal_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Facility user; the severities of syslog(3).
constexpr int kFacilityUser = 1 << 3;
constexpr int kSeverityError = 3;
constexpr int kSeverityNotice = 5;
// What rsyslog takes whole by default; a longer line is cut.
constexpr std::size_t kMaxLine = 2048;

// The log socket: /dev/log, or in tests one of the test's own.
std::string socketPath()
{
    const char *path = std::getenv("ALARM_LOG_SOCKET");
    return path && *path ? std::string(path) : std::string("/dev/log");
}

std::string timestamp()
{
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return "Jan  1 00:00:00";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

// One message, or nothing: every call here returns at once.
void send(const std::string &message)
{
    const std::string path = socketPath();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto *where = reinterpret_cast<const sockaddr *>(&address);

    Descriptor datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!datagram.valid())
        return;
    const ssize_t sent =
        ::sendto(datagram.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL, where, sizeof address);
    if (sent >= 0 || errno != EPROTOTYPE)
        return;
    datagram.reset();
    // A log daemon that listens on a stream socket takes one message ended by
    // a NUL, as syslog(3) sends it there.
    const Descriptor stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!stream.valid())
        return;
    if (::connect(stream.get(), where, sizeof address) == 0) {
        const std::string framed = message + '\0';
        (void)::send(stream.get(), framed.data(), framed.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

} // namespace

namespace detail {

void writeSystemLog(JournalLevel level, std::string_view ident, std::string_view line)
{
    const int priority = kFacilityUser | (level == JournalLevel::Error ? kSeverityError : kSeverityNotice);
    std::string message = "<" + std::to_string(priority) + ">" + timestamp() + " " + std::string(ident) + "[" +
                          std::to_string(static_cast<long long>(::getpid())) + "]: " + std::string(line);
    if (message.size() > kMaxLine)
        message.resize(kMaxLine);
    send(message);
}

} // namespace detail

std::string runningUser()
{
    const uid_t uid = ::getuid();
    const std::string number = "uid " + std::to_string(static_cast<unsigned long long>(uid));
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name && *found->pw_name)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

} // namespace platform
