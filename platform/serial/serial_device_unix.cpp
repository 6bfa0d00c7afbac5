// The serial device on POSIX termios. Programs keep each other off a device
// with flock() on it: two links to one device meet on its one inode, and the
// kernel drops the lock with the process, so nothing is left behind that could
// block a later run of any user. Exclusive mode (TIOCEXCL) is not set: on a
// pseudo-terminal whose far end stays open it would outlive the run.
#include "platform/serial/serial_device.h"

#include "platform/failure/failure.h"
#include "platform/files/descriptor.h"
#include "platform/files/native_path.h"
#include "platform/text/text.h"

#if defined(__linux__)
#include "platform/serial/serial_rate_linux.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace failure_number;
using namespace std::chrono_literals;

// How long a close may wait for queued bytes to leave before they are dropped.
constexpr std::chrono::milliseconds kCloseDrain = kLineWriteTimeout;
constexpr std::chrono::milliseconds kDrainPoll = 10ms;

Failure systemFailure(int error, SystemStage stage, const Text &device)
{
    const std::string cause = std::strerror(error);
    return Failure(failureForSystemError(error, stage), toUtf8(device) + ": " + cause, cause, error);
}

// The B constant of a rate, B0 for a rate that has none.
speed_t standardSpeed(std::int32_t rate)
{
    switch (rate) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
#ifdef B460800
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 2500000:
        return B2500000;
    case 3000000:
        return B3000000;
    case 3500000:
        return B3500000;
    case 4000000:
        return B4000000;
#endif
    default:
        return B0;
    }
}

