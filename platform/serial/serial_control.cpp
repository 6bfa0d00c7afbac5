#include "platform/serial/serial_control.h"

#include "platform/failure/failure.h"
#include "platform/files/native_path.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"
#include "platform/serial/serial_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace failure_number;

// The path behind every link of `path`, empty when a link dangles or nothing
// is there. Works on the bytes of the name, whatever their encoding.
Text resolvedPath(const Text &path)
{
    const Bytes resolved = canonicalPath(nativePath(path));
    return resolved.empty() ? Text() : pathFromNative(resolved);
}

// What the link at `path` names, as written; empty when it is no link.
Text linkTarget(const Text &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(nativePath(path).c_str(), buffer, sizeof buffer);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? pathFromNative(BytesView(buffer, static_cast<std::size_t>(n)))
                                                              : Text();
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
    m_target.clear();
    const Text path = devicePathFor(m_commPort);
    if (path.empty())
        throw Failure(InvalidPortNumber, "port " + std::to_string(m_commPort), "the port number names no port");
    // Open the device itself, not the link, so that the lock that keeps two
    // programs apart sits on the one device however many links name it.
    const Text device = resolvedPath(path);
    if (device.empty()) {
        const int error = errno;
        m_target = linkTarget(path);
        if (m_target.empty())
            m_target = path;
        throw Failure(InvalidPortNumber, toUtf8(path), std::strerror(error), error);
    }
    m_target = device;
    struct stat info = {};
    if (::stat(nativePath(device).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Failure(DeviceNotOpen, toUtf8(path), std::strerror(EISDIR), EISDIR);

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
