// The alarm link: the frame table, the frame choice, the one write of a frame
// to a real pseudo-terminal, the port number of a port name and the texts of
// a failed opening.

#include "common/alarm_link.h"
#include "frame_decoder.h"
#include "platform/failure/failure.h"
#include "platform/serial/serial_control.h"
#include "platform/qt/toolkit.h"

#include "support/frames.h"
#include "support/expected_boxes.h"
#include "support/write_recorder.h"
#include "support/named_rows.h"
#include "support/failure_of.h"
#include "support/wired_folder.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::ExpectedBox;
using alarmtest::seen;
using alarmtest::WriteRecorder;

using alarmtest::PrintTo;

using alarmtest::failureOf;
using alarmtest::TestServices;
using common::AlarmMode;
using platform::Failure;
using platform::fromAscii;
using platform::fromQString;
using platform::Text;
using namespace std::chrono_literals;

// A serial control whose COM1 is a real pseudo-terminal.
class OpenLine : public alarmtest::WiredFolder
{
public:
    // Runs after the WiredFolder base is complete, so the folder and its line already exist when
    // the port is opened. No Set.ini is asked for: the port name and settings are given here
    // directly.
    OpenLine() : WiredFolder({.setIni = std::nullopt})
    {
        // The control must know the test's folder before the port is opened, as COM1 is to be the
        // pseudo-terminal there and not a device of the machine.
        control.setPortFolder(folder.corePath());
        common::Open_Port::setUp(control, u"COM1", u"9600,n,8,1");
        common::Open_Port::open(control);
    }

    // A member of the derived class, so it is destroyed before the WiredFolder base: the control
    // goes first, the folder and line it uses after it.
    platform::SerialControl control;
};

// ---- The frame table ----

struct FrameCase
{
    const char *name;
    AlarmMode mode;
    std::int16_t light;
    std::int16_t sound;
    const char *text;
};

// Adds nothing to the GoogleTest base; it exists to give the table its suite name and GetParam().
// The other empty fixtures below do the same.
class FrameTable : public ::testing::TestWithParam<FrameCase>
{
};

// Follows one row through the whole link: text to table entry, light and sound to the same text,
// then that text to nine bytes read back from the terminal.
TEST_P(FrameTable, TextChoiceAndBytesOnTheLine)
{
    const FrameCase &c = GetParam();
    const common::FrameEntry *entry = common::frameEntryOf(fromAscii(c.text));
    // ASSERT and not EXPECT, because the next line dereferences the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, c.mode);
    // The lookup by text and the choice by light and sound are separate functions; this ties both
    // to the same row.
    EXPECT_EQ(common::Select_Frame(c.light, c.sound), fromAscii(c.text));

    OpenLine open;
    // Set up before the send, so that the write below falls within its watch. The bytes read from
    // the line show what arrived, the recorder shows in how many writes.
    const WriteRecorder recorder(open.line.slavePath());
    common::Send_Frame(open.control, fromAscii(c.text));
    const QByteArray onLine = open.line.readAtLeast(9);

    // Stops the test on any other size, since the checks below index bytes 6 to 8. The bytes are
    // printed in hexadecimal on failure.
    ASSERT_EQ(onLine.size(), 9) << onLine.toHex(' ').toStdString();
    // These six bytes are the same for every mode in the table; only the seventh byte and the two
    // checksum bytes after it differ.
    EXPECT_EQ(onLine.left(6), QByteArray::fromHex("0110001A0001"));
    EXPECT_EQ(static_cast<unsigned char>(onLine.at(6)), static_cast<unsigned>(c.mode));
    // Computed from the seven bytes that arrived, leaving out the two checksum bytes. For the
    // AllOff frame 01 10 00 1A 00 01 00 0F D8 the checksum is 0xD80F: 0x0F comes first, then 0xD8.
    const std::uint16_t crc = alarmsim::crc16Modbus(onLine.left(7));
    EXPECT_EQ(static_cast<unsigned char>(onLine.at(7)), crc & 0xFF) << "checksum, low byte first";
    // The cast matters where char is signed: the byte 0xD8 would otherwise compare as -40 and
    // never equal 216.
    EXPECT_EQ(static_cast<unsigned char>(onLine.at(8)), crc >> 8);
    // toHex() gives lower-case digits while the frame constants use capitals, hence toUpper().
    EXPECT_EQ(onLine.toHex().toUpper(), QByteArray(c.text));
    // Must hold before front() is called, which is undefined on an empty list.
    ASSERT_EQ(recorder.writes().size(), 1u) << "the nine bytes go out in one write";
    EXPECT_EQ(recorder.writes().front(), onLine);
}

