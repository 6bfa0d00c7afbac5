#pragma once

#include "platform/text/text.h"

#include <functional>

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

int *programArgc();
char **programArgv();

// Ends the program at once with the given status, releasing what it holds.
// Each program's main() calls it, once, with the status its steps came to.
[[noreturn]] void endProgram(int status);

// Things to release when the program ends (an open port and its lock).
void addEndAction(const void *owner, std::function<void()> action);
void removeEndAction(const void *owner);

} // namespace platform
