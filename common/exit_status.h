#pragma once

namespace common::exit_status {

// Exit statuses of the programs; scripts rely on them (see README).
inline constexpr int Success = 0;         // the frame was written / the tool ended normally
inline constexpr int AnotherInstance = 1; // the same user runs the same program file already
inline constexpr int ConfigMissing = 2;   // no Set.ini beside the program
inline constexpr int Untrapped = 3;       // a failure no handler traps (bad setting, failed save, ...)
inline constexpr int PortFailure = 4;     // the port could not be opened or the frame not written
inline constexpr int NoDisplay = 5;       // the setup tool needs a display

} // namespace common::exit_status
