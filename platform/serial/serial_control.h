#pragma once

#include "platform/serial/line_settings.h"
#include "platform/text/text.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

class SerialDevice;
class RemoteLine;

// The serial control each window holds: a port number, a settings text,
// handshaking and the open state, on the system's serial device. Port n (1 to
// 9) is the entry COMn of the port folder when it exists (normally a link to a
// device, or a link whose text is a network line's address), else
// /dev/ttyS<n-1>; port 0 names no port.
class SerialControl
{
public:
    static constexpr std::chrono::milliseconds kWriteTimeout = kLineWriteTimeout;

    SerialControl();
    ~SerialControl();
    SerialControl(const SerialControl &) = delete;
    SerialControl &operator=(const SerialControl &) = delete;

    void setSettings(TextView text);
    const Text &settings() const { return m_settings; }

    bool portOpen() const;
    // True opens (failures 8002, 8005, 8012); false closes.
    void setPortOpen(bool open);

    void setCommPort(std::int16_t number);
    std::int16_t commPort() const { return m_commPort; }

    void setHandshaking(std::int32_t mode);
    std::int32_t handshaking() const { return m_handshaking; }

    // One write of raw bytes; returns once the system has taken all of them.
    void setOutput(BytesView bytes);

    // Where COMn entries are looked up; the program folder unless set.
    void setPortFolder(TextView folder) { m_portFolder = folder; }
    Text portFolder() const;
    // The device path port `number` names (before links are resolved).
    Text devicePathFor(std::int16_t number) const;
    // The device the open port uses, links resolved; empty when closed.
    const Text &openDevice() const { return m_openDevice; }
    // Where the last opening led, whether or not it succeeded: the device with
    // links resolved, the network line's address ("rfc2217://host:2000"), or
    // what a link that leads nowhere names; empty before any opening and for
    // a port number that names no port.
    const Text &target() const { return m_target; }

private:
    void close();

    Text m_settings = u"9600,n,8,1";
    std::int16_t m_commPort = 1;
    std::int32_t m_handshaking = 0;
    Text m_portFolder;
    Text m_openDevice;
    Text m_target;
    std::unique_ptr<SerialDevice> m_device;
    std::unique_ptr<RemoteLine> m_remote;
};

} // namespace platform