// The six rows are all the pairs of light 0 or 1 with sound 0, 1 or 2. Names must be unique within
// the suite and made of letters, digits or underscores, as GoogleTest puts them into the test
// names.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTable,
    ::testing::Values(
        FrameCase{.name = "AllOff", .mode = AlarmMode::AllOff, .light = 0, .sound = 0, .text = frames::kAllOff},
        FrameCase{.name = "LightSound1",
                  .mode = AlarmMode::LightSound1,
                  .light = 1,
                  .sound = 1,
                  .text = frames::kLightSound1},
        FrameCase{
            .name = "LightOnly", .mode = AlarmMode::LightOnly, .light = 1, .sound = 0, .text = frames::kLightOnly},
        FrameCase{
            .name = "Sound1Only", .mode = AlarmMode::Sound1Only, .light = 0, .sound = 1, .text = frames::kSound1Only},
        FrameCase{.name = "LightSound2",
                  .mode = AlarmMode::LightSound2,
                  .light = 1,
                  .sound = 2,
                  .text = frames::kLightSound2},
        FrameCase{
            .name = "Sound2Only", .mode = AlarmMode::Sound2Only, .light = 0, .sound = 2, .text = frames::kSound2Only}),
    alarmtest::rowName);

struct PairCase
{
    const char *name;
    std::int16_t light;
    std::int16_t sound;
};

class SelectFrameOutside : public ::testing::TestWithParam<PairCase>
{
};

// Covers pairs outside light 0 to 1 and sound 0 to 2. The first four rows break one bound each
// (light above, sound above, light below, sound below), the last breaks both upper bounds.
TEST_P(SelectFrameOutside, GivesEmptyText)
{
    // No failure is raised at this point. An empty text passed on to Send_Frame does fail, with
    // SubscriptOutOfRange, as the Empty row of SendFrameTable shows.
    EXPECT_EQ(common::Select_Frame(GetParam().light, GetParam().sound), Text());
}

INSTANTIATE_TEST_SUITE_P(Pairs, SelectFrameOutside,
                         ::testing::Values(PairCase{.name = "Light2Sound0", .light = 2, .sound = 0},
                                           PairCase{.name = "Light0Sound3", .light = 0, .sound = 3},
                                           PairCase{.name = "LightMinus1Sound1", .light = -1, .sound = 1},
                                           PairCase{.name = "Light1SoundMinus1", .light = 1, .sound = -1},
                                           PairCase{.name = "Light7Sound9", .light = 7, .sound = 9}),
                         alarmtest::rowName);

// ---- Send_Frame ----

struct SendCase
{
    const char *name;
    Text text;
    const char *bytesHex; // what reaches the line, when it succeeds
    // Left out in the rows that succeed: nullopt is what failureOf is expected to give when
    // nothing fails.
    std::optional<std::int32_t> failure = std::nullopt;
};

class SendFrameTable : public ::testing::TestWithParam<SendCase>
{
};

