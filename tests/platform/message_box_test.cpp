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
    ::testing::Values(LineCase{"OuterBlanksKept", QStringLiteral("系统出错！"),
                               QStringLiteral("    对不起，未找到配置文件，请与开发商联系！    "),
                               QStringLiteral("系统出错！\t    对不起，未找到配置文件，请与开发商联系！    ")},
                      LineCase{"InnerBlanksKept", QStringLiteral("串口错误"),
                               QStringLiteral("   设备没有打开    ！   "),
                               QStringLiteral("串口错误\t   设备没有打开    ！   ")},
                      LineCase{"CrLfIsOneBlank", QStringLiteral("Tessaly"), QStringLiteral("一\r\n二"),
                               QStringLiteral("Tessaly\t一 二")},
                      LineCase{"LfAndCrAreBlanks", QStringLiteral("T"), QStringLiteral("a\nb\rc\n\nd"),
                               QStringLiteral("T\ta b c  d")},
                      LineCase{"EmptyTitle", QString(), QStringLiteral("x"), QStringLiteral("\tx")}),
    alarmtest::rowName);

TEST(BoxDefaultButton, WhatABoxCountsAsAnsweredWithWhenNobodyCanPress)
{
    using namespace platform;
    EXPECT_EQ(defaultButton(box_style::Ok), box_result::Ok);
    EXPECT_EQ(defaultButton(box_style::OkError), box_result::Ok);
    EXPECT_EQ(defaultButton(box_style::AbortRetryIgnore), box_result::Abort);
}

} // namespace
