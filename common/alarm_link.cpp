/*
 * Turns a light and sound pair into the hex text of a frame, that text into bytes, and hands the
 * bytes to the serial control; it also sets up and opens the port. Select_Frame gives the kind of
 * text that Send_Frame takes, and Open_Port::setUp chooses the port that open then opens. Bad
 * frame text or a bad port name is thrown as a Failure with a number, while openFailureText turns
 * the number of a failed opening into words for a box.
 */
#include "alarm_link.h"

#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/serial/serial_control.h"
#include "platform/services/services.h"

#include <algorithm>

namespace common {

namespace {

using platform::Failure;
namespace fn = platform::failure_number;

using platform::Text;
using platform::TextView;

int hexDigit(char16_t u)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

TextView trimBlanks(TextView text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

const FrameEntry *frameEntryOf(TextView text)
{
    const TextView hex = trimBlanks(text);
    for (const auto &entry : kFrames) {
        const std::string_view mine(entry.text);
        // The >= 0 test matters: two characters that are no hex digits both give -1 and would
        // otherwise match. Comparing by value lets "af" match "AF".
        if (hex.size() == mine.size() && std::equal(hex.begin(), hex.end(), mine.begin(), [](char16_t a, char b) {
                return hexDigit(a) >= 0 && hexDigit(a) == hexDigit(static_cast<char16_t>(b));
            }))
            return &entry;
    }
    return nullptr;
}

Text Select_Frame(std::int16_t light, std::int16_t sound)
{
    for (const auto &entry : kFrames) {
        if (entry.light == light && entry.sound == sound)
            return platform::fromAscii(entry.text);
    }
    // A pair without a frame gives empty text, which frameBytes refuses with SubscriptOutOfRange.
    return {};
}

platform::Bytes frameBytes(TextView text)
{
    const TextView hex = trimBlanks(text);
    if (hex.empty())
        throw Failure(fn::SubscriptOutOfRange, "empty frame text");
    if (hex.size() % 2 != 0)
        throw Failure(fn::TypeMismatch, platform::toUtf8(hex));
    platform::Bytes bytes(hex.size() / 2, '\0');
    for (std::size_t p = 0; p + 1 < hex.size(); p += 2) {
        const int high = hexDigit(hex[p]);
        const int low = hexDigit(hex[p + 1]);
        if (high < 0 || low < 0)
            throw Failure(fn::TypeMismatch, platform::toUtf8(hex));
        // "4F" gives 4 * 16 + 15 = 79.
        bytes[p / 2] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

void Send_Frame(platform::SerialControl &MSComm1, TextView text)
{
    // Converted in full before anything is written: a bad text leaves the line untouched.
    const platform::Bytes bytes = frameBytes(text);
    MSComm1.setOutput(bytes);
}

std::int16_t portNumber(TextView portName)
{
    // Blanks only: a TAB or another space character is part of the name.
    const TextView name = trimBlanks(portName);
    if (name.empty())
        throw Failure(fn::TypeMismatch, "empty port name");
    // The last character alone decides: "COM3" gives 3, and what stands ahead of it is not
    // checked.
    const char16_t last = name.back();
    if (last < u'0' || last > u'9')
        throw Failure(fn::TypeMismatch, platform::toUtf8(portName));
    return static_cast<std::int16_t>(last - u'0');
}

void Open_Port::setUp(platform::SerialControl &MSComm1, TextView portName, TextView settingsText)
{
    MSComm1.setSettings(settingsText);
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    // portNumber can throw; by then the settings are set and a port that was open is closed.
    MSComm1.setCommPort(portNumber(portName));
    MSComm1.setHandshaking(0);
}

void Open_Port::open(platform::SerialControl &MSComm1)
{
    MSComm1.setPortOpen(true);
}

Text openFailureText(std::int32_t number, Wording wording)
{
    // wording makes a difference only for InvalidPortNumber. A number without a case of its own is
    // shown in the text.
    switch (number) {
    case fn::InvalidPortNumber:
        return wording == Wording::SetupTool ? u"无效的串口号，请选择其它的端口号！"
                                             : u"无效的串口号，请在参数中设定正确的端口号！";
    case fn::PortAlreadyOpen:
        return u"   该端口已经被打开，请使用其它的端口号！   ";
    case fn::DeviceNotOpen:
        return u"   设备没有打开    ！   ";
    default:
        return u"其它错误,错误号:" + platform::number(number);
    }
}

void Report_Open_Failure(platform::Services &services, std::int32_t number, Wording wording)
{
    services.messageBox(openFailureText(number, wording), platform::box_style::OkError, u"串口错误");
}

} // namespace common
