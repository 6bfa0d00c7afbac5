/*
 * Creates the pseudo-terminal and publishes its slave side as a COMn symbolic link.
 * PseudoTerminalPort keeps both ends open, sets the line raw and the master non-blocking, and can
 * clear an exclusive mode that nobody holds any more. PortLink first classifies whatever already
 * has the name through examineLink, then creates, replaces or refuses. On removal it compares the
 * link's target again, so an entry that points elsewhere survives. Failures in the constructors
 * leave as SimError with the exit status for main.
 */
#include "sim_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace alarmsim {

namespace {

// Takes the error as an argument because callers must save errno first; a close or unlink in
// between may overwrite it.
QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The target of a symbolic link, or nothing when `path` is no link.
std::optional<QByteArray> linkTarget(const QByteArray &path)
{
    QByteArray buf(4096, '\0');
    // readlink adds no terminator and returns the length, which the truncate below applies.
    const ssize_t n = ::readlink(path.constData(), buf.data(), buf.size() - 1);
    if (n < 0)
        return std::nullopt;
    buf.truncate(n);
    return buf;
}

// True when a process other than this one has `device` open, as far as
// /proc lets us see.
bool heldByAnotherProcess(const QByteArray &device)
{
    DIR *proc = ::opendir("/proc");
    // Without /proc nothing can be ruled out, so the answer is "held" and the exclusive mode
    // stays.
    if (!proc)
        return true;
    const QByteArray self = QByteArray::number(::getpid());
    bool held = false;
    while (!held) {
        const dirent *entry = ::readdir(proc);
        if (!entry)
            break;
        const QByteArray pid(entry->d_name);
        // Only all-digit entries are processes. This one is skipped because it keeps the slave
        // open itself and would otherwise always count as a holder.
        if (pid.isEmpty() || pid == self ||
            !std::all_of(pid.cbegin(), pid.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const QByteArray fdDir = "/proc/" + pid + "/fd";
        DIR *fds = ::opendir(fdDir.constData());
        // The process may have ended since it was listed, or its descriptors may not be readable
        // for this user; either way the scan goes on.
        if (!fds)
            continue;
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            const auto target = linkTarget(fdDir + '/' + fd->d_name);
            if (target && *target == device) {
                held = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return held;
}

} // namespace

bool PseudoTerminalPort::releaseAbandonedExclusive()
{
    int exclusive = 0;
    // The cheap query comes first, so the walk through /proc happens only while the mode is set.
    if (::ioctl(m_slave, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return false;
    if (heldByAnotherProcess(QFile::encodeName(m_slavePath)))
        return false;
    return ::ioctl(m_slave, TIOCNXCL) == 0;
}

PseudoTerminalPort::PseudoTerminalPort()
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps it out of any program started from here.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt have succeeded on the master.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        const int e = errno;
        if (m_master >= 0)
            ::close(m_master);
        throw SimError{sim_status::SystemError,
                       QStringLiteral("无法创建伪终端 / cannot create a pseudo-terminal: ") + systemMessage(e)};
    }
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    m_slave = ::open(QFile::encodeName(m_slavePath).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        // The destructor does not run when a constructor throws, so the master is closed by hand,
        // after errno has been saved.
        const int e = errno;
        ::close(m_master);
        throw SimError{sim_status::SystemError, QStringLiteral("无法打开伪终端 / cannot open the pseudo-terminal ") +
                                                    m_slavePath + QStringLiteral(": ") + systemMessage(e)};
    }
    // A raw line until a program sets its own: no echo, no CR/LF mapping,
    // so every byte a program writes arrives as written.
    termios raw{};
    if (::tcgetattr(m_slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PseudoTerminalPort::~PseudoTerminalPort()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

LinkState examineLink(const QString &linkPath, const QString &slavePath)
{
    const QByteArray path = QFile::encodeName(linkPath);
    struct stat st
    {
    };
    // lstat looks at the link itself. With stat, a dangling link would give ENOENT and pass for a
    // free name. Errors other than ENOENT count as Taken, so an entry that cannot be examined is
    // not touched.
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? LinkState::Free : LinkState::Taken;
    if (!S_ISLNK(st.st_mode))
        return LinkState::Taken;
    const auto target = linkTarget(path);
    // The link may have vanished or changed since lstat; that too counts as Taken.
    if (!target)
        return LinkState::Taken;
    if (*target == QFile::encodeName(slavePath))
        return LinkState::Own;
    // Only a simulator links into /dev/pts/; a target that is gone means the
    // simulator that made it has died. A live one (another simulator, or a
    // terminal that took over the number) is left alone.
    struct stat targetStat
    {
    };
    // Only ENOENT proves that the target is gone. A target that cannot be checked for another
    // reason, such as missing permission, leaves the link Taken.
    if (target->startsWith("/dev/pts/") && ::stat(target->constData(), &targetStat) != 0 && errno == ENOENT)
        return LinkState::Stale;
    return LinkState::Taken;
}

PortLink::PortLink(const QString &folder, int port, const QString &slavePath) : m_slavePath(slavePath)
{
    const QFileInfo dir(folder);
    if (!dir.exists())
        throw SimError{sim_status::NoFolder, QStringLiteral("文件夹不存在 / the folder does not exist: ") + folder};
    if (!dir.isDir())
        throw SimError{sim_status::NoFolder, QStringLiteral("不是文件夹 / not a folder: ") + folder};
    // The path is made absolute, so removal still finds the link if the working directory changes.
    // Port 1 gives the name COM1.
    m_path = QDir(dir.absoluteFilePath()).filePath(QStringLiteral("COM%1").arg(port));
    const QByteArray path = QFile::encodeName(m_path);
    const QByteArray target = QFile::encodeName(slavePath);

    switch (examineLink(m_path, slavePath)) {
    case LinkState::Free:
        if (::symlink(target.constData(), path.constData()) != 0) {
            const int e = errno;
            // Another process may create the name after examineLink found it free. symlink never
            // overwrites, so that race ends here as NameTaken.
            if (e == EEXIST)
                throw SimError{sim_status::NameTaken, QStringLiteral("名称已被占用 / the name is taken: ") + m_path};
            throw SimError{sim_status::SystemError, QStringLiteral("无法创建链接 / cannot create the link ") + m_path +
                                                        QStringLiteral(": ") + systemMessage(e)};
        }
        break;
    case LinkState::Own:
    case LinkState::Stale: {
        // Replaced in one step, so a program never finds the name missing.
        const QByteArray temp = path + ".alarm-sim." + QByteArray::number(::getpid());
        ::unlink(temp.constData());
        // The new link is made under a temporary name in the same folder, for example
        // COM1.alarm-sim.4711 for process 4711, because rename replaces atomically only within one
        // file system.
        if (::symlink(target.constData(), temp.constData()) != 0 || ::rename(temp.constData(), path.constData()) != 0) {
            const int e = errno;
            ::unlink(temp.constData());
            throw SimError{sim_status::SystemError, QStringLiteral("无法替换旧链接 / cannot replace the stale link ") +
                                                        m_path + QStringLiteral(": ") + systemMessage(e)};
        }
        break;
    }
    case LinkState::Taken: {
        // Read again just for the message: a link is shown with its target, while a file or folder
        // is shown by its path alone.
        const auto old = linkTarget(path);
        const QString what = old ? QStringLiteral(" -> ") + QFile::decodeName(*old) : QString();
        throw SimError{sim_status::NameTaken,
                       QStringLiteral("%1%2 已存在，不是模拟器的链接；未改动 / exists and is not a simulator's link; "
                                      "left as it is")
                           .arg(m_path, what)};
    }
    }
    // Reached only when the link was made.
    m_linked = true;
}

PortLink::~PortLink()
{
    remove();
}

// May be called repeatedly: the flag is cleared first, so a second call, such as the destructor's,
// returns at once.
void PortLink::remove()
{
    if (!m_linked)
        return;
    m_linked = false;
    const QByteArray path = QFile::encodeName(m_path);
    const auto target = linkTarget(path);
    // Someone may have put their own link or file there meanwhile.
    if (target && *target == QFile::encodeName(m_slavePath))
        ::unlink(path.constData());
}

} // namespace alarmsim
