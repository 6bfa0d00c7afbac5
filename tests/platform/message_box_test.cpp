// The line a box becomes when there is no display: title, TAB, the text as
// the box shows it, with line breaks as single blanks and outer blanks kept.
#include "platform/boxes/message_box.h"

#include "support/named_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using alarmtest::PrintTo;

struct LineCase
{
    const char *name;
    platform::Text title;
    platform::Text text;
    platform::Text line;
};

class BoxAsLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(BoxAsLine, TitleTabText)
{
    const LineCase &c = GetParam();
    // The box takes its text before its title, the reverse of the row and of the finished line;
    // swapping the two would still compile, as both are platform::Text.
    EXPECT_EQ(platform::boxAsLine({c.text, c.title, platform::box_style::OkError}), c.line);
}

// CR LF counts as one break, but two LFs are two: "c\n\nd" becomes "c", two blanks, "d". An empty
// title still leaves the TAB, so the text can be split off at the first TAB.
INSTANTIATE_TEST_SUITE_P(
    Texts, BoxAsLine,
    ::testing::Values(
        LineCase{.name = "OuterBlanksKept",
                 .title = u"系统出错！",
                 .text = u"    对不起，未找到配置文件，请与开发商联系！    ",
                 .line = u"系统出错！\t    对不起，未找到配置文件，请与开发商联系！    "},
        LineCase{.name = "InnerBlanksKept",
                 .title = u"串口错误",
                 .text = u"   设备没有打开    ！   ",
                 .line = u"串口错误\t   设备没有打开    ！   "},
        LineCase{.name = "CrLfIsOneBlank", .title = u"Tessaly", .text = u"一\r\n二", .line = u"Tessaly\t一 二"},
        LineCase{.name = "LfAndCrAreBlanks", .title = u"T", .text = u"a\nb\rc\n\nd", .line = u"T\ta b c  d"},
        LineCase{.name = "EmptyTitle", .title = {}, .text = u"x", .line = u"\tx"}),
    alarmtest::rowName);

TEST(BoxDefaultButton, WhatABoxCountsAsAnsweredWithWhenNobodyCanPress)
{
    using namespace platform;
    EXPECT_EQ(defaultButton(box_style::Ok), box_result::Ok);
    EXPECT_EQ(defaultButton(box_style::OkError), box_result::Ok);
    // Abort rather than Ignore matters to Ini_Read: after Abort a failed key search returns empty
    // text, while Ignore can return another key's value.
    EXPECT_EQ(defaultButton(box_style::AbortRetryIgnore), box_result::Abort);
}

} // namespace
