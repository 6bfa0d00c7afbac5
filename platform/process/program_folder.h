#pragma once

#include "platform/text/text.h"

namespace platform {

// The running program file by its canonical path (links resolved), by its
// bytes; empty when it cannot be found. Found from the path the kernel was
// given to start the program, so that it needs no /proc.
Bytes programFile();

// The folder that holds the running program file (not the working directory).
Text programFolder();
// Tests point the program at a folder of their own; empty restores the real one.
void setProgramFolder(TextView folder);

} // namespace platform
