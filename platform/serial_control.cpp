#include "serial_control.h"

#include "failure.h"
#include "native_path.h"
#include "program.h"
#include "serial_device.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

namespace platform {

namespace {

using namespace failure_number;

// The path behind every link of `path`, empty when a link dangles or nothing
// is there. Works on the bytes of the name, whatever their encoding.
QString resolvedPath(const QString &path)
{
    char *resolved = ::realpath(nativePath(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString result = pathFromNative(QByteArray(resolved));
    std::free(resolved);
    return result;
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
    // The folder and the name joined as QDir::filePath() joins them, without
    // QDir's set-up on the way to the write.
    QString entry = portFolder();
    if (entry.isEmpty())
        entry = QStringLiteral(".");
    if (!entry.endsWith(QLatin1Char('/')))
        entry += QLatin1Char('/');
    entry += QStringLiteral("COM") + QString::number(number);
    // Anything there counts, a dangling link too: it names the port all the same.
    struct stat info = {};
    if (::lstat(nativePath(entry).constData(), &info) == 0)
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
    if (path.isEmpty())
        throw Failure(InvalidPortNumber, path);
    // Open the device itself, not the link, so that the lock that keeps two
    // programs apart sits on the one device however many links name it.
    const QString device = resolvedPath(path);
    if (device.isEmpty())
        throw Failure(InvalidPortNumber, path);
    struct stat info = {};
    if (::stat(nativePath(device).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Failure(DeviceNotOpen, path);

    const LineSettings line = parseSettings(m_settings);
    m_device = SerialDevice::open(device, line, m_handshaking);
    m_openDevice = device;
    addEndAction(this, [this] { close(); });
}

void SerialControl::setOutput(const QByteArray &bytes)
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
