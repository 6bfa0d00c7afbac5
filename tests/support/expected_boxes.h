#pragma once

// The boxes the programs show, each written once: their texts, titles and
// styles in the core's own text, and the line each becomes on standard error
// when there is no display (title, TAB, text).

#include "platform/boxes/message_box.h"

#include <QByteArray>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

namespace alarmtest {

// What a test expects of one box, printable in failure messages.
struct ExpectedBox
{
    platform::Text text;
    platform::Text title;
    int style = platform::box_style::Ok;

    bool operator==(const ExpectedBox &) const = default;
};

inline ExpectedBox seen(const platform::BoxRequest &request)
{
    return {request.text, request.title, request.style};
}

inline std::vector<ExpectedBox> seen(const std::vector<platform::BoxRequest> &requests)
{
    std::vector<ExpectedBox> boxes;
    for (const auto &r : requests)
        boxes.push_back(seen(r));
    return boxes;
}

// The box's line on standard error, without its line end.
inline QString errLine(const ExpectedBox &box)
{
    return QString::fromStdU16String(box.title) + QLatin1Char('\t') + QString::fromStdU16String(box.text);
}

// All that a run writes to standard error for these boxes, one line each.
inline QByteArray errOutput(const std::vector<ExpectedBox> &boxes)
{
    QByteArray out;
    for (const ExpectedBox &box : boxes)
        out += errLine(box).toUtf8() + '\n';
    return out;
}

inline void PrintTo(const ExpectedBox &box, std::ostream *os)
{
    *os << "{\"" << errLine(box).toStdString() << "\", style " << box.style << "}";
}

namespace boxes {

// The texts of the "串口错误" box.
inline const platform::Text kPortErrorTitle = u"串口错误";
// No such port, as Brimvale and Quorrath say it (their port is in Set.ini).
inline const platform::Text kNoSuchPort = u"无效的串口号，请在参数中设定正确的端口号！";
// No such port, as Tessaly says it (its port is chosen in the window).
inline const platform::Text kNoSuchPortInWindow = u"无效的串口号，请选择其它的端口号！";
inline const platform::Text kPortHeld = u"   该端口已经被打开，请使用其它的端口号！   ";
inline const platform::Text kNotOpened = u"   设备没有打开    ！   ";
// Any other failure number N: "其它错误,错误号:N".
inline platform::Text otherError(long long number)
{
    const std::string digits = std::to_string(number);
    return u"其它错误,错误号:" + platform::Text(digits.begin(), digits.end());
}

inline ExpectedBox portError(const platform::Text &text)
{
    return {text, kPortErrorTitle, platform::box_style::OkError};
}

// Set.ini is not in the program's folder.
inline ExpectedBox noSetIni()
{
    return {u"    对不起，未找到配置文件，请与开发商联系！    ", u"系统出错！", platform::box_style::OkError};
}

// A key that the search in Set.ini did not find: Abort, Retry or Ignore.
inline ExpectedBox keyMissing()
{
    return {u"在文件中没有找到所要查找的字段", u"错误信息", platform::box_style::AbortRetryIgnore};
}

// No [System] section; the box carries the program's name.
inline ExpectedBox sectionMissing(const platform::Text &program)
{
    return {u"节点未找到", program, platform::box_style::Ok};
}

// A failure nothing traps: its number and its meaning.
struct Untrapped
{
    int number;
    const char16_t *meaning;
};
inline constexpr Untrapped kOverflow{6, u"溢出"};
inline constexpr Untrapped kSubscriptOutOfRange{9, u"下标越界"};
inline constexpr Untrapped kTypeMismatch{13, u"类型不匹配"};
inline constexpr Untrapped kDeviceIoError{57, u"设备 I/O 错误"};
inline constexpr Untrapped kPermissionDenied{70, u"没有权限"};
inline constexpr Untrapped kPathFileAccessError{75, u"路径/文件访问错误"};
inline constexpr Untrapped kInvalidPropertyValue{380, u"无效的属性值"};

// "运行时错误 'N'", how the report of an untrapped failure N starts.
inline platform::Text untrappedStart(int number)
{
    const std::string digits = std::to_string(number);
    return u"运行时错误 '" + platform::Text(digits.begin(), digits.end()) + u"'";
}

// The report of an untrapped failure; the box carries the program's name.
inline ExpectedBox untrapped(const platform::Text &program, const Untrapped &failure)
{
    return {untrappedStart(failure.number) + u"：" + failure.meaning, program, platform::box_style::OkError};
}

// A piece of the C library that the programs need is not there (exit 3);
// the box carries the program's name, the system's own words follow ": ".
inline ExpectedBox missingPiece(const platform::Text &program, const platform::Text &piece)
{
    return {u"缺少系统组件：" + piece, program, platform::box_style::OkError};
}

// Tessaly's own: a test or save with neither light nor sound chosen.
inline ExpectedBox noStateChosen()
{
    return {u"   至少选择一个工作状态！    ", u"错误提示", platform::box_style::OkError};
}

// Tessaly's own: the settings are saved; Yes leaves, No stays.
inline ExpectedBox askLeaveAfterSave()
{
    return {u"     参数已经保存，是否退出本软件？    ", u"退出提示", platform::box_style::YesNoQuestion};
}

} // namespace boxes

} // namespace alarmtest

// gtest finds a printer beside the printed type's own namespace: QString's is
// the global one.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
