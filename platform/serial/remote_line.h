#pragma once

#include "platform/serial/network_line.h"

#include "platform/serial/line_settings.h"
#include "platform/text/text.h"

#include <chrono>
#include <memory>

namespace platform {

// One connection to a serial line offered over the network, made the way a
// device is opened: connected, the line set (when the kind of line carries
// settings) with the server's answer to each setting, then written to. The
// network library is a module beside the programs, loaded on the first
// opening of such a line.
class RemoteLine
{
public:
    // The whole opening, connection and answers together, within this.
    static constexpr std::chrono::milliseconds kOpenBound{3000};

    // Throws Failure 8002 when the host is unknown or refuses the connection,
    // 8005 when the server holds the line for another client, 8012 when a
    // setting is refused or not answered in time, or the module is missing.
    static std::unique_ptr<RemoteLine> open(const NetworkLine &line, const LineSettings &settings,
                                            std::int32_t handshaking);
    ~RemoteLine();
    RemoteLine(const RemoteLine &) = delete;
    RemoteLine &operator=(const RemoteLine &) = delete;

    // Returns once the server has taken all of `bytes` (over RFC 2217: it has
    // answered a request sent after them), or throws Failure 57, marked
    // frameMayHaveArrived() when the failure came after the line had taken
    // every byte.
    void write(BytesView bytes, std::chrono::milliseconds timeout);

private:
    RemoteLine(void *handle, std::string where);

    void *m_handle = nullptr;
    std::string m_where;
};

} // namespace platform
