#include "platform/process/process.h"

#include "platform/process/program_folder.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(__unix__)
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

struct ProcessState
{
    Text name = u"Brimvale";
    int *argc = nullptr;
    char **argv = nullptr;
    std::vector<std::pair<const void *, std::function<void()>>> endActions;
};

ProcessState &state()
{
    static ProcessState s;
    return s;
}

} // namespace

void prepareProcess(int &argc, char **argv, TextView name)
{
    auto &s = state();
    s.name = name;
    s.argc = &argc;
    s.argv = argv;
    programFile();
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

int *programArgc()
{
    return state().argc;
}

char **programArgv()
{
    return state().argv;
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

} // namespace platform
