#include "platform/serial/serial_control.h"

#include "platform/failure/failure.h"
#include "platform/files/native_path.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"
#include "platform/serial/serial_device.h"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

namespace platform {

namespace {

using namespace failure_number;

// The path behind every link of `path`, empty when a link dangles or nothing
// is there. Works on the bytes of the name, whatever their encoding.
Text resolvedPath(const Text &path)
{
    char *resolved = ::realpath(nativePath(path).c_str(), nullptr);
    if (!resolved)
        return {};
    const Text result = pathFromNative(resolved);
    std::free(resolved);
    return result;
}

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
    if (portNumber < 1)
        return {};
    Text entry = portFolder();
    if (entry.empty())
        entry = u".";
    if (entry.back() != u'/')
        entry += u'/';
    entry += u"COM" + number(portNumber);
    // Anything there counts, a dangling link too: it names the port all the same.
    struct stat info = {};
    if (::lstat(nativePath(entry).c_str(), &info) == 0)
        return entry;
    return u"/dev/ttyS" + number(portNumber - 1);
}

void SerialControl::setPortOpen(bool open)
{
    if (!open) {
        close();
        return;
    }
    if (portOpen())
        throw Failure(PortAlreadyOpen);
    const Text path = devicePathFor(m_commPort);
    if (path.empty())
        throw Failure(InvalidPortNumber);
    // Open the device itself, not the link, so that the lock that keeps two
    // programs apart sits on the one device however many links name it.
    const Text device = resolvedPath(path);
    if (device.empty())
        throw Failure(InvalidPortNumber, toUtf8(path));
    struct stat info = {};
    if (::stat(nativePath(device).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Failure(DeviceNotOpen, toUtf8(path));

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
