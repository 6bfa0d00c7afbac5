#pragma once

#include "platform/services/services.h"

#include <string>
#include <string_view>

namespace common {

enum class Program {
    Tessaly,  // the setup tool
    Brimvale, // the start program
    Quorrath, // the stop program
};

// The program's name as a user types it (brimvale).
std::string_view commandName(Program program);

// The usage: what the program does, the Set.ini it reads (a path as bytes),
// and its exit statuses.
std::string helpText(Program program, std::string_view settingsFile);
// The name and the project's version, one line.
std::string versionText(Program program);

// True when the only argument is exactly --help or --version: its text is then
// on standard output, and nothing else has been touched (no Set.ini, no port,
// no display, no instance lock). Any other argument is no request. The help
// names the Set.ini of the program folder of `services`.
bool answerHelpOrVersion(const platform::Services &services, int argc, char **argv, Program program);

} // namespace common
