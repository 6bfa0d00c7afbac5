#pragma once

#include "platform/failure/system_error.h"
#include "platform/serial/line_settings.h"
#include "platform/text/text.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

// The device that port `number` (1 to 9) names for programs in `portFolder`:
// on Unix the entry COMn there when it exists (normally a link to a device),
// else /dev/ttyS<n-1>; on Windows \\.\COMn. Empty for port 0.
Text portDevicePath(TextView portFolder, std::int16_t number);
// On Unix, the entry COMn in `portFolder` that names port `number`, whether
// or not it is there.
Text portEntry(TextView portFolder, std::int16_t number);
// The device that opens for `path`: on Unix with every link resolved; throws
// Failure 8002 when nothing is there and 8012 for a folder. `target` is set
// to where the port leads (the device, or what a dangling link names).
Text deviceBehind(const Text &path, Text &target);
// What the link at `path` names, as written; empty when it is no link (on
// Windows, where a port is never a link, always).
Text linkText(const Text &path);

// One open serial device of the operating system, set up for writing. The
// exclusion between programs rests on a lock that the system drops with the
// process, so a run that dies, however it dies, blocks nobody; no lock file is
// ever made. One implementation per system, chosen by the build.
class SerialDevice
{
public:
    // Opens `device` (a path with links resolved) and sets up its line; throws
    // Failure 8005 when another program holds it, 8002 when it is gone, 8012
    // when it cannot be opened or refuses the settings.
    static std::unique_ptr<SerialDevice> open(const Text &device, const LineSettings &line, std::int32_t handshaking);
    // Closes within a bound: what the line has not sent by then is discarded;
    // the line gets back the settings it had before the opening.
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // Hands all of `bytes` to the system within `timeout`, or throws Failure 57
    // after discarding what is still queued, so that nothing goes out later.
    void write(BytesView bytes, std::chrono::milliseconds timeout);

private:
    struct Saved;
    SerialDevice(std::intptr_t handle, Text device, std::unique_ptr<Saved> saved);

    std::intptr_t m_handle = -1; // the system's handle: a descriptor, or a Win32 HANDLE
    Text m_device;
    std::unique_ptr<Saved> m_saved; // the line's settings before the opening
};

} // namespace platform
