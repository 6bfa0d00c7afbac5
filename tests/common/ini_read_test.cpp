// Ini_Read on real files: what it finds, what it cannot find, the boxes it
// shows and what each answer to them leads to.

#include "common/pub_ini.h"
#include "platform/boxes/message_box.h"
#include "platform/files/text_file.h"
#include "platform/qt/toolkit.h"

#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/test_services.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

using alarmtest::ExpectedBox;
using alarmtest::seen;

using alarmtest::PrintTo;

using alarmtest::ProgramFolder;
using alarmtest::TestServices;
namespace result = platform::box_result;

constexpr int Abort = result::Abort;
constexpr int Retry = result::Retry;
constexpr int Ignore = result::Ignore;

enum class Where {
    RealFile,   // Set.ini holds `file`
    NoFile,     // nothing at the path
    Directory,  // a folder stands at the path: no one can read it, root neither
    Unreadable, // a file without read permission (not for root)
};

struct ReaderCase
{
    const char *name;
    QByteArray file;
    platform::Text key;
    std::vector<int> answers; // to the boxes, in order; then the default button
    platform::Text expected;
    // The boxes in order: 'K' the key-search box, 'S' the section box.
    std::string boxes;
    Where where = Where::RealFile;
    platform::Text program = u"Brimvale";
    // When set, the result is compared as code-page-936 bytes instead.
    QByteArray expectedBytes = {};
};

const QByteArray kShuffled =
    "[System]\r\nShutup=quorrath\r\nLight=1\r\nWorkTime=5\r\nCom=COM3\r\nSound=2\r\nBps=19200\r\n";
const QByteArray kLightEqualsAtEnd = "[System]\r\nCom=COM1\r\nLight=";
const QByteArray kBlankLineBeforeBps = "[System]\r\nCom=COM1\r\n\r\nBps=9600\r\nSound=1\r\n";
const QByteArray kLfOnly = "[System]\nCom=COM1\nBps=9600\nSound=1\n";
const QByteArray kLaterSection = "[System]\r\nCom=COM1\r\n[Other]\r\nMode=2\r\nBps=9600\r\n";