TEST_P(SendFrameTable, WritesOneFrameOrNothing)
{
    const SendCase &c = GetParam();
    OpenLine open;
    const WriteRecorder recorder(open.line.slavePath());

    const auto failure = failureOf([&] { common::Send_Frame(open.control, c.text); });

    // One comparison covers three mistakes: a failure where none is expected, none where one is
    // expected, and a wrong number.
    EXPECT_EQ(failure, c.failure);
    // Branches on what the row expects, not on what happened, so a text that was wrongly accepted
    // is also checked for stray writes.
    if (c.failure) {
        EXPECT_TRUE(recorder.writes().empty()) << "a refused text leaves the line untouched";
        // Refusing a text must not close the port as a side effect.
        EXPECT_TRUE(open.control.portOpen());
        return;
    }
    // Turns 18 hexadecimal digits into nine bytes, so the case of the digits in the row's text
    // plays no part in the comparison.
    const QByteArray expected = QByteArray::fromHex(c.bytesHex);
    EXPECT_EQ(open.line.readAtLeast(expected.size()).toHex(' '), expected.toHex(' '));
    ASSERT_EQ(recorder.writes().size(), 1u);
    EXPECT_EQ(recorder.writes().front().toHex(' '), expected.toHex(' '));
}

// Outer blanks and lower-case digits are accepted and give the same bytes as the plain frame.
// Blanks alone fail like the empty text. In NotHexadecimal the first eight pairs are valid and
// only the last, "DX", is not; as nothing may be written, the whole text has to be converted
// before the write.
INSTANTIATE_TEST_SUITE_P(
    Texts, SendFrameTable,
    ::testing::Values(
        SendCase{.name = "Plain", .text = platform::fromAscii(frames::kAllOff), .bytesHex = frames::kAllOff},
        SendCase{.name = "OuterBlanks", .text = u"   0110001A0001000FD8  ", .bytesHex = frames::kAllOff},
        SendCase{.name = "LowerCase", .text = u"0110001a000105cfdb", .bytesHex = frames::kSound2Only},
        SendCase{.name = "LowerCaseWithBlanks", .text = u" 0110001a0001040e1b ", .bytesHex = frames::kLightSound2},
        SendCase{
            .name = "Empty", .text = Text(), .bytesHex = "", .failure = platform::failure_number::SubscriptOutOfRange},
        SendCase{.name = "BlanksOnly",
                 .text = u"     ",
                 .bytesHex = "",
                 .failure = platform::failure_number::SubscriptOutOfRange},
        SendCase{.name = "NotHexadecimal",
                 .text = u"0110001A0001000FDX",
                 .bytesHex = "",
                 .failure = platform::failure_number::TypeMismatch}),
    alarmtest::rowName);

// Checks two closed states with the same expected number: a port that was never opened, and one
// that was opened and then closed.
TEST(SendFrame, ClosedPortFailsAndWritesNothing)
{
    alarmtest::WiredFolder wired({.setIni = std::nullopt});
    platform::SerialControl control;
    control.setPortFolder(wired.folder.corePath());
    // Created before both attempts and the opening between them, so the single check at the end
    // covers the whole sequence.
    const WriteRecorder recorder(wired.line.slavePath());

    EXPECT_EQ(failureOf([&] { common::Send_Frame(control, fromAscii(frames::kAllOff)); }),
              platform::failure_number::PortNotOpen);

    common::Open_Port::setUp(control, u"COM1", u"9600,n,8,1");
    common::Open_Port::open(control);
    // Closes a port that was set up and opened, so the second failure cannot come from missing
    // settings.
    control.setPortOpen(false);
    EXPECT_EQ(failureOf([&] { common::Send_Frame(control, fromAscii(frames::kAllOff)); }),
              platform::failure_number::PortNotOpen);
    EXPECT_TRUE(recorder.writes().empty());
}

// ---- Port names ----

struct PortNameCase
{
    // A std::string, unlike the literals of the other tables, because the loop in portNameCases
    // builds names at run time and a plain pointer to such a temporary would dangle.
    std::string name;
    Text portName;
    std::optional<std::int16_t> number; // nullopt: the conversion fails
};

