#pragma once

#include "platform/text/text.h"

namespace platform {

// The running program file by its canonical path (links resolved), by its
// bytes; empty when it cannot be found. Found from the path the kernel was
// given to start the program, so that it needs no /proc.
Bytes programFile();

// The real folder of the running program file and the file's owner: what
// the program loads beside it must be as safe as they are (files/trusted.h).
struct ProgramPlace
{
    Bytes folder;
    unsigned owner = 0; // the user id, where the system has one
    bool found = false;
};
ProgramPlace programPlace();

// The folder that holds the running program file (not the working directory).
Text programFolder();

} // namespace platform
