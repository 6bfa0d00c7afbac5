/*
 * Starts the server with a pipe's write end as its descriptor 3, then reads the display number
 * from the other end up to the newline: the digits 99 give the name ":99". If no digit arrives,
 * the name stays empty.
 */
#include "virtual_display.h"

#include <QByteArray>

#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace alarmtest {

namespace {
// Xvfb writes its display number once it accepts connections.
constexpr std::chrono::seconds kStartWithin{20};
} // namespace

VirtualDisplay::VirtualDisplay(const QString &server)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    RunOptions options;
    options.arguments = {QStringLiteral("-displayfd"),  QStringLiteral("3"),       QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"),         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24"), QStringLiteral("-noreset")};
    // Nobody reads the server's output; a full pipe would stop it.
    options.discardOutput = true;
    // The caller closes its own copy right after the start. If it stayed open, a server that died
    // early would bring no end of file, and the loop below would wait out its 20 seconds.
    options.passFd = fds[1];
    options.passFdAs = 3;
    m_server = std::make_unique<BackgroundRun>(server, options);
    ::close(fds[1]);
    QByteArray number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kStartWithin).count())) <= 0)
            break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number.append(c);
    }
    ::close(fds[0]);
    if (!number.isEmpty())
        m_name = QStringLiteral(":") + QString::fromLatin1(number);
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server) {
        m_server->terminate(SIGTERM);
        m_server->finish();
    }
}

} // namespace alarmtest
