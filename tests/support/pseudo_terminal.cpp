/*
 * Works on both ends of one pseudo-terminal: bytes are read from the master, while the line
 * settings and the filling go through the slave descriptor that PtyPair keeps open. A program
 * reaches the same terminal by the slave path or by a link made here. After closeMaster() the
 * master descriptor is -1, so both readers wait out their time and return nothing.
 */
#include "pseudo_terminal.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace alarmtest {

PseudoTerminal::PseudoTerminal() : m_slavePath(QString::fromLocal8Bit(m_pty.slavePath().c_str())) {}

PseudoTerminal::~PseudoTerminal() = default;

void PseudoTerminal::linkAs(const QString &linkPath) const
{
    // QFile::link does not replace an existing name, so an old link goes first. Whatever still
    // stands in the way makes the link fail and throw.
    QFile::remove(linkPath);
    if (!QFile::link(m_slavePath, linkPath))
        throw std::runtime_error("cannot link the pseudo-terminal");
}

QByteArray PseudoTerminal::readUntilQuiet(std::chrono::milliseconds quiet)
{
    QByteArray data;
    for (;;) {
        pollfd p{m_pty.master(), POLLIN, 0};
        // The wait starts afresh after each piece: with 300 ms, pieces at 0, 200 and 400 ms come
        // back together at about 700 ms.
        const int r = ::poll(&p, 1, static_cast<int>(quiet.count()));
        if (r <= 0 || !(p.revents & POLLIN))
            return data;
        char buf[256];
        const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
        if (n <= 0)
            return data;
        data.append(buf, n);
    }
}

QByteArray PseudoTerminal::readAtLeast(qsizetype count, std::chrono::milliseconds timeout)
{
    QByteArray data;
    // One deadline covers all the pieces, so a slow sender cannot extend it. The result is short
    // after a timeout, and can exceed `count` because one read takes up to 256 bytes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (data.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_pty.master(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN))
            break;
        char buf[256];
        const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, n);
    }
    return data;
}

termios PseudoTerminal::lineSettings() const
{
    termios t{};
    ::tcgetattr(m_pty.slaveKeep(), &t);
    return t;
}

void PseudoTerminal::closeMaster()
{
    m_pty.closeMaster();
}

void PseudoTerminal::fillUntilFull()
{
    // These flags belong to this one opening of the slave, so a program's own opening still blocks
    // when the line is full.
    const int flags = ::fcntl(m_pty.slaveKeep(), F_GETFL);
    ::fcntl(m_pty.slaveKeep(), F_SETFL, flags | O_NONBLOCK);
    const QByteArray block(256, 'x');
    while (::write(m_pty.slaveKeep(), block.constData(), block.size()) > 0) {
    }
    ::fcntl(m_pty.slaveKeep(), F_SETFL, flags);
}

std::optional<bool> exclusiveMode(const QString &slavePath)
{
    const int fd = ::open(QFile::encodeName(slavePath).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The line in exclusive mode refuses every other open but root's.
    if (fd < 0)
        return errno == EBUSY ? std::optional<bool>(true) : std::nullopt;
    int state = 0;
    // Root's open succeeds on an exclusive line too, so the state itself has to be asked.
    const bool asked = ::ioctl(fd, TIOCGEXCL, &state) == 0;
    ::close(fd);
    if (!asked)
        return std::nullopt;
    return state != 0;
}

int baudOf(const termios &settings)
{
    switch (cfgetospeed(&settings)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

} // namespace alarmtest