class PortNumberTable : public ::testing::TestWithParam<PortNameCase>
{
};

TEST_P(PortNumberTable, LastCharacterOfTheTrimmedName)
{
    const PortNameCase &c = GetParam();
    // No row expects -1, so a number that was never assigned cannot pass for a result, not even
    // for COM10, which gives 0.
    std::int16_t number = -1;
    const auto failure = failureOf([&] { number = common::portNumber(c.portName); });
    if (c.number) {
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(number, *c.number);
    } else {
        EXPECT_EQ(failure, platform::failure_number::TypeMismatch);
    }
}

std::vector<PortNameCase> portNameCases()
{
    std::vector<PortNameCase> cases;
    // Yields nine rows, COM1 to COM9, where the last character is the whole port number.
    for (std::int16_t n = 1; n <= 9; ++n)
        cases.push_back({"COM" + std::to_string(n), u"COM" + platform::number(n), n});
    cases.push_back({"BlanksAround", u"  COM3 ", 3});
    cases.push_back({"LowerCase", u"com3", 3});
    // Only the last character counts: "COM10" gives 0 and "COM12" gives 2, not 10 and 12.
    cases.push_back({"COM10GivesZero", u"COM10", 0});
    cases.push_back({"COM12GivesTwo", u"COM12", 2});
    cases.push_back({"LastCharNotDigit", u"COMX", std::nullopt});
    // A digit earlier in the name does not help: the last character is X, so the conversion fails.
    cases.push_back({"DigitNotLast", u"COM3X", std::nullopt});
    cases.push_back({"Empty", Text(), std::nullopt});
    cases.push_back({"BlanksOnly", u"   ", std::nullopt});
    // Only U+0020 is trimmed: any other space character is part of the name.
    cases.push_back({"TrailingTab", u"COM1\t", std::nullopt});
    // The tab stays in the name but does no harm at the front, as the last character is still 4.
    // At the end, as in TrailingTab, it takes the digit's place and the conversion fails.
    cases.push_back({"LeadingTabKept", u"\tCOM4", 4});
    cases.push_back({"TrailingLineFeed", u"COM2\n", std::nullopt});
    cases.push_back({"TrailingNoBreakSpace", Text(u"COM5") + u'\u00A0', std::nullopt});
    cases.push_back({"TrailingIdeographicSpace", Text(u"COM6") + u'\u3000', std::nullopt});
    return cases;
}

// ValuesIn copies the rows, so the vector may be a temporary.
INSTANTIATE_TEST_SUITE_P(Names, PortNumberTable, ::testing::ValuesIn(portNameCases()), alarmtest::rowName);

// A failure of the set-up stage is not a port failure: no "串口错误" box.
struct SetUpCase
{
    const char *name;
    Text portName;
    Text settings;
    // Not optional as in SendCase, since every row here fails.
    std::int32_t failure;
};

class OpenPortSetUpFailure : public ::testing::TestWithParam<SetUpCase>
{
};

TEST_P(OpenPortSetUpFailure, FailsWithoutABoxAndLeavesThePortClosed)
{
    const SetUpCase &c = GetParam();
    alarmtest::WiredFolder wired({.setIni = std::nullopt});
    platform::SerialControl control;
    control.setPortFolder(wired.folder.corePath());
    TestServices services;

    // Only setUp is called, never open, so the failure can come from no later stage.
    EXPECT_EQ(failureOf([&] { common::Open_Port::setUp(control, c.portName, c.settings); }), c.failure);
    EXPECT_EQ(services.count(), 0u);
    EXPECT_FALSE(control.portOpen());
}

