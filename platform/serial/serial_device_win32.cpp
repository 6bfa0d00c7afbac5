// The serial device on Win32. Windows opens a COM port for one program at a
// time (share mode 0), so the second opener is refused by the system itself
// and nothing is left behind when a run dies; no lock of our own is needed.
#include "platform/serial/serial_device.h"

#include "platform/failure/failure.h"
#include "platform/win32/calls.h"

#include <utility>

namespace platform {

namespace {

using namespace failure_number;

Failure systemFailure(DWORD error, SystemStage stage, const Text &device)
{
    return Failure(failureForSystemError(static_cast<int>(error), stage),
                   toUtf8(device) + ": system error " + std::to_string(error));
}

BYTE parityOf(char parity)
{
    switch (parity) {
    case 'e':
        return EVENPARITY;
    case 'o':
        return ODDPARITY;
    case 'm':
        return MARKPARITY;
    case 's':
        return SPACEPARITY;
    default:
        return NOPARITY;
    }
}

BYTE stopBitsOf(int stopBits)
{
    return stopBits == 2 ? TWOSTOPBITS : stopBits == 3 ? ONE5STOPBITS : ONESTOPBIT;
}

// The line as the settings text and handshaking ask: raw bytes, DTR and RTS
// raised while the port is open (RTS handed to the flow control where asked),
// no error stops the line.
DCB lineFor(DCB dcb, const LineSettings &line, std::int32_t handshaking)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(line.baudRate);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    dcb.Parity = parityOf(line.parity);
    dcb.StopBits = stopBitsOf(line.stopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != 'n';
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    const bool xonXoff = handshaking == 1 || handshaking == 3;
    const bool rtsCts = handshaking == 2 || handshaking == 3;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    return dcb;
}

// Closes a handle that has not become a device yet.
struct PortHandle
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~PortHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            win32::closeHandle(handle);
    }
    HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

HANDLE handleOf(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

struct SerialDevice::Saved
{
    DCB settings{};
};

Text portDevicePath(TextView, std::int16_t portNumber)
{
    // The system's own name of the port; COM10 and up need the device
    // namespace, and it does no harm below.
    return portNumber < 1 ? Text() : u"\\\\.\\COM" + number(portNumber);
}

Text linkText(const Text &)
{
    return {};
}

Text deviceBehind(const Text &path, Text &target)
{
    target = path;
    return path;
}

std::unique_ptr<SerialDevice> SerialDevice::open(const Text &device, const LineSettings &line, std::int32_t handshaking)
{
    const std::wstring name(device.begin(), device.end());
    PortHandle port;
    port.handle = win32::createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (port.handle == INVALID_HANDLE_VALUE)
        throw systemFailure(::GetLastError(), SystemStage::DeviceOpen, device);

    auto saved = std::make_unique<Saved>();
    saved->settings.DCBlength = sizeof(DCB);
    // A handle that has no line state is no serial port (a file, a pipe).
    if (!win32::getCommState(port.handle, &saved->settings))
        throw systemFailure(::GetLastError(), SystemStage::DeviceSetup, device);
    DCB wanted = lineFor(saved->settings, line, handshaking);
    if (!win32::setCommState(port.handle, &wanted)) {
        const DWORD error = ::GetLastError();
        win32::setCommState(port.handle, &saved->settings);
        throw systemFailure(error, SystemStage::DeviceSetup, device);
    }
    // The driver may round a rate it cannot make: look at what the line kept.
    DCB kept{};
    kept.DCBlength = sizeof kept;
    if (!win32::getCommState(port.handle, &kept) || kept.BaudRate != wanted.BaudRate ||
        kept.ByteSize != wanted.ByteSize || kept.Parity != wanted.Parity || kept.StopBits != wanted.StopBits) {
        win32::setCommState(port.handle, &saved->settings);
        throw Failure(DeviceNotOpen, toUtf8(device) + ": the device refuses the line settings");
    }
    const auto handle = reinterpret_cast<std::intptr_t>(port.release());
    return std::unique_ptr<SerialDevice>(new SerialDevice(handle, device, std::move(saved)));
}

SerialDevice::SerialDevice(std::intptr_t handle, Text device, std::unique_ptr<Saved> saved)
    : m_handle(handle), m_device(std::move(device)), m_saved(std::move(saved))
{
}

SerialDevice::~SerialDevice()
{
    // A write returns only once the line has taken its bytes (or was purged),
    // so nothing is queued here any more.
    win32::setCommState(handleOf(m_handle), &m_saved->settings);
    win32::closeHandle(handleOf(m_handle));
}

void SerialDevice::write(BytesView bytes, std::chrono::milliseconds timeout)
{
    const HANDLE port = handleOf(m_handle);
    // Reads are never made; the write is bounded as a whole.
    COMMTIMEOUTS bounds{};
    bounds.ReadIntervalTimeout = MAXDWORD;
    bounds.WriteTotalTimeoutConstant = static_cast<DWORD>(timeout.count());
    if (!win32::setCommTimeouts(port, &bounds))
        throw systemFailure(::GetLastError(), SystemStage::DeviceWrite, m_device);
    DWORD written = 0;
    const BOOL done = win32::writeFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
    if (!done || written != bytes.size()) {
        const DWORD error = done ? ERROR_TIMEOUT : ::GetLastError();
        // What the line has not sent by now must not go out later.
        win32::purgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
        if (done)
            throw Failure(DeviceIoError, toUtf8(m_device) + ": the line took no bytes within the bound");
        throw systemFailure(error, SystemStage::DeviceWrite, m_device);
    }
}

} // namespace platform
