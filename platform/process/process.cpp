// What every system shares of a program's start and end: its name, its
// arguments and the actions at its end. What the system itself needs at the
// start is the system's (process_unix.cpp, process_win32.cpp).
#include "platform/process/process.h"

#include "platform/process/process_system.h"
#include "platform/process/program_folder.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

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
    detail::prepareSystemProcess();
}

void startProgram(int &argc, char **argv, TextView name)
{
    prepareProcess(argc, argv, name);
    detail::keepStandardStreams();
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