const std::vector<ReaderCase> kReaderCases = {
    // Keys in any order, all six.
    {.name = "SixKeysShuffled_Com", .file = kShuffled, .key = u"Com", .answers = {}, .expected = u"COM3", .boxes = ""},
    {.name = "SixKeysShuffled_Bps", .file = kShuffled, .key = u"Bps", .answers = {}, .expected = u"19200", .boxes = ""},
    {.name = "SixKeysShuffled_Sound", .file = kShuffled, .key = u"Sound", .answers = {}, .expected = u"2", .boxes = ""},
    {.name = "SixKeysShuffled_Light", .file = kShuffled, .key = u"Light", .answers = {}, .expected = u"1", .boxes = ""},
    {.name = "SixKeysShuffled_WorkTime",
     .file = kShuffled,
     .key = u"WorkTime",
     .answers = {},
     .expected = u"5",
     .boxes = ""},
    {.name = "SixKeysShuffled_Shutup",
     .file = kShuffled,
     .key = u"Shutup",
     .answers = {},
     .expected = u"quorrath",
     .boxes = ""},
    // Letter case of names does not matter; the value keeps its own.
    {.name = "CapitalHeaderAndKey",
     .file = "[SYSTEM]\r\nCOM=CoM3\r\nbPS=9600\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"CoM3",
     .boxes = ""},
    {.name = "CapitalKeyLaterLine",
     .file = "[SYSTEM]\r\nCOM=CoM3\r\nbPS=9600\r\n",
     .key = u"Bps",
     .answers = {},
     .expected = u"9600",
     .boxes = ""},
    // Blanks are significant.
    {.name = "BlankAfterEqualsKept",
     .file = "[System]\r\nCom= COM1 \r\n",
     .key = u"Com",
     .answers = {},
     .expected = u" COM1 ",
     .boxes = ""},
    {.name = "BlankBeforeEqualsNotFound",
     .file = "[System]\r\nCom =COM1\r\nBps=9600\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"",
     .boxes = "K"},
    {.name = "BlankBeforeEqualsNextKeyFound",
     .file = "[System]\r\nCom =COM1\r\nBps=9600\r\n",
     .key = u"Bps",
     .answers = {},
     .expected = u"9600",
     .boxes = ""},
    {.name = "ValueContainingEquals",
     .file = "[System]\r\nShutup=a=b = c\r\n",
     .key = u"Shutup",
     .answers = {},
     .expected = u"a=b = c",
     .boxes = ""},
    {.name = "EmptyValueNoBox",
     .file = "[System]\r\nSound=\r\nLight=1\r\n",
     .key = u"Sound",
     .answers = {},
     .expected = u"",
     .boxes = ""},
    {.name = "EmptyValueOnLastLine",
     .file = "[System]\r\nCom=COM1\r\nSound=\r\n",
     .key = u"Sound",
     .answers = {},
     .expected = u"",
     .boxes = ""},
    {.name = "LastLineWithoutLineEnd",
     .file = "[System]\r\nCom=COM1\r\nLight=1",
     .key = u"Light",
     .answers = {},
     .expected = u"1",
     .boxes = ""},
    // The wanted key's "=" is the file's last character: its value line
    // cannot be read.
    {.name = "EqualsLastCharAbort",
     .file = kLightEqualsAtEnd,
     .key = u"Light",
     .answers = {Abort},
     .expected = u"",
     .boxes = "K"},
    {.name = "EqualsLastCharRetryShowsAgain",
     .file = kLightEqualsAtEnd,
     .key = u"Light",
     .answers = {Retry, Retry, Abort},
     .expected = u"",
     .boxes = "KKK"},
    {.name = "EqualsLastCharIgnoreGivesLastPassedLine",
     .file = kLightEqualsAtEnd,
     .key = u"Light",
     .answers = {Ignore},
     .expected = u"COM1",
     .boxes = "K"},
    {.name = "EqualsLastCharRetryThenIgnore",
     .file = kLightEqualsAtEnd,
     .key = u"Light",
     .answers = {Retry, Ignore},
     .expected = u"COM1",
     .boxes = "KK"},
    {.name = "EqualsLastCharIgnoreNothingPassed",
     .file = "[System]\r\nLight=",
     .key = u"Light",
     .answers = {Ignore},
     .expected = u"",
     .boxes = "K"},
    {.name = "KeyAtEndWithoutEqualsIgnore",
     .file = "[System]\r\nCom=COM1\r\nBps",
     .key = u"Bps",
     .answers = {Ignore},
     .expected = u"COM1",
     .boxes = "K"},
    // A key passed over ends the file with its "=": Ignore cannot get past it.
    {.name = "PassedKeyEqualsLastCharIgnoreShowsAgain",
     .file = kLightEqualsAtEnd,
     .key = u"Bps",
     .answers = {Ignore, Abort},
     .expected = u"",
     .boxes = "KK"},
    // A line without "=" joins the next key's text.
    {"BlankLineBeforeKeyHidesIt", kBlankLineBeforeBps, u"Bps", {}, u"", "K"},
    {"BlankLineBeforeKeyNextFound", kBlankLineBeforeBps, u"Sound", {}, u"1", ""},
    {"BlankLineBeforeKeyEarlierFound", kBlankLineBeforeBps, u"Com", {}, u"COM1", ""},
    {"BlanksAfterHeaderHideFirstKey", "[System]  \r\nCom=COM1\r\nBps=9600\r\n", u"Com", {}, u"", "K"},
    {"BlanksAfterHeaderSecondKeyFound", "[System]  \r\nCom=COM1\r\nBps=9600\r\n", u"Bps", {}, u"9600", ""},
    // A lone LF ends a header and a line (more in line_end_test.cpp).
    {"LfHeaderFirstKeyFound", "[System]\nCom=COM1\r\nBps=9600\r\n", u"Com", {}, u"COM1", ""},
    {"LfHeaderSecondKeyFound", "[System]\nCom=COM1\r\nBps=9600\r\n", u"Bps", {}, u"9600", ""},
    {"LfOnlyFileFirstKey", kLfOnly, u"Com", {}, u"COM1", ""},
    {"LfOnlyFileLaterKey", kLfOnly, u"Sound", {}, u"1", ""},
    // The key search runs on past later headers.
    {"KeyInLaterSectionFound", kLaterSection, u"Bps", {}, u"9600", ""},
    {"KeyRightAfterLaterHeaderNotFound", kLaterSection, u"Mode", {}, u"", "K"},
    {"OtherSectionBefore", "[Other]\r\nBps=1200\r\n[System]\r\nBps=9600\r\n", u"Bps", {}, u"9600", ""},
    {"HeaderInsideALine", "Note=x[System]\r\nCom=COM9\r\n", u"Com", {}, u"COM9", ""},
    {"DuplicateKeyFirstWins", "[System]\r\nBps=9600\r\nCom=COM1\r\nbps=1200\r\n", u"Bps", {}, u"9600", ""},
    // A missing key shows the key-search box until Abort.
    {"MissingKeyRetryShowsAgain", "[System]\r\nCom=COM1\r\n", u"Bps", {Retry, Retry, Abort}, u"", "KKK"},
    {"MissingKeyIgnoreShowsAgain", "[System]\r\nCom=COM1\r\n", u"Bps", {Ignore, Ignore, Abort}, u"", "KKK"},
    {"NoSectionKeyBox", "[Other]\r\nCom=COM1\r\n", u"Com", {Abort}, u"", "K"},
    {"NoSectionRetryIgnoreAbort", "[Other]\r\nCom=COM1\r\n", u"Com", {Retry, Ignore, Abort}, u"", "KKK"},
    {"EmptyFileKeyBox", "", u"Com", {}, u"", "K"},
    // A matching header without its two line-end characters: the section box,
    // titled with the program's name, and no retry.
    {.name = "HeaderEndsFile",
     .file = "[System]",
     .key = u"Com",
     .answers = {Retry},
     .expected = u"",
     .boxes = "S",
     .where = Where::RealFile,
     .program = u"Quorrath"},
    {.name = "HeaderFollowedByOneChar",
     .file = "[System]\r",
     .key = u"Com",
     .answers = {},
     .expected = u"",
     .boxes = "S",
     .where = Where::RealFile,
     .program = u"Tessaly"},
    {.name = "UnclosedHeaderAtEnd", .file = "[System", .key = u"Com", .answers = {}, .expected = u"", .boxes = "S"},
    // A file that cannot be opened.
    {.name = "NoFileSectionBox",
     .file = "",
     .key = u"Com",
     .answers = {},
     .expected = u"",
     .boxes = "S",
     .where = Where::NoFile,
     .program = u"Quorrath"},
    {.name = "DirectorySectionBox",
     .file = "",
     .key = u"Com",
     .answers = {},
     .expected = u"",
     .boxes = "S",
     .where = Where::Directory},
    {.name = "UnreadableSectionBox",
     .file = "[System]\r\nCom=COM1\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"",
     .boxes = "S",
     .where = Where::Unreadable},
    // Code page 936: a double-byte character is one character; its trail byte
    // (0x5B "[", 0x5D "]") neither opens nor closes a section candidate.
    {.name = "TrailByte5BBeforeSection",
     .file = "\x81\x5B"
             "System]\r\nCom=WRONG\r\n[System]\r\nCom=COM1\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"COM1",
     .boxes = ""},
    {.name = "TrailByte5DBeforeSection",
     .file = "[\x81\x5D"
             "[System]\r\nCom=WRONG\r\n[System]\r\nCom=COM1\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"COM1",
     .boxes = ""},
    {.name = "GbkValue",
     // 报警器 in code page 936, as bytes: the table is built before the
     // test main installs the toolkit's tables.
     .file = "[System]\r\nShutup=\xB1\xA8\xBE\xAF\xC6\xF7\r\nCom=COM1\r\n",
     .key = u"Shutup",
     .answers = {},
     .expected = u"报警器",
     .boxes = ""},
    {.name = "GbkValueWithTrail5B",
     .file = "[System]\r\nShutup=\x95\x5B\xB0\x5D\r\nBps=9600\r\n",
     .key = u"Shutup",
     .answers = {},
     .expected = u"昜癩",
     .boxes = ""},
    {.name = "GbkValueKeyAfterIt",
     .file = "[System]\r\nShutup=\x95\x5B\xB0\x5D\r\nBps=9600\r\n",
     .key = u"Bps",
     .answers = {},
     .expected = u"9600",
     .boxes = ""},
    {.name = "InvalidBytesSurvive",
     .file = "[System]\r\nShutup=\xFF\x81 x\xA1\x7F"
             "a\x80\r\nCom=COM1\r\n",
     .key = u"Shutup",
     .answers = {},
     .expected = u"",
     .boxes = "",
     .where = Where::RealFile,
     .program = u"Brimvale",
     .expectedBytes = "\xFF\x81 x\xA1\x7F"
                      "a\x80"},
    // A user-defined character (GBK 0xAA 0xA1, which the C library's table
    // lacks) right after "]" is one of the two characters skipped as the
    // header's end: the CR is the other, and the first key is found.
    {.name = "UserDefinedCharacterAfterHeader",
     .file = "[System]\xAA\xA1\rCom=COM1\r\nBps=9600\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"COM1",
     .boxes = ""},
    // Its trail byte may be "]" itself: still one character of the name.
    {.name = "UserDefinedCharacterWithTrail5DInSection",
     .file = "[Sys\xA1\x5D]\r\nCom=WRONG\r\n[System]\r\nCom=COM1\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"COM1",
     .boxes = ""},
    {.name = "InvalidBytesKeyAfterThem",
     .file = "[System]\r\nShutup=\xFF\x81 x\xA1\x7F"
             "a\x80\r\nCom=COM1\r\n",
     .key = u"Com",
     .answers = {},
     .expected = u"COM1",
     .boxes = ""},
};

