// Systems without the network line module: no port leads to a network line
// there (a COMn is never a link), so an opening never gets this far.
#include "platform/serial/remote_line.h"

#include "platform/failure/failure.h"

namespace platform {

std::unique_ptr<RemoteLine> RemoteLine::open(const NetworkLine &line, const LineSettings &, std::int32_t)
{
    throw Failure(failure_number::DeviceNotOpen, line.address() + ": no network lines on this system");
}

RemoteLine::RemoteLine(void *handle, std::string where) : m_handle(handle), m_where(std::move(where)) {}

RemoteLine::~RemoteLine() = default;

void RemoteLine::write(BytesView, std::chrono::milliseconds)
{
    throw Failure(failure_number::PortNotOpen);
}

} // namespace platform
