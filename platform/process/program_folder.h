#pragma once

#include "platform/text/text.h"

namespace platform {

// The folder that holds the running program file (not the working directory).
Text programFolder();
// Tests point the program at a folder of their own; empty restores the real one.
void setProgramFolder(TextView folder);

} // namespace platform
