#include "platform/process/program.h"

#include "platform/boxes/message_box.h"
#include "platform/files/native_path.h"
#include "platform/process/toolkit_module.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__unix__)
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
    Text name = u"Brimvale";
    Text folderOverride;
    int *argc = nullptr;
    char **argv = nullptr;
    WaitObserver waitObserver;
    std::vector<std::pair<const void *, std::function<void()>>> endActions;
    int instanceFd = -1;
    bool instanceTested = false;
    bool instanceOther = false;
    int displayState = -1; // -1 unknown, 0 none, 1 reachable
    bool (*displayProbe)() = nullptr;
};

ProcessState &state()
{
    static ProcessState s;
    return s;
}

Bytes environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? Bytes(value) : Bytes();
}

} // namespace

void prepareProcess(int &argc, char **argv, TextView name)
{
    auto &s = state();
    s.name = name;
    s.argc = &argc;
    s.argv = argv;
#if defined(__unix__)
    // A closed standard error or a file-size limit must give a failed write,
    // not a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP keep their default action: all that a run
    // holds (the port's flock, the instance lock) the kernel drops with the
    // process, so ending at once is a clean end and a handler adds nothing.
#endif
}

void startProgram(int &argc, char **argv, TextView name)
{
    prepareProcess(argc, argv, name);
#if defined(__unix__)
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
    if (std::getenv("ALARM_DEBUG"))
        std::setlocale(LC_ALL, "");
}

const Text &programName()
{
    return state().name;
}

void setProgramName(TextView name)
{
    state().name = name;
}

Text programFolder()
{
    auto &s = state();
    if (!s.folderOverride.empty())
        return s.folderOverride;
#if defined(__linux__)
    // The link names the program file by its bytes, which may be no UTF-8.
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
        const BytesView exe(buffer, static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        if (slash != BytesView::npos && slash > 0)
            return pathFromNative(exe.substr(0, slash));
        if (slash == 0)
            return u"/";
    }
#endif
    // Elsewhere, or with /proc out of reach: the working folder.
    char here[4096];
    return ::getcwd(here, sizeof here) ? pathFromNative(here) : Text(u".");
}

void setProgramFolder(TextView folder)
{
    state().folderOverride = folder;
}

#if defined(__unix__)
namespace {

// A folder that only this user controls, opened without following a link:
// a real directory owned by the effective user that nobody else may write.
// -1 when `path` is none.
int openPrivateFolder(const Bytes &path)
{
    if (path.empty() || path[0] != '/')
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    const Bytes uid = std::to_string(static_cast<unsigned long long>(::geteuid()));
    int fd = openPrivateFolder(environment("XDG_RUNTIME_DIR"));
    if (fd < 0)
        fd = openPrivateFolder("/run/user/" + uid);
    if (fd < 0) {
        Bytes temp = environment("TMPDIR");
        if (temp.empty() || temp[0] != '/')
            temp = "/tmp";
        const Bytes own = temp + "/korvane-alarm-" + uid;
        // Made only when it is not there yet: the open that finds it is
        // cheaper than the mkdir that fails.
        fd = openPrivateFolder(own);
        if (fd < 0) {
            ::mkdir(own.c_str(), 0700);
            fd = openPrivateFolder(own);
        }
    }
    return fd;
}

// The canonical path of a program file, by its bytes.
Bytes canonicalBytes(const Bytes &file)
{
    char *resolved = ::realpath(file.c_str(), nullptr);
    if (!resolved)
        return {};
    Bytes result(resolved);
    std::free(resolved);
    return result;
}

// The running program file by its canonical path. The kernel's link names it
// by its real path already, so the walk of realpath() (a readlink for every
// part of the path) is left to the odd cases: a file deleted since the start,
// where it fails as before, or a link that is no absolute path.
Bytes runningProgramFile()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer && buffer[0] == '/') {
        const Bytes link(buffer, static_cast<size_t>(n));
        if (!BytesView(link).ends_with(" (deleted)"))
            return link;
    }
    return canonicalBytes("/proc/self/exe");
}

// One name per program file: a copy elsewhere is another program. The name is
// a 128-bit FNV-1a hash of the path's bytes, the same in every process; it only
// keeps apart the program files of one user, in that user's own folder, so a
// small hash of our own does, without a cryptographic library on the way to
// the write.
Bytes instanceLockName(const Bytes &canonical)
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
    return Bytes(name);
}

} // namespace
#endif

Text instanceLockPath(TextView programFile)
{
#if defined(__unix__)
    const Bytes canonical = canonicalBytes(nativePath(programFile));
    const int folder = openInstanceFolder();
    if (canonical.empty() || folder < 0) {
        if (folder >= 0)
            ::close(folder);
        return {};
    }
    const Bytes link = "/proc/self/fd/" + std::to_string(folder);
    const Bytes where = canonicalBytes(link);
    ::close(folder);
    return where.empty() ? Text() : pathFromNative(where + '/' + instanceLockName(canonical));
#else
    (void)programFile;
    return {};
#endif
}

bool previousInstanceRunning()
{
    auto &s = state();
    if (s.instanceTested)
        return s.instanceOther;
    s.instanceTested = true;
#if defined(__unix__)
    // The lock is the user's own, held with flock in a folder only the user
    // controls: the kernel drops it when the process ends, however it ends,
    // and no other user can hold it. Where there is no such folder the test
    // answers that no other instance runs, and the port keeps runs apart.
    const Bytes canonical = runningProgramFile();
    if (canonical.empty())
        return false;
    const int folder = openInstanceFolder();
    if (folder < 0)
        return false;
    const int fd = ::openat(folder, instanceLockName(canonical).c_str(),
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

bool fileExists(TextView path)
{
    // By the path's own bytes: a folder name that is no UTF-8 is found too.
    struct stat st
    {
    };
    return ::stat(nativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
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

Text untrappedText(const Failure &failure)
{
    return u"运行时错误 '" + number(failure.number()) + u"'：" + failure.meaning();
}

int reportUntrapped(const Failure &failure)
{
    if (!failure.detail().empty() && std::getenv("ALARM_DEBUG"))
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
        bool usable = environment("DISPLAY").size() > 0 || environment("WAYLAND_DISPLAY").size() > 0;
        if (usable && s.displayProbe) {
            usable = s.displayProbe();
        } else if (usable) {
            const auto probe =
                reinterpret_cast<AlarmDisplayUsable>(toolkitSymbol(ToolkitPart::Core, "alarm_display_usable"));
            usable = probe && probe() != 0;
        }
        s.displayState = usable ? 1 : 0;
    }
    return s.displayState == 1;
}

void setDisplayProbe(bool (*probe)())
{
    state().displayProbe = probe;
    state().displayState = -1;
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
