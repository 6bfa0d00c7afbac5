#include "program.h"

#include "display_probe.h"
#include "message_box.h"
#include "native_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

struct ProcessState
{
    QString name = QStringLiteral("Brimvale");
    QString folderOverride;
    int *argc = nullptr;
    char **argv = nullptr;
    WaitObserver waitObserver;
    std::vector<std::pair<const void *, std::function<void()>>> endActions;
    int instanceFd = -1;
    bool instanceTested = false;
    bool instanceOther = false;
    int displayState = -1; // -1 unknown, 0 none, 1 reachable
};

ProcessState &state()
{
    static ProcessState s;
    return s;
}

} // namespace

void prepareProcess(int &argc, char **argv, const QString &name)
{
    auto &s = state();
    s.name = name;
    s.argc = &argc;
    s.argv = argv;
#ifdef Q_OS_UNIX
    // A closed standard error or a file-size limit must give a failed write,
    // not a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP keep their default action: all that a run
    // holds (the port's flock, the instance lock) the kernel drops with the
    // process, so ending at once is a clean end and a handler adds nothing.
#endif
}

void startProgram(int &argc, char **argv, const QString &name)
{
    prepareProcess(argc, argv, name);
#ifdef Q_OS_UNIX
    // A program started with standard input, output or error closed must not
    // find its port or a file on that number, or a box line could go to the
    // alarm: the closed ones are kept by /dev/null. (The application object
    // used to take such a number by chance with a descriptor of its own.)
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) < 0)
            break;
    }
#endif
    // No application object: nothing before the write needs one, and its set-up
    // (the locale, the event dispatcher) was the largest part of a run's own
    // time. A box on screen brings its window application object with it, and
    // gives it the program's name then.
    // The system's texts in failure details are in the user's language only for
    // the debugging output that shows them.
    if (qEnvironmentVariableIsSet("ALARM_DEBUG"))
        std::setlocale(LC_ALL, "");
}

QString programName()
{
    return state().name;
}

void setProgramName(const QString &name)
{
    state().name = name;
}

QString programFolder()
{
    auto &s = state();
    if (!s.folderOverride.isEmpty())
        return s.folderOverride;
#ifdef Q_OS_LINUX
    // The link names the program file by its bytes, which may be no UTF-8.
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
        QByteArray exe(buffer, static_cast<qsizetype>(n));
        const qsizetype slash = exe.lastIndexOf('/');
        if (slash > 0)
            return pathFromNative(exe.left(slash));
        if (slash == 0)
            return QStringLiteral("/");
    }
#endif
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

void setProgramFolder(const QString &folder)
{
    state().folderOverride = folder;
}

#ifdef Q_OS_UNIX
namespace {

// A folder that only this user controls, opened without following a link:
// a real directory owned by the effective user that nobody else may write.
// -1 when `path` is none.
int openPrivateFolder(const QByteArray &path)
{
    if (path.isEmpty() || !path.startsWith('/'))
        return -1;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where this user's instance locks lie: the session's runtime folder, else the
// system's runtime folder of the user, else a folder of the user's own in the
// temporary folder. A folder that another user planted there is not used.
int openInstanceFolder()
{
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::geteuid()));
    int fd = openPrivateFolder(qgetenv("XDG_RUNTIME_DIR"));
    if (fd < 0)
        fd = openPrivateFolder("/run/user/" + uid);
    if (fd < 0) {
        QByteArray temp = qgetenv("TMPDIR");
        if (temp.isEmpty() || !temp.startsWith('/'))
            temp = "/tmp";
        const QByteArray own = temp + "/korvane-alarm-" + uid;
        // Made only when it is not there yet: the open that finds it is
        // cheaper than the mkdir that fails.
        fd = openPrivateFolder(own);
        if (fd < 0) {
            ::mkdir(own.constData(), 0700);
            fd = openPrivateFolder(own);
        }
    }
    return fd;
}

// The canonical path of a program file, by its bytes.
QByteArray canonicalBytes(const QByteArray &file)
{
    char *resolved = ::realpath(file.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

// The running program file by its canonical path. The kernel's link names it
// by its real path already, so the walk of realpath() (a readlink for every
// part of the path) is left to the odd cases: a file deleted since the start,
// where it fails as before, or a link that is no absolute path.
QByteArray runningProgramFile()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer && buffer[0] == '/') {
        const QByteArray link(buffer, static_cast<qsizetype>(n));
        if (!link.endsWith(" (deleted)"))
            return link;
    }
    return canonicalBytes("/proc/self/exe");
}

