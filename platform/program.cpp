#include "program.h"

#include "display_probe.h"
#include "message_box.h"
#include "native_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QLockFile>
#include <QStringList>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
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
    std::unique_ptr<QCoreApplication> app;
    WaitObserver waitObserver;
    EndHandler endHandler;
    std::vector<std::pair<const void *, std::function<void()>>> endActions;
    int instanceFd = -1;
    std::unique_ptr<QLockFile> instanceLock;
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
#endif
}

void startProgram(int &argc, char **argv, const QString &name)
{
    prepareProcess(argc, argv, name);
    state().app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(name);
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

bool previousInstanceRunning()
{
    auto &s = state();
    if (s.instanceTested)
        return s.instanceOther;
    s.instanceTested = true;
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString canonical = QFileInfo(exe).canonicalFilePath();
#ifdef Q_OS_UNIX
    // The lock sits on the program file itself: the kernel drops it when the
    // process ends, however it ends, and a copy elsewhere is another file.
    const QByteArray path = QFile::encodeName(canonical);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            s.instanceFd = fd;
            return false;
        }
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        if (busy) {
            s.instanceOther = true;
            return true;
        }
    }
#endif
    // Fallback where the file cannot be locked: a lock file named after it.
    const QString lockPath =
        QDir(QDir::tempPath())
            .filePath(
                QStringLiteral("%1-%2.lock")
                    .arg(QFileInfo(canonical).fileName(),
                         QString::fromLatin1(
                             QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex().left(16))));
    s.instanceLock = std::make_unique<QLockFile>(lockPath);
    s.instanceLock->setStaleLockTime(0);
    s.instanceOther = !s.instanceLock->tryLock(0) && s.instanceLock->error() == QLockFile::LockFailedError;
    return s.instanceOther;
}

bool fileExists(const QString &path)
{
    // By the path's own bytes: a folder name that is no UTF-8 is found too.
    struct stat st{};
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
    if (s.endHandler) {
        s.endHandler(status);
        std::abort(); // a handler that returns breaks the promise of the end
    }
    auto actions = std::move(s.endActions);
    for (auto &entry : actions)
        entry.second();
    std::fflush(stdout);
    std::fflush(stderr);
    // Static destructors of the toolkit may not run safely with its objects
    // alive; everything the process holds is released by the system.
    std::_Exit(status);
}

EndHandler setEndHandler(EndHandler handler)
{
    auto previous = std::move(state().endHandler);
    state().endHandler = std::move(handler);
    return previous;
}

QString untrappedText(const Failure &failure)
{
    return QStringLiteral("运行时错误 '%1'：%2").arg(failure.number()).arg(failure.meaning());
}

void reportUntrappedAndEnd(const Failure &failure)
{
    if (!failure.detail().isEmpty() && qEnvironmentVariableIsSet("ALARM_DEBUG"))
        std::fprintf(stderr, "%s\n", failure.what());
    messageBox(untrappedText(failure), box_style::OkError);
    endProgram(exit_status::Untrapped);
}

void runHandler(const std::function<void()> &handler)
{
    try {
        handler();
        return;
    } catch (const Failure &failure) {
        reportUntrappedAndEnd(failure);
    } catch (const std::bad_alloc &) {
        reportUntrappedAndEnd(Failure(failure_number::OutOfMemory));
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

void releaseConsoleApplication()
{
    state().app.reset();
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
