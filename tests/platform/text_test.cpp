// The core's own text handling against Qt's: the setup tool shows and edits in
// Qt what the core reads and trims without it, so both must agree unit for
// unit. Also the code page conversions when the toolkit cannot be had.
#include "platform/text/cp936.h"
#include "platform/failure/failure.h"
#include "platform/text/text.h"
#include "platform/qt/toolkit.h"
#include "platform/process/toolkit_module.h"

#include "support/failure_of.h"
#include "support/named_rows.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

using platform::Text;

TEST(CoreText, SpacesAreTheToolkitsSpacesForEveryUnit)
{
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const auto unit = static_cast<char16_t>(u);
        ASSERT_EQ(platform::isSpace(unit), QChar(unit).isSpace()) << "U+" << std::hex << static_cast<unsigned>(u);
    }
}

struct TextRow
{
    const char *name;
    Text text;
};

class EveryText : public ::testing::TestWithParam<TextRow>
{
};

TEST_P(EveryText, TrimsLowersAndConvertsAsQtDoes)
{
    const Text &text = GetParam().text;
    const QString q = platform::toQString(text);
    EXPECT_EQ(platform::toQString(platform::trimmed(text)), q.trimmed());
    EXPECT_EQ(platform::toQString(platform::lowerCase(text)), q.toLower());
    if (platform::isAscii(platform::TextView(text)))
        EXPECT_EQ(platform::toQString(platform::asciiLower(text)), q.toLower());
    // Lone surrogates have no UTF-8 form; everything else round-trips as Qt's.
    if (text.find_first_of(u"\xDC80\xDCFF\xD800") == Text::npos) {
        EXPECT_EQ(platform::toQByteArray(platform::toUtf8(text)), q.toUtf8());
        EXPECT_EQ(platform::fromUtf8(platform::toUtf8(text)), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EveryText,
    ::testing::Values(TextRow{.name = "Empty", .text = u""}, TextRow{.name = "Ascii", .text = u"  Com=COM1\t\r\n"},
                      TextRow{.name = "UpperAscii", .text = u"SYSTEM Bps"},
                      TextRow{.name = "IdeographicSpaces", .text = u"\u3000 9600 \u3000"},
                      TextRow{.name = "NoBreakAndLineSeparators", .text = u"\u00A0\u2028x\u2029\u0085"},
                      TextRow{.name = "Chinese", .text = u"报警器 声音2"},
                      TextRow{.name = "LettersBeyondAscii", .text = u"ÄÖÜ ΣΑΣ Ω İ K Å"},
                      TextRow{.name = "OutsideThePlane", .text = u"x\U0001F514y\U00010400"},
                      TextRow{.name = "EscapedBytes", .text = u"a\xDC80\xDCFF"}),
    alarmtest::rowName);

TEST(CoreText, Utf8FromTheSystemKeepsValidSequencesAndMarksTheRest)
{
    EXPECT_EQ(platform::fromUtf8("COM1 \xe6\x8a\xa5\xe8\xad\xa6"), Text(u"COM1 报警"));
    EXPECT_EQ(platform::fromUtf8("\xf0\x9f\x94\x94"), Text(u"\U0001F514"));
    // Overlong, surrogate, truncated and stray bytes: one U+FFFD a byte.
    EXPECT_EQ(platform::fromUtf8("\xc0\xaf"), Text(u"\uFFFD\uFFFD"));
    EXPECT_EQ(platform::fromUtf8("\xed\xa0\x80"), Text(u"\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(platform::fromUtf8("a\xe6\x8a"), Text(u"a\uFFFD\uFFFD"));
    EXPECT_EQ(platform::toUtf8(u"a\xD800z"), "a?z");
}

TEST(CoreText, NumbersAreDecimal)
{
    EXPECT_EQ(platform::number(0), Text(u"0"));
    EXPECT_EQ(platform::number(-9600), Text(u"-9600"));
    EXPECT_EQ(platform::number(2147483647), Text(u"2147483647"));
}

// Without the toolkit (no module, none linked in) pure ASCII still converts;
// text beyond it fails with a number instead of turning into something else.
TEST(CoreText, WithoutTheToolkitOnlyAsciiConverts)
{
    platform::setTextCall(nullptr);
    EXPECT_EQ(platform::decodeCp936("[System]\r\nCom=COM1"), Text(u"[System]\r\nCom=COM1"));
    EXPECT_EQ(platform::encodeCp936(u"Bps=9600"), "Bps=9600");
    EXPECT_EQ(alarmtest::failureOf([] { platform::decodeCp936("\xb1\xa8"); }),
              platform::failure_number::InvalidProcedureCall);
    EXPECT_EQ(alarmtest::failureOf([] { platform::encodeCp936(u"报"); }),
              platform::failure_number::InvalidProcedureCall);
    EXPECT_EQ(alarmtest::failureOf([] { platform::lowerCase(u"Ä"); }),
              platform::failure_number::InvalidProcedureCall);
    platform::useToolkitInProcess();
    EXPECT_EQ(platform::decodeCp936("\xb1\xa8"), Text(u"报"));
}

} // namespace
