#pragma once

#include "platform/text/text.h"

#include <functional>

namespace platform {

// Sets up the process: its name (the title of boxes without one) and signal
// dispositions that turn write failures into errors instead of deaths.
void prepareProcess(int &argc, char **argv, TextView name);
// prepareProcess() for the command programs, which run without an application
// object: their windowing layer, with its own, comes up only when a box is shown.
void startProgram(int &argc, char **argv, TextView name);

const Text &programName();

int *programArgc();
char **programArgv();

// Ends the program at once with the given status, releasing what it holds.
// Each program's main() calls it, once, with the status its steps came to.
[[noreturn]] void endProgram(int status);

// Things to release when the program ends (an open port and its lock).
void addEndAction(const void *owner, std::function<void()> action);
void removeEndAction(const void *owner);

} // namespace platform
