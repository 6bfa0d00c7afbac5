// The line a box becomes when there is no display: title, TAB, the text as
// the box shows it, with line breaks as single blanks and outer blanks kept.
#include "platform/message_box.h"

#include "support/named_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using alarmtest::PrintTo;

struct LineCase
{
    const char *name;
    QString title;
    QString text;
    QString line;
};

class BoxAsLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(BoxAsLine, TitleTabText)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(platform::boxAsLine({c.text, c.title, platform::box_style::OkError}), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BoxAsLine,
    ::testing::Values(
        LineCase{.name = "OuterBlanksKept",
                 .title = QStringLiteral("系统出错！"),
                 .text = QStringLiteral("    对不起，未找到配置文件，请与开发商联系！    "),
                 .line = QStringLiteral("系统出错！\t    对不起，未找到配置文件，请与开发商联系！    ")},
        LineCase{.name = "InnerBlanksKept",
                 .title = QStringLiteral("串口错误"),
                 .text = QStringLiteral("   设备没有打开    ！   "),
                 .line = QStringLiteral("串口错误\t   设备没有打开    ！   ")},
        LineCase{.name = "CrLfIsOneBlank",
                 .title = QStringLiteral("Tessaly"),
                 .text = QStringLiteral("一\r\n二"),
                 .line = QStringLiteral("Tessaly\t一 二")},
        LineCase{.name = "LfAndCrAreBlanks",
                 .title = QStringLiteral("T"),
                 .text = QStringLiteral("a\nb\rc\n\nd"),
                 .line = QStringLiteral("T\ta b c  d")},
        LineCase{.name = "EmptyTitle", .title = QString(), .text = QStringLiteral("x"), .line = QStringLiteral("\tx")}),
    alarmtest::rowName);

TEST(BoxDefaultButton, WhatABoxCountsAsAnsweredWithWhenNobodyCanPress)
{
    using namespace platform;
    EXPECT_EQ(defaultButton(box_style::Ok), box_result::Ok);
    EXPECT_EQ(defaultButton(box_style::OkError), box_result::Ok);
    EXPECT_EQ(defaultButton(box_style::AbortRetryIgnore), box_result::Abort);
}

} // namespace