tcflag_t characterSize(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Raw bytes, the receiver on, modem lines ignored, then the frame format and
// flow control of the settings. False for a format this system cannot make.
bool applyLine(termios &t, const LineSettings &line, std::int32_t handshaking)
{
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    t.c_cflag |= CLOCAL | CREAD | characterSize(line.dataBits);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    switch (line.parity) {
    case 'e':
        t.c_cflag |= PARENB;
        break;
    case 'o':
        t.c_cflag |= PARENB | PARODD;
        break;
#ifdef CMSPAR
    case 'm':
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 's':
        t.c_cflag |= PARENB | CMSPAR;
        break;
#else
    case 'm':
    case 's':
        return false;
#endif
    default:
        break;
    }
    if (line.stopBits == 2)
        t.c_cflag |= CSTOPB;
    else if (line.stopBits != 1)
        return false; // 1.5 stop bits have no setting here

    switch (handshaking) {
    case 1:
        t.c_iflag |= IXON | IXOFF;
        break;
    case 2:
    case 3:
        t.c_cflag |= CRTSCTS;
        break;
    default:
        break;
    }
    return true;
}

void setUpLine(int fd, const Text &device, termios t, const LineSettings &line, std::int32_t handshaking)
{
    if (!applyLine(t, line, handshaking))
        throw Failure(DeviceNotOpen, toUtf8(device) + ": line format not available", "line format not available");
    const speed_t speed = standardSpeed(line.baudRate);
    if (speed != B0) {
        ::cfsetospeed(&t, speed);
        ::cfsetispeed(&t, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        throw systemFailure(errno, SystemStage::DeviceSetup, device);

    // tcsetattr succeeds when any part was taken: look at what the line kept.
    termios kept{};
    if (::tcgetattr(fd, &kept) != 0)
        throw systemFailure(errno, SystemStage::DeviceSetup, device);
    const std::string cause = "the device refuses the line settings";
    const std::string refused = toUtf8(device) + ": " + cause;
    if ((kept.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) != (t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)))
        throw Failure(DeviceNotOpen, refused, cause);
    if (speed != B0) {
        if (::cfgetospeed(&kept) != speed)
            throw Failure(DeviceNotOpen, refused, cause);
        return;
    }
#if defined(__linux__)
    errno = 0;
    if (setCustomBaudRate(fd, line.baudRate) != line.baudRate) {
        const int error = errno;
        throw Failure(DeviceNotOpen, refused + (error ? std::string(": ") + std::strerror(error) : std::string()),
                      cause + (error ? std::string(": ") + std::strerror(error) : std::string()), error);
    }
#else
    throw Failure(DeviceNotOpen, refused, cause);
#endif
}

} // namespace

struct SerialDevice::Saved
{
    termios settings{};
};

Text portEntry(TextView portFolder, std::int16_t portNumber)
{
    Text entry(portFolder);
    if (entry.empty())
        entry = u".";
    if (entry.back() != u'/')
        entry += u'/';
    return entry + u"COM" + number(portNumber);
}

Text portDevicePath(TextView portFolder, std::int16_t portNumber)
{
    if (portNumber < 1)
        return {};
    const Text entry = portEntry(portFolder, portNumber);
    // Anything there counts, a dangling link too: it names the port all the same.
    struct stat info = {};
    if (::lstat(nativePath(entry).c_str(), &info) == 0)
        return entry;
    return u"/dev/ttyS" + number(portNumber - 1);
}

Text linkText(const Text &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(nativePath(path).c_str(), buffer, sizeof buffer);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer
               ? pathFromNative(BytesView(buffer, static_cast<std::size_t>(n)))
               : Text();
}

Text deviceBehind(const Text &path, Text &target)
{
    // The device itself, not the link, so that the lock that keeps two
    // programs apart sits on the one device however many links name it.
    const Bytes resolved = canonicalPath(nativePath(path));
    if (resolved.empty()) {
        const int error = errno;
        target = linkText(path);
        if (target.empty())
            target = path;
        throw Failure(InvalidPortNumber, toUtf8(path), std::strerror(error), error);
    }
    const Text device = pathFromNative(resolved);
    target = device;
    struct stat info = {};
    if (::stat(nativePath(device).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Failure(DeviceNotOpen, toUtf8(path), std::strerror(EISDIR), EISDIR);
    return device;
}

std::unique_ptr<SerialDevice> SerialDevice::open(const Text &device, const LineSettings &line, std::int32_t handshaking)
{
    const Bytes path = nativePath(device);
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        throw systemFailure(errno, SystemStage::DeviceOpen, device);
    // Something stands there, but nothing that opens as a serial line; a FIFO
    // or a file is never opened for writing.
    if (!S_ISCHR(info.st_mode))
        throw Failure(DeviceNotOpen, toUtf8(device) + ": not a device", "not a character device");

    // Closed unless it becomes the device.
    Descriptor handle;
    do {
        handle = Descriptor(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    } while (!handle.valid() && errno == EINTR);
    if (!handle.valid())
        throw systemFailure(errno, SystemStage::DeviceOpen, device);
    // Taken before the line is touched: a device that another program holds
    // keeps the settings that program gave it.
    int locked;
    do {
        locked = ::flock(handle.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
        throw systemFailure(errno, SystemStage::DeviceOpen, device);

    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(handle.get(), &saved->settings) != 0)
        throw systemFailure(errno, SystemStage::DeviceSetup, device);
    try {
        setUpLine(handle.get(), device, saved->settings, line, handshaking);
    } catch (const Failure &) {
        ::tcsetattr(handle.get(), TCSANOW, &saved->settings);
        throw;
    }
    return std::unique_ptr<SerialDevice>(new SerialDevice(handle.release(), device, std::move(saved)));
}

SerialDevice::SerialDevice(std::intptr_t handle, Text device, std::unique_ptr<Saved> saved)
    : m_handle(handle), m_device(std::move(device)), m_saved(std::move(saved))
{
}

SerialDevice::~SerialDevice()
{
    // The close of a terminal waits until its output has left, with a bound of
    // the driver's own (thirty seconds on serial ports); this one is ours.
    const auto deadline = std::chrono::steady_clock::now() + kCloseDrain;
    int queued = 0;
    while (::ioctl(m_handle, TIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kDrainPoll);
    if (queued > 0)
        ::tcflush(m_handle, TCOFLUSH);
    ::tcsetattr(m_handle, TCSANOW, &m_saved->settings);
    ::close(m_handle);
}

void SerialDevice::write(BytesView bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const char *next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_handle, next, static_cast<size_t>(left));
        if (n > 0) {
            next += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            ::tcflush(m_handle, TCOFLUSH);
            throw systemFailure(error, SystemStage::DeviceWrite, m_device);
        }
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            // What the system has not sent by now must not go out later.
            ::tcflush(m_handle, TCOFLUSH);
            throw Failure(DeviceIoError, toUtf8(m_device) + ": the line took no bytes within the bound",
                          "the line took no bytes within the bound");
        }
        pollfd ready{static_cast<int>(m_handle), POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(remaining.count())) < 0 && errno != EINTR) {
            const int error = errno;
            ::tcflush(m_handle, TCOFLUSH);
            throw systemFailure(error, SystemStage::DeviceWrite, m_device);
        }
    }
}

} // namespace platform
