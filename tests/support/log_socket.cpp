/*
 * Receives log messages on a datagram socket in a folder of its own. env() hands out the socket's
 * path, next() takes one datagram at a time and parses it, and pending() drains and counts what is
 * left. fill() and remove() create conditions a sender may have to cope with: a full queue or a
 * missing socket.
 */
#include "log_socket.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace alarmtest {

namespace {

sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un address{};
    // The array must also hold the closing null byte, which the copy below takes along, so a path
    // exactly as long as the array is refused too.
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        throw std::runtime_error("log socket path too long");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    return address;
}

} // namespace

LogSocket::LogSocket()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no folder for the log socket");
    m_path = m_dir.filePath(QStringLiteral("log"));
    const QByteArray path = QFile::encodeName(m_path);
    const sockaddr_un address = addressOf(path);
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind the log socket");
    // Every user sends to it, as to /dev/log.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    ::chmod(path.constData(), 0666);
}

LogSocket::~LogSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::map<QString, QString> LogSocket::env() const
{
    return {{QStringLiteral("ALARM_LOG_SOCKET"), m_path}};
}

std::optional<LogMessage> LogSocket::next(std::chrono::milliseconds timeout)
{
    pollfd ready{m_fd, POLLIN, 0};
    // A timeout gives 0 and a failed or interrupted poll gives -1; both count as no message.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return std::nullopt;
    const QByteArray raw(buffer, static_cast<qsizetype>(n));
    if (auto message = parseLogMessage(raw))
        return message;
    // A datagram in another form is still returned, with its bytes in raw, so that a test sees it
    // and pending() counts it.
    LogMessage unparsed;
    unparsed.raw = raw;
    return unparsed;
}

int LogSocket::pending()
{
    int count = 0;
    // Counting removes the messages, so a test that needs their content must call next() before
    // this.
    while (next(std::chrono::milliseconds(0)))
        ++count;
    return count;
}

void LogSocket::fill()
{
    // Non-blocking, so a full queue shows up as EAGAIN; a blocking sender would hang here, since
    // nothing reads meanwhile.
    const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(QFile::encodeName(m_path));
    const QByteArray filler(1024, 'x');
    for (int i = 0; i < 100000; ++i) {
        if (::sendto(sender, filler.constData(), static_cast<std::size_t>(filler.size()), 0,
                     reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
            const int error = errno;
            ::close(sender);
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            throw std::runtime_error(std::string("cannot fill the log socket: ") + std::strerror(error));
        }
    }
    ::close(sender);
    throw std::runtime_error("the log socket never filled");
}

void LogSocket::remove()
{
    QFile::remove(m_path);
}

std::optional<LogMessage> parseLogMessage(const QByteArray &raw)
{
    // For example, "<13>Jan  5 10:00:00 prog[42]: hi" gives priority 13, ident "prog", pid 42 and
    // text "hi". A one-digit day is padded with a blank, and the dot also matches line breaks, so
    // text of several lines stays whole.
    static const QRegularExpression form(
        QStringLiteral("^<(\\d+)>[A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d ([^\\[: ]+)\\[(\\d+)\\]: (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(raw));
    if (!match.hasMatch())
        return std::nullopt;
    LogMessage message;
    message.priority = match.captured(1).toInt();
    message.ident = match.captured(2);
    message.pid = match.captured(3).toInt();
    message.text = match.captured(4);
    message.raw = raw;
    return message;
}

} // namespace alarmtest
