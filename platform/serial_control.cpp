#include "serial_control.h"

#include "failure.h"
#include "program.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace platform {

namespace {

using namespace failure_number;

QSerialPort::Parity toQtParity(char parity)
{
    switch (parity) {
    case 'e': return QSerialPort::EvenParity;
    case 'o': return QSerialPort::OddParity;
    case 'm': return QSerialPort::MarkParity;
    case 's': return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::FlowControl toQtFlow(std::int32_t handshaking)
{
    switch (handshaking) {
    case 1: return QSerialPort::SoftwareControl;
    case 2:
    case 3: return QSerialPort::HardwareControl;
    default: return QSerialPort::NoFlowControl;
    }
}

bool accessible(const QString &device)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
#else
    const QFileInfo info(device);
    return info.isReadable() && info.isWritable();
#endif
}

} // namespace

LineSettings parseSettings(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        throw Failure(InvalidPropertyValue, text);
    LineSettings s;
    bool ok = false;
    const QString baud = parts[0].trimmed();
    const qlonglong rate = baud.toLongLong(&ok);
    const bool digitsOnly = !baud.isEmpty()
                            && std::all_of(baud.cbegin(), baud.cend(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digitsOnly || rate <= 0 || rate > 4000000)
        throw Failure(InvalidPropertyValue, text);
    s.baudRate = static_cast<std::int32_t>(rate);

    const QString parity = parts[1].trimmed().toLower();
    if (parity.size() != 1 || !QStringLiteral("neoms").contains(parity))
        throw Failure(InvalidPropertyValue, text);
    s.parity = parity.at(0).toLatin1();

    const QString data = parts[2].trimmed();
    if (data.size() != 1 || data.at(0) < QLatin1Char('5') || data.at(0) > QLatin1Char('8'))
        throw Failure(InvalidPropertyValue, text);
    s.dataBits = data.at(0).digitValue();

    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = 1;
    else if (stop == QLatin1String("2"))
        s.stopBits = 2;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = 3;
    else
        throw Failure(InvalidPropertyValue, text);
    return s;
}

SerialControl::SerialControl() = default;

SerialControl::~SerialControl()
{
    close();
}

void SerialControl::setSettings(const QString &text)
{
    parseSettings(text);
    m_settings = text;
}

bool SerialControl::portOpen() const
{
    return m_port && m_port->isOpen();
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
        throw Failure(InvalidPropertyValue, QString::number(mode));
    m_handshaking = mode;
}

QString SerialControl::portFolder() const
{
    return m_portFolder.isEmpty() ? programFolder() : m_portFolder;
}

QString SerialControl::devicePathFor(std::int16_t number) const
{
    if (number < 1)
        return {};
    const QString entry = QDir(portFolder()).filePath(QStringLiteral("COM%1").arg(number));
    const QFileInfo info(entry);
    if (info.exists() || info.isSymLink())
        return entry;
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

void SerialControl::setPortOpen(bool open)
{
    if (!open) {
        close();
        return;
    }
    if (portOpen())
        throw Failure(PortAlreadyOpen);
    const QString path = devicePathFor(m_commPort);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw Failure(InvalidPortNumber, path);
    // Open the device itself, not the link: the lock that keeps two programs
    // apart is named after the path, and two links may name one device.
    const QString device = info.canonicalFilePath();
    if (!QFileInfo(device).exists())
        throw Failure(InvalidPortNumber, path);
    // Something stands there, but no device that opens as a serial port.
    if (QFileInfo(device).isDir())
        throw Failure(DeviceNotOpen, path);

    const LineSettings line = parseSettings(m_settings);
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    port->setBaudRate(line.baudRate);
    port->setParity(toQtParity(line.parity));
    port->setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    port->setStopBits(line.stopBits == 2   ? QSerialPort::TwoStop
                      : line.stopBits == 3 ? QSerialPort::OneAndHalfStop
                                           : QSerialPort::OneStop);
    port->setFlowControl(toQtFlow(m_handshaking));

    if (!port->open(QIODevice::WriteOnly)) {
        const QString detail = device + QLatin1String(": ") + port->errorString();
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            throw Failure(InvalidPortNumber, detail);
        case QSerialPort::PermissionError:
            // Qt reports both a held device and a refused one this way.
            throw Failure(accessible(device) ? PortAlreadyOpen : DeviceNotOpen, detail);
        default:
            throw Failure(DeviceNotOpen, detail);
        }
    }
    // Qt applies the settings at open but reports a refused one only through
    // the error state; a line that is not what was asked for is not opened.
    if (port->baudRate() != line.baudRate || port->error() != QSerialPort::NoError) {
        const QString detail = device + QLatin1String(": ") + port->errorString();
        port->close();
        throw Failure(DeviceNotOpen, detail);
    }
    m_port = std::move(port);
    m_openDevice = device;
    addEndAction(this, [this] { close(); });
}

void SerialControl::setOutput(const QByteArray &bytes)
{
    if (!portOpen())
        throw Failure(PortNotOpen);
    const QString device = m_openDevice;
    if (m_port->write(bytes) != bytes.size())
        throw Failure(DeviceIoError, device + QLatin1String(": ") + m_port->errorString());
    // Qt buffers writes: wait until the system has every byte, within a bound,
    // so that nothing is lost when the program ends right after.
    const QDeadlineTimer deadline(kWriteTimeout);
    while (m_port->bytesToWrite() > 0) {
        const auto left = deadline.remainingTime();
        if (left <= 0 || !m_port->waitForBytesWritten(static_cast<int>(left))) {
            const QString detail = device + QLatin1String(": ") + m_port->errorString();
            // What the system has not taken by now must not go out later.
            m_port->clear(QSerialPort::Output);
            throw Failure(DeviceIoError, detail);
        }
    }
}

void SerialControl::close()
{
    removeEndAction(this);
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
    m_openDevice.clear();
}

} // namespace platform
