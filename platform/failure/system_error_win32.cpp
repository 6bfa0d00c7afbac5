/*
 * Maps a Windows error code to a failure number, first by the stage and then by the code. The same
 * code can differ between stages: ERROR_ACCESS_DENIED gives PermissionDenied for a file but
 * PortAlreadyOpen for a device.
 */
#include "platform/failure/system_error.h"

#include "platform/failure/failure.h"

#include <windows.h>

namespace platform {

std::int32_t failureForSystemError(int code, SystemStage stage)
{
    using namespace failure_number;
    // The code arrives as int but Windows error codes are DWORD, so it is turned back before the
    // comparisons.
    const auto error = static_cast<DWORD>(code);
    switch (stage) {
    case SystemStage::File:
        switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return DiskFull;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return PermissionDenied;
        case ERROR_FILE_NOT_FOUND:
            return FileNotFound;
        case ERROR_CRC:
        case ERROR_GEN_FAILURE:
            return DeviceIoError;
        // ERROR_PATH_NOT_FOUND ends here for a file, while opening a device lists it as an invalid
        // port.
        default:
            return PathFileAccessError;
        }
    case SystemStage::DeviceOpen:
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            return InvalidPortNumber;
        case ERROR_ACCESS_DENIED: // the system's answer when another program has the port
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return PortAlreadyOpen;
        default:
            return DeviceNotOpen;
        }
    // Setup and write failures each have one number, whatever the code was.
    case SystemStage::DeviceSetup:
        return DeviceNotOpen;
    case SystemStage::DeviceWrite:
        return DeviceIoError;
    }
    // Only a value that is no enumerator of SystemStage gets this far.
    return DeviceNotOpen;
}

} // namespace platform