// Each row has one bad part: the first two a port name without a final digit beside good settings,
// the last two a bad baud rate or parity beside a good name. The expected number therefore points
// to a single cause.
INSTANTIATE_TEST_SUITE_P(SetUp, OpenPortSetUpFailure,
                         ::testing::Values(SetUpCase{.name = "PortNameWithoutDigit",
                                                     .portName = u"COMX",
                                                     .settings = u"9600,n,8,1",
                                                     .failure = platform::failure_number::TypeMismatch},
                                           SetUpCase{.name = "EmptyPortName",
                                                     .portName = Text(),
                                                     .settings = u"9600,n,8,1",
                                                     .failure = platform::failure_number::TypeMismatch},
                                           SetUpCase{.name = "NegativeBaud",
                                                     .portName = u"COM1",
                                                     .settings = u"-9600,n,8,1",
                                                     .failure = platform::failure_number::InvalidPropertyValue},
                                           SetUpCase{.name = "RefusedParity",
                                                     .portName = u"COM1",
                                                     .settings = u"9600,q,8,1",
                                                     .failure = platform::failure_number::InvalidPropertyValue}),
                         alarmtest::rowName);

// ---- Report_Open_Failure ----

struct ReportCase
{
    const char *name;
    std::int32_t number;
    common::Wording wording;
    platform::Text text;
};

class ReportOpenFailureTable : public ::testing::TestWithParam<ReportCase>
{
};

TEST_P(ReportOpenFailureTable, ShowsOneSerialPortErrorBox)
{
    const ReportCase &c = GetParam();
    TestServices services;
    common::Report_Open_Failure(services, c.number, c.wording);
    // Comparing whole lists also fails when no box or a second one is shown.
    EXPECT_EQ(seen(services.shown()), std::vector<ExpectedBox>{alarmtest::boxes::portError(c.text)});
}

using common::Wording;
namespace boxes = alarmtest::boxes;

// The wording changes the text for 8002 only; 8005, 8012 and 380 are run with both wordings and
// expect the same text. Other numbers, negative ones included, go into the general text. The
// lowest 32-bit value is written as -2147483647 - 1 because 2147483648 itself does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReportOpenFailureTable,
    ::testing::Values(
        ReportCase{.name = "NoPortSetupTool",
                   .number = 8002,
                   .wording = Wording::SetupTool,
                   .text = boxes::kNoSuchPortInWindow},
        ReportCase{.name = "NoPortCommandPrograms",
                   .number = 8002,
                   .wording = Wording::CommandPrograms,
                   .text = boxes::kNoSuchPort},
        ReportCase{
            .name = "AlreadyOpenSetupTool", .number = 8005, .wording = Wording::SetupTool, .text = boxes::kPortHeld},
        ReportCase{.name = "AlreadyOpenCommandPrograms",
                   .number = 8005,
                   .wording = Wording::CommandPrograms,
                   .text = boxes::kPortHeld},
        ReportCase{
            .name = "NotOpenedSetupTool", .number = 8012, .wording = Wording::SetupTool, .text = boxes::kNotOpened},
        ReportCase{.name = "NotOpenedCommandPrograms",
                   .number = 8012,
                   .wording = Wording::CommandPrograms,
                   .text = boxes::kNotOpened},
        ReportCase{
            .name = "Other380", .number = 380, .wording = Wording::CommandPrograms, .text = boxes::otherError(380)},
        ReportCase{
            .name = "Other380SetupTool", .number = 380, .wording = Wording::SetupTool, .text = boxes::otherError(380)},
        ReportCase{
            .name = "EmptyFrameNumber", .number = 9, .wording = Wording::CommandPrograms, .text = boxes::otherError(9)},
        ReportCase{.name = "Negative",
                   .number = -2147483647 - 1,
                   .wording = Wording::CommandPrograms,
                   .text = boxes::otherError(-2147483647LL - 1)},
        ReportCase{
            .name = "NegativeSmall", .number = -5, .wording = Wording::SetupTool, .text = boxes::otherError(-5)}),
    alarmtest::rowName);

} // namespace
