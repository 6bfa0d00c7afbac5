#pragma once

#include "run_record.h"

#include "platform/serial/serial_control.h"
#include "platform/services/services.h"

#include "platform/text/text.h"

#include <cstdint>

namespace common {

enum class CommandKind {
    Start, // Brimvale: the configured working state
    Stop,  // Quorrath: everything off
};

// The window of a command program as its steps see it: the window variables,
// the pending frame of Txt_Send and the serial control. The window itself is
// never shown, so no widget stands behind it.
struct CommandForm
{
    platform::Text Strpath;
    platform::Text Com;
    std::int32_t Bps = 0;
    std::int16_t Sound = 0;
    std::int16_t Light = 0;
    platform::Text Com_temp;
    platform::Text Txt_Send;
    platform::SerialControl MSComm1;
    // What the run came to, for its line in the system log.
    RunRecord record;
};

// The load handler: every path through it ends the program, with the status
// it returns (common::exit_status); a failure that it does not trap is
// thrown. A path that returns has sent the run's line to the system log.
// Boxes, the wait and the program's folder come from `services`.
int Form1_Load(platform::Services &services, CommandForm &form, CommandKind kind);

// The whole program up to its end: the status that main() ends it with.
int runCommandProgram(platform::Services &services, int &argc, char **argv, CommandKind kind);

} // namespace common
