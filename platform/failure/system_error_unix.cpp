/*
 * Maps an errno value to a failure number, choosing first by the stage and then by the error. The
 * order matters because one error has several meanings: ENOENT gives FileNotFound for a file but
 * InvalidPortNumber for a device.
 */
#include "platform/failure/system_error.h"

#include "platform/failure/failure.h"

#include <cerrno>

namespace platform {

std::int32_t failureForSystemError(int error, SystemStage stage)
{
    using namespace failure_number;
    switch (stage) {
    case SystemStage::File:
        switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return DiskFull;
        case EIO:
            return DeviceIoError;
        case EACCES:
        case EPERM:
        case EROFS:
            return PermissionDenied;
        case ENOENT:
            return FileNotFound;
        // Errors without a closer match, such as ENOTDIR here, still give a file failure.
        default:
            return PathFileAccessError;
        }
    case SystemStage::DeviceOpen:
        switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
            return InvalidPortNumber;
        case EBUSY:       // another program opened it in exclusive mode
        case EWOULDBLOCK: // another program holds its lock
            return PortAlreadyOpen;
        default:
            return DeviceNotOpen;
        }
    // From here on the stage alone decides; the error is not looked at.
    case SystemStage::DeviceSetup:
        return DeviceNotOpen;
    case SystemStage::DeviceWrite:
        return DeviceIoError;
    }
    // Reached only by a stage value outside the enumerators, since every case above returns.
    return DeviceNotOpen;
}

} // namespace platform
