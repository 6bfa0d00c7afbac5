/*
 * Finds, checks and opens TCP ports on the IPv4 loopback address. The functions share no state,
 * and a port number passed between them is not reserved.
 */
#include "local_tcp.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace alarmtest {

quint16 freeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind lets the kernel choose one and getsockname must read it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("no free TCP port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    // An unreadable table counts as not listening.
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The table prints the address as a little-endian word and the port in upper-case hex: 8080
    // gives 0100007F:1F90.
    const QString local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Field 3 is the state, 0A being LISTEN; the size check skips the empty last line.
        if (f.size() > 3 && f[1] == local && f[3] == QLatin1String("0A"))
            return true;
    }
    return false;
}

int listenOnLoopback(quint16 port, int backlog)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets bind succeed while earlier connections on this port linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // The caller owns the descriptor and closes it.
    return s;
}

} // namespace alarmtest