// One name per program file: a copy elsewhere is another program. The name is
// a 128-bit FNV-1a hash of the path's bytes, the same in every process; it only
// keeps apart the program files of one user, in that user's own folder, so a
// small hash of our own does, without a cryptographic library on the way to
// the write.
QByteArray instanceLockName(const QByteArray &canonical)
{
    __extension__ typedef unsigned __int128 u128;
    constexpr u128 kPrime = (u128{1} << 88) | 0x13B;
    u128 hash = (u128{0x6c62272e07bb0142} << 64) | 0x62b821756295c58d;
    for (const char c : canonical) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
    char name[] = "korvane-alarm-0123456789abcdef0123456789abcdef.lock";
    constexpr const char *kDigits = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        name[14 + i] = kDigits[static_cast<unsigned>(hash >> (124 - 4 * i)) & 0xF];
    return QByteArray(name);
}

} // namespace
#endif

QString instanceLockPath(const QString &programFile)
{
#ifdef Q_OS_UNIX
    const QByteArray canonical = canonicalBytes(nativePath(programFile));
    const int folder = openInstanceFolder();
    if (canonical.isEmpty() || folder < 0) {
        if (folder >= 0)
            ::close(folder);
        return {};
    }
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folder);
    const QByteArray where = canonicalBytes(link);
    ::close(folder);
    return where.isEmpty() ? QString() : pathFromNative(where + '/' + instanceLockName(canonical));
#else
    Q_UNUSED(programFile);
    return {};
#endif
}

bool previousInstanceRunning()
{
    auto &s = state();
    if (s.instanceTested)
        return s.instanceOther;
    s.instanceTested = true;
#ifdef Q_OS_UNIX
    // The lock is the user's own, held with flock in a folder only the user
    // controls: the kernel drops it when the process ends, however it ends,
    // and no other user can hold it. Where there is no such folder the test
    // answers that no other instance runs, and the port keeps runs apart.
    const QByteArray canonical = runningProgramFile();
    if (canonical.isEmpty())
        return false;
    const int folder = openInstanceFolder();
    if (folder < 0)
        return false;
    const int fd = ::openat(folder, instanceLockName(canonical).constData(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    ::close(folder);
    if (fd < 0)
        return false;
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        s.instanceFd = fd; // held until the process ends
        return false;
    }
    ::close(fd);
    s.instanceOther = errno == EWOULDBLOCK;
#endif
    return s.instanceOther;
}

bool fileExists(const QString &path)
{
    // By the path's own bytes: a folder name that is no UTF-8 is found too.
    struct stat st
    {
    };
    return ::stat(nativePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void wait(std::chrono::milliseconds duration)
{
    auto &s = state();
    if (s.waitObserver) {
        s.waitObserver(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

WaitObserver setWaitObserver(WaitObserver observer)
{
    auto previous = std::move(state().waitObserver);
    state().waitObserver = std::move(observer);
    return previous;
}

void addEndAction(const void *owner, std::function<void()> action)
{
    state().endActions.emplace_back(owner, std::move(action));
}

void removeEndAction(const void *owner)
{
    auto &actions = state().endActions;
    std::erase_if(actions, [owner](const auto &entry) { return entry.first == owner; });
}

void endProgram(int status)
{
    auto &s = state();
    auto actions = std::move(s.endActions);
    for (auto &entry : actions)
        entry.second();
    std::fflush(stdout);
    std::fflush(stderr);
    // Static destructors of the toolkit may not run safely with its objects
    // alive; everything the process holds is released by the system.
    std::_Exit(status);
}

QString untrappedText(const Failure &failure)
{
    return QStringLiteral("运行时错误 '%1'：%2").arg(failure.number()).arg(failure.meaning());
}

int reportUntrapped(const Failure &failure)
{
    if (!failure.detail().isEmpty() && qEnvironmentVariableIsSet("ALARM_DEBUG"))
        std::fprintf(stderr, "%s\n", failure.what());
    messageBox(untrappedText(failure), box_style::OkError);
    return exit_status::Untrapped;
}

Outcome runHandler(const std::function<Outcome()> &step)
{
    try {
        return step();
    } catch (const Failure &failure) {
        return reportUntrapped(failure);
    } catch (const std::bad_alloc &) {
        return reportUntrapped(Failure(failure_number::OutOfMemory));
    }
}

bool hasDisplay()
{
    auto &s = state();
    if (s.displayState < 0) {
        s.displayState = displayUsable() ? 1 : 0;
    }
    return s.displayState == 1;
}

int *programArgc()
{
    return state().argc;
}

char **programArgv()
{
    return state().argv;
}

} // namespace platform