class IniReadTable : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(IniReadTable, ReadsOrReports)
{
    const ReaderCase &c = GetParam();
    ProgramFolder folder;
    switch (c.where) {
    case Where::RealFile:
        folder.writeSetIni(c.file);
        break;
    case Where::NoFile:
        break;
    case Where::Directory:
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Set.ini")));
        break;
    case Where::Unreadable:
        if (::geteuid() == 0)
            GTEST_SKIP() << "root reads every file; the directory row covers an unopenable path";
        folder.writeSetIni(c.file);
        ASSERT_TRUE(QFile::setPermissions(folder.setIni(), QFileDevice::Permissions()));
        break;
    }

    TestServices services(c.answers);
    services.setProgramName(c.program);
    const platform::Text value = common::Ini_Read(services, folder.coreSetIni(), u"System", c.key);

    if (c.expectedBytes.isEmpty())
        EXPECT_EQ(value, c.expected);
    else
        EXPECT_EQ(QByteArray::fromStdString(platform::encodeCp936(value)).toHex(' '), c.expectedBytes.toHex(' '));

    std::vector<ExpectedBox> expectedBoxes;
    for (const char b : c.boxes)
        expectedBoxes.push_back(b == 'S' ? alarmtest::boxes::sectionMissing(c.program)
                                         : alarmtest::boxes::keyMissing());
    EXPECT_EQ(seen(services.shown()), expectedBoxes);
}

INSTANTIATE_TEST_SUITE_P(Reader, IniReadTable, ::testing::ValuesIn(kReaderCases), alarmtest::rowName);

// Each call opens and closes the file: the next call sees what is there now,
// and a file left behind by a read can be replaced at once.
TEST(IniRead, EveryCallReadsTheFileAnew)
{
    ProgramFolder folder;
    TestServices services;
    folder.writeSetIni("[System]\r\nBps=9600\r\n");
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", u"Bps"), u"9600");
    folder.writeSetIni("[System]\r\nBps=1200\r\n");
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", u"Bps"), u"1200");
    EXPECT_EQ(services.count(), 0u);
}

} // namespace
