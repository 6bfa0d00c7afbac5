// The simulator's reading of bursts, against the programs' own frame table:
// a disagreement between the two sides of the line shows here.
#include "frame_decoder.h"

#include "common/alarm_link.h"
#include "platform/qt/toolkit.h"

#include "support/frames.h"
#include "support/named_rows.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace alarmsim;

namespace {

namespace frames = alarmtest::frames;

// Completes a seven-byte frame body with its checksum, so a row can hold a wrong address, function
// or mode and still pass the checksum test. The array is taken by value, so appending leaves the
// caller's copy alone.
QByteArray withCrc(QByteArray first7)
{
    const std::uint16_t crc = crc16Modbus(first7);
    // The low byte goes first on the line. For 01 10 00 1A 00 01 01 the CRC is 0x18CE, so CE is
    // appended and then 18. Swapping these two appends would turn the header and mode rows below
    // into checksum errors.
    first7.append(static_cast<char>(crc & 0xFF));
    first7.append(static_cast<char>(crc >> 8));
    return first7;
}

} // namespace

TEST(Crc16Modbus, MatchesTheStandardCheckValue)
{
    // The catalogued check value of CRC-16/MODBUS for "123456789".
    EXPECT_EQ(crc16Modbus("123456789"), 0x4B37);
    // With no bytes to fold in, the result is the register's starting value, which also shows that
    // no final XOR is applied.
    EXPECT_EQ(crc16Modbus(QByteArray()), 0xFFFF);
}

// Each frame with the mode in its byte 6 and the state the programs mean by it.
struct FrameCase
{
    const char *name;
    // Hex digits in upper case without spaces, because the test compares this text exactly with
    // the decoder's own hex output once its spaces are removed.
    const char *text;
    // Byte 6 counts from zero: in 01 10 00 1A 00 01 05 CF DB it is the 05.
    int mode;
    int light; // 0 off, 1 on
    // Compared with the enumerator cast to int, so the numeric values of the sound enum matter
    // here; renumbering it breaks these rows.
    int sound; // 0 none, 1 sound 1, 2 sound 2
};

class EveryFrame : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(EveryFrame, DecodesToTheStateTheProgramsMean)
{
    const FrameCase &c = GetParam();
    const Reading r = decodeBurst(frames::bytes(c.text));
    // An assertion that ends the test, since mode and state are worth comparing only when the
    // burst was read as a frame. The decoder's own description is printed on failure and tells why
    // it refused the bytes.
    ASSERT_EQ(r.verdict, Verdict::Frame) << describeEnglish(r).toStdString();
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.state.light == Light::On ? 1 : 0, c.light);
    EXPECT_EQ(static_cast<int>(r.state.sound), c.sound);
    // A round trip from text to bytes and back, which shows that the reading keeps the whole
    // burst, checksum included.
    EXPECT_EQ(hexBytes(r.bytes).remove(QLatin1Char(' ')), QString::fromLatin1(c.text));
}

// The mode is a plain number and not a set of bits: mode 1 is light with sound 1, while mode 3 is
// sound 1 without light. Each combination therefore needs its own row.
INSTANTIATE_TEST_SUITE_P(Table, EveryFrame,
                         ::testing::Values(FrameCase{"mode0", frames::kAllOff, 0, 0, 0},
                                           FrameCase{"mode1", frames::kLightSound1, 1, 1, 1},
                                           FrameCase{"mode2", frames::kLightOnly, 2, 1, 0},
                                           FrameCase{"mode3", frames::kSound1Only, 3, 0, 1},
                                           FrameCase{"mode4", frames::kLightSound2, 4, 1, 2},
                                           FrameCase{"mode5", frames::kSound2Only, 5, 0, 2}),
                         alarmtest::rowName);

// A burst the decoder must refuse, with the exact wording expected in both languages.
struct BadBurst
{
    const char *name;
    // Held as bytes and not as hex text, because a row may have any length, contain zero bytes or
    // be built with withCrc.
    QByteArray bytes;
    Verdict verdict;
    const char *english;
    // Compared with toStdString(), which yields UTF-8, so this literal has to be compiled as UTF-8
    // too.
    const char *chinese;
};

class BadBursts : public ::testing::TestWithParam<BadBurst>
{
};

TEST_P(BadBursts, AreErrorsThatNameWhatIsWrong)
{
    const BadBurst &c = GetParam();
    const Reading r = decodeBurst(c.bytes);
    // Expectations that let the test go on, so a wrong verdict is reported together with the texts
    // it produced.
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_FALSE(r.isFrame());
    EXPECT_EQ(describeEnglish(r).toStdString(), c.english);
    EXPECT_EQ(describeChinese(r).toStdString(), c.chinese);
    // The bytes are kept as they came, whatever they are.
    EXPECT_EQ(r.bytes, c.bytes);
}

