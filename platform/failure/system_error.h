#pragma once

#include <cstdint>

namespace platform {

// Where a system error was met; the same error means another failure at each.
enum class SystemStage {
    File,        // reading or saving a file (Set.ini and its copy)
    DeviceOpen,  // finding, opening and locking the serial device
    DeviceSetup, // applying the line settings
    DeviceWrite, // handing over the bytes of one write
};

// The failure number for the system's error code `error` (errno on Unix, the
// last error on Windows) met at `stage`: the one table from the system's
// errors to ours, one file per system.
std::int32_t failureForSystemError(int error, SystemStage stage);

} // namespace platform
