#include "platform/serial/serial_control.h"

#include "platform/failure/failure.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"
#include "platform/serial/serial_device.h"

#include <algorithm>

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
    parseSettings(text);
    m_settings = text;
}

bool SerialControl::portOpen() const
{
    return m_device != nullptr;
}

void SerialControl::setCommPort(std::int16_t number)
{
    if (portOpen())
        throw Failure(PortAlreadyOpenForSetting);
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
    m_target.clear();
    const Text path = devicePathFor(m_commPort);
    if (path.empty())
        throw Failure(InvalidPortNumber, "port " + std::to_string(m_commPort), "the port number names no port");
    const Text device = deviceBehind(path, m_target);
    const LineSettings line = parseSettings(m_settings);
    m_device = SerialDevice::open(device, line, m_handshaking);
    m_openDevice = device;
    addEndAction(this, [this] { close(); });
}

void SerialControl::setOutput(BytesView bytes)
{
    if (!portOpen())
        throw Failure(PortNotOpen);
    m_device->write(bytes, kWriteTimeout);
}

void SerialControl::close()
{
    removeEndAction(this);
    m_device.reset();
    m_openDevice.clear();
}

} // namespace platform