// A frame is exactly nine bytes, so eight are short and ten are long, and two joined frames make
// one long burst of 18 that is not split. Length outranks the header: the four bytes of "AT\r\n"
// count as short. The checksum rows keep a good header and mode, and the header and mode rows get
// a valid checksum from withCrc, so each has a single fault. "Expected CE 18" is in line order; 0F
// D8 is the checksum for mode 0. Modes 06 and FF are the first value past the table and the
// largest a byte holds.
INSTANTIATE_TEST_SUITE_P(Table, BadBursts,
                         ::testing::Values(BadBurst{.name = "two_bytes",
                                                    .bytes = QByteArray::fromHex("0110"),
                                                    .verdict = Verdict::ShortBurst,
                                                    .english = "error: short burst (2 bytes)",
                                                    .chinese = "错误：帧过短（2 字节）"},
                                           BadBurst{.name = "frame_less_its_last_byte",
                                                    .bytes = QByteArray::fromHex("0110001A000101CE"),
                                                    .verdict = Verdict::ShortBurst,
                                                    .english = "error: short burst (8 bytes)",
                                                    .chinese = "错误：帧过短（8 字节）"},
                                           BadBurst{.name = "stray_text",
                                                    .bytes = QByteArray("AT\r\n"),
                                                    .verdict = Verdict::ShortBurst,
                                                    .english = "error: short burst (4 bytes)",
                                                    .chinese = "错误：帧过短（4 字节）"},
                                           BadBurst{.name = "frame_and_a_stray_byte",
                                                    .bytes = frames::bytes(frames::kLightSound1) + QByteArray(1, '\0'),
                                                    .verdict = Verdict::LongBurst,
                                                    .english = "error: long burst (10 bytes)",
                                                    .chinese = "错误：帧过长（10 字节）"},
                                           BadBurst{.name = "two_frames_at_once",
                                                    .bytes = frames::bytes(frames::kLightSound1) +
                                                             frames::bytes(frames::kAllOff),
                                                    .verdict = Verdict::LongBurst,
                                                    .english = "error: long burst (18 bytes)",
                                                    .chinese = "错误：帧过长（18 字节）"},
                                           BadBurst{.name = "checksum_off_by_one",
                                                    .bytes = QByteArray::fromHex("0110001A000101CE19"),
                                                    .verdict = Verdict::BadChecksum,
                                                    .english = "error: bad checksum (expected CE 18)",
                                                    .chinese = "错误：校验和错误（应为 CE 18）"},
                                           BadBurst{.name = "checksum_high_byte_first",
                                                    .bytes = QByteArray::fromHex("0110001A00010118CE"),
                                                    .verdict = Verdict::BadChecksum,
                                                    .english = "error: bad checksum (expected CE 18)",
                                                    .chinese = "错误：校验和错误（应为 CE 18）"},
                                           BadBurst{.name = "checksum_of_another_mode",
                                                    .bytes = QByteArray::fromHex("0110001A0001010FD8"),
                                                    .verdict = Verdict::BadChecksum,
                                                    .english = "error: bad checksum (expected CE 18)",
                                                    .chinese = "错误：校验和错误（应为 CE 18）"},
                                           BadBurst{.name = "other_device_address",
                                                    .bytes = withCrc(QByteArray::fromHex("0210001A000101")),
                                                    .verdict = Verdict::BadHeader,
                                                    .english = "error: bad header",
                                                    .chinese = "错误：帧头错误"},
                                           BadBurst{.name = "standard_register_write",
                                                    .bytes = withCrc(QByteArray::fromHex("0106001A000101")),
                                                    .verdict = Verdict::BadHeader,
                                                    .english = "error: bad header",
                                                    .chinese = "错误：帧头错误"},
                                           BadBurst{.name = "mode_six",
                                                    .bytes = withCrc(QByteArray::fromHex("0110001A000106")),
                                                    .verdict = Verdict::UnknownMode,
                                                    .english = "error: unknown mode 06",
                                                    .chinese = "错误：未知模式 06"},
                                           BadBurst{.name = "mode_ff",
                                                    .bytes = withCrc(QByteArray::fromHex("0110001A0001FF")),
                                                    .verdict = Verdict::UnknownMode,
                                                    .english = "error: unknown mode FF",
                                                    .chinese = "错误：未知模式 FF"}),
                         alarmtest::rowName);

// The state takes two of the four fields, Chinese first and then English. Whole lines are
// compared, so a change to any separator, digit or word shows up.
TEST(OutputLine, HoldsTimeBytesAndStateSeparatedByTabs)
{
    // A fixed offset in seconds, 8 * 3600 for +08:00, keeps the expected text the same whatever
    // time zone the test machine uses. The 125 milliseconds prove that the fraction is printed.
    const QDateTime at(QDate(2026, 1, 5), QTime(9, 30, 0, 125), QTimeZone(8 * 3600));
    EXPECT_EQ(
        formatLine(at, decodeBurst(frames::bytes(frames::kLightSound1))).toStdString(),
        "2026-01-05T09:30:00.125+08:00\t01 10 00 1A 00 01 01 CE 18\t模式1：发光，声音1\tmode 1: light on, sound 1");
    EXPECT_EQ(formatLine(at, decodeBurst(frames::bytes(frames::kSound2Only))).toStdString(),
              "2026-01-05T09:30:00.125+08:00\t01 10 00 1A 00 01 05 CF DB\t模式5：不发光，声音2\tmode 5: light off, "
              "sound 2");
    // A refused burst keeps the same four fields, with the error texts in place of the state. One
    // byte also checks the singular "byte", and 0a comes out as 0A, in upper case with its leading
    // zero.
    EXPECT_EQ(formatLine(at, decodeBurst(QByteArray::fromHex("0a"))).toStdString(),
              "2026-01-05T09:30:00.125+08:00\t0A\t错误：帧过短（1 字节）\terror: short burst (1 byte)");
}
