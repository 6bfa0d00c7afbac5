#include "alarm_link.h"

#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/serial_control.h"

namespace common {

namespace {

using platform::Failure;
namespace fn = platform::failure_number;

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString frameText(AlarmMode mode)
{
    for (const auto &entry : kFrames) {
        if (entry.mode == mode)
            return QString::fromLatin1(entry.text);
    }
    return {};
}

QString Select_Frame(std::int16_t light, std::int16_t sound)
{
    for (const auto &entry : kFrames) {
        if (entry.light == light && entry.sound == sound)
            return QString::fromLatin1(entry.text);
    }
    return {};
}

QByteArray frameBytes(const QString &text)
{
    const QString hex = trimBlanks(text);
    if (hex.isEmpty())
        throw Failure(fn::SubscriptOutOfRange, QStringLiteral("empty frame text"));
    if (hex.size() % 2 != 0)
        throw Failure(fn::TypeMismatch, hex);
    QByteArray bytes(hex.size() / 2, '\0');
    for (qsizetype p = 0; p + 1 < hex.size(); p += 2) {
        const int high = hexDigit(hex.at(p));
        const int low = hexDigit(hex.at(p + 1));
        if (high < 0 || low < 0)
            throw Failure(fn::TypeMismatch, hex);
        bytes[p / 2] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

void Send_Frame(platform::SerialControl &MSComm1, const QString &text)
{
    // Converted in full before anything is written: a bad text leaves the line untouched.
    const QByteArray bytes = frameBytes(text);
    MSComm1.setOutput(bytes);
}

std::int16_t portNumber(const QString &portName)
{
    // Blanks only: a TAB or another space character is part of the name.
    const QString name = trimBlanks(portName);
    if (name.isEmpty())
        throw Failure(fn::TypeMismatch, QStringLiteral("empty port name"));
    const QChar last = name.back();
    if (last < QLatin1Char('0') || last > QLatin1Char('9'))
        throw Failure(fn::TypeMismatch, portName);
    return static_cast<std::int16_t>(last.unicode() - '0');
}

void Open_Port::setUp(platform::SerialControl &MSComm1, const QString &portName, const QString &settingsText)
{
    MSComm1.setSettings(settingsText);
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    MSComm1.setCommPort(portNumber(portName));
    MSComm1.setHandshaking(0);
}

void Open_Port::open(platform::SerialControl &MSComm1)
{
    MSComm1.setPortOpen(true);
}

QString openFailureText(std::int32_t number, Wording wording)
{
    switch (number) {
    case fn::InvalidPortNumber:
        return wording == Wording::SetupTool ? QStringLiteral("无效的串口号，请选择其它的端口号！")
                                             : QStringLiteral("无效的串口号，请在参数中设定正确的端口号！");
    case fn::PortAlreadyOpen:
        return QStringLiteral("   该端口已经被打开，请使用其它的端口号！   ");
    case fn::DeviceNotOpen:
        return QStringLiteral("   设备没有打开    ！   ");
    default:
        return QStringLiteral("其它错误,错误号:") + QString::number(number);
    }
}

void Report_Open_Failure(std::int32_t number, Wording wording)
{
    platform::messageBox(openFailureText(number, wording), platform::box_style::OkError,
                         QStringLiteral("串口错误"));
}

} // namespace common
