// The core's own text handling against Qt's: the setup tool shows and edits in
// Qt what the core reads and trims without it, so both must agree unit for
// unit. Also the code page 936 conversions and lowering against Qt's.
#include "platform/text/cp936.h"
#include "platform/failure/failure.h"
#include "platform/text/text.h"
#include "platform/qt/toolkit.h"

#include "support/failure_of.h"
#include "support/named_rows.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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
    // Qt's own reading of the same units, and its results in the core's text.
    const QString q = QString::fromStdU16String(text);
    EXPECT_EQ(Text(platform::trimmed(text)), q.trimmed().toStdU16String());
    EXPECT_EQ(platform::lowerCase(text), q.toLower().toStdU16String());
    if (platform::isAscii(platform::TextView(text))) {
        EXPECT_EQ(platform::asciiLower(text), q.toLower().toStdU16String());
    }
    // Lone surrogates have no UTF-8 form; everything else round-trips as Qt's.
    if (text.find_first_of(u"\xDC80\xDCFF\xD800") == Text::npos) {
        EXPECT_EQ(platform::toUtf8(text), q.toUtf8().toStdString());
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
                      TextRow{.name = "LettersBeyondAscii", .text = u"ÄÖÜ ΣΑΣ Ω K Å"},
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

// ---- Code page 936 against Qt's table of it ----

bool isPrivateUse(char16_t u)
{
    return u >= 0xE000 && u <= 0xF8FF;
}

// Every byte beyond ASCII alone and every lead byte with every byte after
// it: the sequences whose reading can go more than one way.
std::vector<platform::Bytes> everyShortSequence()
{
    std::vector<platform::Bytes> all;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        all.push_back(platform::Bytes(1, static_cast<char>(lead)));
        for (int next = 0; next <= 0xFF; ++next)
            all.push_back(platform::Bytes{static_cast<char>(lead), static_cast<char>(next)});
    }
    return all;
}

// What Qt's table makes of `bytes` when they are one character that it writes
// back as the same bytes; nothing otherwise.
std::optional<char16_t> qtCharacter(const platform::Bytes &bytes)
{
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    const QString c = decoder(platform::toQByteArray(bytes));
    if (decoder.hasError() || c.size() != 1 || encoder(c) != platform::toQByteArray(bytes))
        return std::nullopt;
    return c.at(0).unicode();
}

// Every character of the code page, as Qt's table has it, but the user-defined
// ones (private use), which the C library's table does not map.
std::vector<char16_t> everyCharacter()
{
    std::vector<char16_t> all;
    for (const platform::Bytes &bytes : everyShortSequence()) {
        const auto c = qtCharacter(bytes);
        if (c && !isPrivateUse(*c))
            all.push_back(*c);
    }
    return all;
}

// The reading that keeps every byte, by Qt's table: a lead byte with a trail
// byte is one character or two escaped bytes, another byte beyond ASCII one
// character or one escaped byte; user-defined characters count as none.
Text byQtsTable(const platform::Bytes &bytes)
{
    const auto isLead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto isTrail = [](unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; };
    Text text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            text.push_back(b);
            ++i;
            continue;
        }
        const bool pair = isLead(b) && i + 1 < bytes.size() && isTrail(static_cast<unsigned char>(bytes[i + 1]));
        const platform::Bytes one = bytes.substr(i, pair ? 2 : 1);
        const auto c = qtCharacter(one);
        if (c && !isPrivateUse(*c)) {
            text.push_back(*c);
        } else {
            for (const char byte : one)
                text.push_back(platform::escapedByte(static_cast<unsigned char>(byte)));
        }
        i += one.size();
    }
    return text;
}

TEST(CodePage936, EverySequenceReadsAsQtsTableAndWritesBackItsBytes)
{
    for (const platform::Bytes &bytes : everyShortSequence()) {
        const Text text = platform::decodeCp936(bytes);
        ASSERT_EQ(text, byQtsTable(bytes)) << QByteArray::fromStdString(bytes).toHex().toStdString();
        ASSERT_EQ(platform::encodeCp936(text), bytes) << QByteArray::fromStdString(bytes).toHex().toStdString();
    }
    // All that the C library maps: every character of Qt's table but the
    // user-defined ones.
    EXPECT_EQ(everyCharacter().size(), 21792u);
}

TEST(CodePage936, AWholeFileReadsAsQtsTableWhereItHasNoUserDefinedCharacter)
{
    QByteArray bytes;
    for (const char16_t c : everyCharacter())
        bytes += QStringEncoder("GBK")(QString(QChar(c)));
    bytes += "\r\n[\xb1\xa8\xbe\xaf]\xff\x81";
    const Text text = platform::decodeCp936(platform::fromQByteArray(bytes));
    QString expected = QStringDecoder("GBK")(bytes.left(bytes.size() - 2));
    expected += QChar(platform::escapedByte(0xFF));
    expected += QChar(platform::escapedByte(0x81));
    EXPECT_EQ(platform::toQString(text), expected);
    EXPECT_EQ(platform::toQByteArray(platform::encodeCp936(text)), bytes);
}

TEST(CodePage936, ACharacterItLacksIsWrittenAsAQuestionMark)
{
    EXPECT_EQ(platform::encodeCp936(u"报\U0001F514x"), "\xb1\xa8?x");
    EXPECT_EQ(platform::encodeCp936(u"报\xD800x\xDBFF"), "\xb1\xa8?x?");
    EXPECT_EQ(platform::encodeCp936(u"Ω\u00ADx"), "\xa6\xb8?x");
}

// Names compare without letter case as Qt compared them, for every character
// that a Set.ini in the code page can hold.
TEST(CodePage936, LowersEveryCharacterAsQt)
{
    Text all;
    for (const char16_t c : everyCharacter()) {
        const QString q(QChar{c});
        ASSERT_EQ(platform::toQString(platform::lowerCase(Text(1, c))), q.toLower())
            << "U+" << std::hex << static_cast<unsigned>(c);
        all.push_back(c);
    }
    EXPECT_EQ(platform::toQString(platform::lowerCase(all)), platform::toQString(all).toLower());
    // Outside the code page one character stays one: the capital I with a dot
    // (which Qt lowers to an i and a combining dot) becomes a plain i.
    EXPECT_EQ(platform::lowerCase(u"İ"), Text(u"i"));
}

} // namespace
