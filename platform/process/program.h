#pragma once

#include "platform/failure/failure.h"
#include "platform/text/text.h"

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// Exit statuses of the programs; scripts rely on them (see README).
namespace exit_status {
inline constexpr int Success = 0;         // the frame was written / the tool ended normally
inline constexpr int AnotherInstance = 1; // the same user runs the same program file already
inline constexpr int ConfigMissing = 2;   // no Set.ini beside the program
inline constexpr int Untrapped = 3;       // a failure no handler traps (bad setting, failed save, ...)
inline constexpr int PortFailure = 4;     // the port could not be opened or the frame not written
inline constexpr int NoDisplay = 5;       // the setup tool needs a display
} // namespace exit_status

// Sets up the process: its name (the title of boxes without one) and signal
// dispositions that turn write failures into errors instead of deaths.
void prepareProcess(int &argc, char **argv, TextView name);
// prepareProcess() for the command programs, which run without an application
// object: their windowing layer, with its own, comes up only when a box is shown.
void startProgram(int &argc, char **argv, TextView name);

const Text &programName();
void setProgramName(TextView name);

// The folder that holds the running program file (not the working directory).
Text programFolder();
// Tests point the program at a folder of their own; empty restores the real one.
void setProgramFolder(TextView folder);

// True when another process of the same user runs the same program file (by
// canonical path). The first call takes a lock that this process then holds
// until it ends, so a crashed instance never blocks a later one; other users
// can neither hold nor see it.
bool previousInstanceRunning();
// The lock file that test holds for `programFile`, for this user and
// environment (made ready as the test would); empty where no folder that only
// this user controls can be had, and then the test answers false.
Text instanceLockPath(TextView programFile);

bool fileExists(TextView path);

// Blocks the calling thread; the window neither repaints nor takes input.
void wait(std::chrono::milliseconds duration);
using WaitObserver = std::function<void(std::chrono::milliseconds)>;
// A test observes (and so skips) the waits; returns the previous observer.
WaitObserver setWaitObserver(WaitObserver observer);

// Ends the program at once with the given status, releasing what it holds.
// Each program's main() calls it, once, with the status its steps came to.
[[noreturn]] void endProgram(int status);

// Things to release when the program ends (an open port and its lock).
void addEndAction(const void *owner, std::function<void()> action);
void removeEndAction(const void *owner);

// The report of a failure that no handler traps: a box titled with the
// program's name that states the number and its meaning. The program then
// ends with the status it returns (exit_status::Untrapped).
Text untrappedText(const Failure &failure);
int reportUntrapped(const Failure &failure);

// What a step of a program comes to: the status the program ends with, or
// nothing when it goes on (a handler of the setup tool's window).
using Outcome = std::optional<int>;

// Runs one step of the program; a failure that it does not trap itself
// becomes the untrapped report, and the step's outcome is then the end with
// exit_status::Untrapped.
Outcome runHandler(const std::function<Outcome()> &step);

// True when a display is set and can be reached; without one, boxes become
// lines on standard error. Asked once, of the probe when one is set (a program
// that links the toolkit sets it), else of the toolkit module.
bool hasDisplay();
void setDisplayProbe(bool (*probe)());

int *programArgc();
char **programArgv();

} // namespace platform
