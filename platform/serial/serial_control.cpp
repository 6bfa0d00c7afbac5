/*
 * Holds the port number, settings text and handshaking, and turns them into an open line only when
 * setPortOpen(true) runs. The opening resolves the port to a path, then fills either m_remote or
 * m_device, never both; portOpen and setOutput go by which one is set. Settings or handshaking
 * changed while a port is open wait for the next opening.
 */
#include "platform/serial/serial_control.h"

#include "platform/failure/failure.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"
#include "platform/serial/network_line.h"
#include "platform/serial/remote_line.h"
#include "platform/serial/serial_device.h"

#include <algorithm>
#include <optional>

namespace platform {

namespace {

using namespace failure_number;

} // namespace

SerialControl::SerialControl() = default;

SerialControl::~SerialControl()
{
    close();
}

void SerialControl::setSettings(TextView text)
{
    // Parsed only as a check here: if it throws, the previous text stays in force.
    parseSettings(text);
    m_settings = text;
}

bool SerialControl::portOpen() const
{
    return m_device != nullptr || m_remote != nullptr;
}

void SerialControl::setCommPort(std::int16_t number)
{
    if (portOpen())
        throw Failure(PortAlreadyOpenForSetting);
    // Zero passes here and fails at opening, where its device path comes back empty.
    if (number < 0)
        throw Failure(InvalidPortNumber);
    m_commPort = number;
}

void SerialControl::setHandshaking(std::int32_t mode)
{
    if (mode < 0 || mode > 3)
        throw Failure(InvalidPropertyValue, std::to_string(mode));
    m_handshaking = mode;
}

Text SerialControl::portFolder() const
{
    return m_portFolder.empty() ? programFolder() : m_portFolder;
}

Text SerialControl::devicePathFor(std::int16_t portNumber) const
{
    return portDevicePath(portFolder(), portNumber);
}

void SerialControl::setPortOpen(bool open)
{
    if (!open) {
        close();
        return;
    }
    if (portOpen())
        throw Failure(PortAlreadyOpen);
    // Cleared before the path is looked up, so port 0 leaves no target from an earlier opening.
    m_target.clear();
    const Text path = devicePathFor(m_commPort);
    if (path.empty())
        throw Failure(InvalidPortNumber, "port " + std::to_string(m_commPort), "the port number names no port");
    // A link whose text is a network line's address leads there, not to a file.
    if (const Text written = linkText(path); looksLikeNetworkAddress(toUtf8(written))) {
        // Set before parsing, so a malformed address can still be read from target() after the
        // failure.
        m_target = written;
        std::string why;
        const std::optional<NetworkLine> remote = parseNetworkLine(toUtf8(written), &why);
        if (!remote)
            throw Failure(InvalidPortNumber, toUtf8(path) + ": " + toUtf8(written), why);
        m_remote = RemoteLine::open(*remote, parseSettings(m_settings), m_handshaking);
        m_openDevice = written;
        addEndAction(this, [this] { close(); });
        return;
    }
    const Text device = deviceBehind(path, m_target);
    const LineSettings line = parseSettings(m_settings);
    m_device = SerialDevice::open(device, line, m_handshaking);
    m_openDevice = device;
    // Registered only after a successful opening; the action captures this, so close() must remove
    // it before the object goes.
    addEndAction(this, [this] { close(); });
}

void SerialControl::setOutput(BytesView bytes)
{
    if (!portOpen())
        throw Failure(PortNotOpen);
    if (m_remote)
        m_remote->write(bytes, kWriteTimeout);
    else
        m_device->write(bytes, kWriteTimeout);
}

void SerialControl::close()
{
    removeEndAction(this);
    m_device.reset();
    m_remote.reset();
    // m_target is kept, so it still tells where the last opening led.
    m_openDevice.clear();
}

} // namespace platform
