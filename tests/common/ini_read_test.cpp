// Ini_Read on real files: what it finds, what it cannot find, the boxes it
// shows and what each answer to them leads to.

#include "common/pub_ini.h"
#include "platform/boxes/message_box.h"
#include "platform/process/process.h"
#include "platform/files/text_file.h"
#include "platform/qt/toolkit.h"

#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/scripted_boxes.h"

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
using alarmtest::ScriptedBoxes;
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
    QString key;
    std::vector<int> answers; // to the boxes, in order; then the default button
    QString expected;
    // The boxes in order: 'K' the key-search box, 'S' the section box.
    std::string boxes;
    Where where = Where::RealFile;
    QString program = QStringLiteral("Brimvale");
    // When set, the result is compared as code-page-936 bytes instead.
    QByteArray expectedBytes = {};
};

const QByteArray kShuffled =
    "[System]\r\nShutup=quorrath\r\nLight=1\r\nWorkTime=5\r\nCom=COM3\r\nSound=2\r\nBps=19200\r\n";
const QByteArray kLightEqualsAtEnd = "[System]\r\nCom=COM1\r\nLight=";
const QByteArray kBlankLineBeforeBps = "[System]\r\nCom=COM1\r\n\r\nBps=9600\r\nSound=1\r\n";
const QByteArray kLfOnly = "[System]\nCom=COM1\nBps=9600\nSound=1\n";
const QByteArray kLaterSection = "[System]\r\nCom=COM1\r\n[Other]\r\nMode=2\r\nBps=9600\r\n";

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

const std::vector<ReaderCase> kReaderCases = {
    // Keys in any order, all six.
    {.name = "SixKeysShuffled_Com",
     .file = kShuffled,
     .key = s("Com"),
     .answers = {},
     .expected = s("COM3"),
     .boxes = ""},
    {.name = "SixKeysShuffled_Bps",
     .file = kShuffled,
     .key = s("Bps"),
     .answers = {},
     .expected = s("19200"),
     .boxes = ""},
    {.name = "SixKeysShuffled_Sound",
     .file = kShuffled,
     .key = s("Sound"),
     .answers = {},
     .expected = s("2"),
     .boxes = ""},
    {.name = "SixKeysShuffled_Light",
     .file = kShuffled,
     .key = s("Light"),
     .answers = {},
     .expected = s("1"),
     .boxes = ""},
    {.name = "SixKeysShuffled_WorkTime",
     .file = kShuffled,
     .key = s("WorkTime"),
     .answers = {},
     .expected = s("5"),
     .boxes = ""},
    {.name = "SixKeysShuffled_Shutup",
     .file = kShuffled,
     .key = s("Shutup"),
     .answers = {},
     .expected = s("quorrath"),
     .boxes = ""},
    // Letter case of names does not matter; the value keeps its own.
    {.name = "CapitalHeaderAndKey",
     .file = "[SYSTEM]\r\nCOM=CoM3\r\nbPS=9600\r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s("CoM3"),
     .boxes = ""},
    {.name = "CapitalKeyLaterLine",
     .file = "[SYSTEM]\r\nCOM=CoM3\r\nbPS=9600\r\n",
     .key = s("Bps"),
     .answers = {},
     .expected = s("9600"),
     .boxes = ""},
    // Blanks are significant.
    {.name = "BlankAfterEqualsKept",
     .file = "[System]\r\nCom= COM1 \r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s(" COM1 "),
     .boxes = ""},
    {.name = "BlankBeforeEqualsNotFound",
     .file = "[System]\r\nCom =COM1\r\nBps=9600\r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s(""),
     .boxes = "K"},
    {.name = "BlankBeforeEqualsNextKeyFound",
     .file = "[System]\r\nCom =COM1\r\nBps=9600\r\n",
     .key = s("Bps"),
     .answers = {},
     .expected = s("9600"),
     .boxes = ""},
    {.name = "ValueContainingEquals",
     .file = "[System]\r\nShutup=a=b = c\r\n",
     .key = s("Shutup"),
     .answers = {},
     .expected = s("a=b = c"),
     .boxes = ""},
    {.name = "EmptyValueNoBox",
     .file = "[System]\r\nSound=\r\nLight=1\r\n",
     .key = s("Sound"),
     .answers = {},
     .expected = s(""),
     .boxes = ""},
    {.name = "EmptyValueOnLastLine",
     .file = "[System]\r\nCom=COM1\r\nSound=\r\n",
     .key = s("Sound"),
     .answers = {},
     .expected = s(""),
     .boxes = ""},
    {.name = "LastLineWithoutLineEnd",
     .file = "[System]\r\nCom=COM1\r\nLight=1",
     .key = s("Light"),
     .answers = {},
     .expected = s("1"),
     .boxes = ""},
    // The wanted key's "=" is the file's last character: its value line
    // cannot be read.
    {.name = "EqualsLastCharAbort",
     .file = kLightEqualsAtEnd,
     .key = s("Light"),
     .answers = {Abort},
     .expected = s(""),
     .boxes = "K"},
    {.name = "EqualsLastCharRetryShowsAgain",
     .file = kLightEqualsAtEnd,
     .key = s("Light"),
     .answers = {Retry, Retry, Abort},
     .expected = s(""),
     .boxes = "KKK"},
    {.name = "EqualsLastCharIgnoreGivesLastPassedLine",
     .file = kLightEqualsAtEnd,
     .key = s("Light"),
     .answers = {Ignore},
     .expected = s("COM1"),
     .boxes = "K"},
    {.name = "EqualsLastCharRetryThenIgnore",
     .file = kLightEqualsAtEnd,
     .key = s("Light"),
     .answers = {Retry, Ignore},
     .expected = s("COM1"),
     .boxes = "KK"},
    {.name = "EqualsLastCharIgnoreNothingPassed",
     .file = "[System]\r\nLight=",
     .key = s("Light"),
     .answers = {Ignore},
     .expected = s(""),
     .boxes = "K"},
    {.name = "KeyAtEndWithoutEqualsIgnore",
     .file = "[System]\r\nCom=COM1\r\nBps",
     .key = s("Bps"),
     .answers = {Ignore},
     .expected = s("COM1"),
     .boxes = "K"},
    // A key passed over ends the file with its "=": Ignore cannot get past it.
    {.name = "PassedKeyEqualsLastCharIgnoreShowsAgain",
     .file = kLightEqualsAtEnd,
     .key = s("Bps"),
     .answers = {Ignore, Abort},
     .expected = s(""),
     .boxes = "KK"},
    // A line without "=" joins the next key's text.
    {"BlankLineBeforeKeyHidesIt", kBlankLineBeforeBps, s("Bps"), {}, s(""), "K"},
    {"BlankLineBeforeKeyNextFound", kBlankLineBeforeBps, s("Sound"), {}, s("1"), ""},
    {"BlankLineBeforeKeyEarlierFound", kBlankLineBeforeBps, s("Com"), {}, s("COM1"), ""},
    {"BlanksAfterHeaderHideFirstKey", "[System]  \r\nCom=COM1\r\nBps=9600\r\n", s("Com"), {}, s(""), "K"},
    {"BlanksAfterHeaderSecondKeyFound", "[System]  \r\nCom=COM1\r\nBps=9600\r\n", s("Bps"), {}, s("9600"), ""},
    // A lone LF ends a header and a line (more in line_end_test.cpp).
    {"LfHeaderFirstKeyFound", "[System]\nCom=COM1\r\nBps=9600\r\n", s("Com"), {}, s("COM1"), ""},
    {"LfHeaderSecondKeyFound", "[System]\nCom=COM1\r\nBps=9600\r\n", s("Bps"), {}, s("9600"), ""},
    {"LfOnlyFileFirstKey", kLfOnly, s("Com"), {}, s("COM1"), ""},
    {"LfOnlyFileLaterKey", kLfOnly, s("Sound"), {}, s("1"), ""},
    // The key search runs on past later headers.
    {"KeyInLaterSectionFound", kLaterSection, s("Bps"), {}, s("9600"), ""},
    {"KeyRightAfterLaterHeaderNotFound", kLaterSection, s("Mode"), {}, s(""), "K"},
    {"OtherSectionBefore", "[Other]\r\nBps=1200\r\n[System]\r\nBps=9600\r\n", s("Bps"), {}, s("9600"), ""},
    {"HeaderInsideALine", "Note=x[System]\r\nCom=COM9\r\n", s("Com"), {}, s("COM9"), ""},
    {"DuplicateKeyFirstWins", "[System]\r\nBps=9600\r\nCom=COM1\r\nbps=1200\r\n", s("Bps"), {}, s("9600"), ""},
    // A missing key shows the key-search box until Abort.
    {"MissingKeyRetryShowsAgain", "[System]\r\nCom=COM1\r\n", s("Bps"), {Retry, Retry, Abort}, s(""), "KKK"},
    {"MissingKeyIgnoreShowsAgain", "[System]\r\nCom=COM1\r\n", s("Bps"), {Ignore, Ignore, Abort}, s(""), "KKK"},
    {"NoSectionKeyBox", "[Other]\r\nCom=COM1\r\n", s("Com"), {Abort}, s(""), "K"},
    {"NoSectionRetryIgnoreAbort", "[Other]\r\nCom=COM1\r\n", s("Com"), {Retry, Ignore, Abort}, s(""), "KKK"},
    {"EmptyFileKeyBox", "", s("Com"), {}, s(""), "K"},
    // A matching header without its two line-end characters: the section box,
    // titled with the program's name, and no retry.
    {.name = "HeaderEndsFile",
     .file = "[System]",
     .key = s("Com"),
     .answers = {Retry},
     .expected = s(""),
     .boxes = "S",
     .where = Where::RealFile,
     .program = s("Quorrath")},
    {.name = "HeaderFollowedByOneChar",
     .file = "[System]\r",
     .key = s("Com"),
     .answers = {},
     .expected = s(""),
     .boxes = "S",
     .where = Where::RealFile,
     .program = s("Tessaly")},
    {.name = "UnclosedHeaderAtEnd", .file = "[System", .key = s("Com"), .answers = {}, .expected = s(""), .boxes = "S"},
    // A file that cannot be opened.
    {.name = "NoFileSectionBox",
     .file = "",
     .key = s("Com"),
     .answers = {},
     .expected = s(""),
     .boxes = "S",
     .where = Where::NoFile,
     .program = s("Quorrath")},
    {.name = "DirectorySectionBox",
     .file = "",
     .key = s("Com"),
     .answers = {},
     .expected = s(""),
     .boxes = "S",
     .where = Where::Directory},
    {.name = "UnreadableSectionBox",
     .file = "[System]\r\nCom=COM1\r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s(""),
     .boxes = "S",
     .where = Where::Unreadable},
    // Code page 936: a double-byte character is one character; its trail byte
    // (0x5B "[", 0x5D "]") neither opens nor closes a section candidate.
    {.name = "TrailByte5BBeforeSection",
     .file = "\x81\x5B"
             "System]\r\nCom=WRONG\r\n[System]\r\nCom=COM1\r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s("COM1"),
     .boxes = ""},
    {.name = "TrailByte5DBeforeSection",
     .file = "[\x81\x5D"
             "[System]\r\nCom=WRONG\r\n[System]\r\nCom=COM1\r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s("COM1"),
     .boxes = ""},
    {.name = "GbkValue",
     // 报警器 in code page 936, as bytes: the table is built before the
     // test main installs the toolkit's tables.
     .file = "[System]\r\nShutup=\xB1\xA8\xBE\xAF\xC6\xF7\r\nCom=COM1\r\n",
     .key = s("Shutup"),
     .answers = {},
     .expected = s("报警器"),
     .boxes = ""},
    {.name = "GbkValueWithTrail5B",
     .file = "[System]\r\nShutup=\x95\x5B\xB0\x5D\r\nBps=9600\r\n",
     .key = s("Shutup"),
     .answers = {},
     .expected = s("昜癩"),
     .boxes = ""},
    {.name = "GbkValueKeyAfterIt",
     .file = "[System]\r\nShutup=\x95\x5B\xB0\x5D\r\nBps=9600\r\n",
     .key = s("Bps"),
     .answers = {},
     .expected = s("9600"),
     .boxes = ""},
    {.name = "InvalidBytesSurvive",
     .file = "[System]\r\nShutup=\xFF\x81 x\xA1\x7F"
             "a\x80\r\nCom=COM1\r\n",
     .key = s("Shutup"),
     .answers = {},
     .expected = s(""),
     .boxes = "",
     .where = Where::RealFile,
     .program = s("Brimvale"),
     .expectedBytes = "\xFF\x81 x\xA1\x7F"
                      "a\x80"},
    {.name = "InvalidBytesKeyAfterThem",
     .file = "[System]\r\nShutup=\xFF\x81 x\xA1\x7F"
             "a\x80\r\nCom=COM1\r\n",
     .key = s("Com"),
     .answers = {},
     .expected = s("COM1"),
     .boxes = ""},
};

class IniReadTable : public ::testing::TestWithParam<ReaderCase>
{
protected:
    void SetUp() override { m_savedName = platform::programName(); }
    void TearDown() override { platform::setProgramName(m_savedName); }

private:
    platform::Text m_savedName;
};

TEST_P(IniReadTable, ReadsOrReports)
{
    const ReaderCase &c = GetParam();
    ProgramFolder folder;
    platform::setProgramName(platform::fromQString(c.program));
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

    ScriptedBoxes boxes(c.answers);
    const QString value = platform::toQString(
        common::Ini_Read(folder.coreSetIni(), u"System", platform::fromQString(c.key)));

    if (c.expectedBytes.isEmpty())
        EXPECT_EQ(value, c.expected);
    else
        EXPECT_EQ(platform::toQByteArray(platform::encodeCp936(platform::fromQString(value))).toHex(' '),
                  c.expectedBytes.toHex(' '));

    std::vector<ExpectedBox> expectedBoxes;
    for (const char b : c.boxes)
        expectedBoxes.push_back(b == 'S' ? alarmtest::boxes::sectionMissing(platform::fromQString(c.program))
                                         : alarmtest::boxes::keyMissing());
    EXPECT_EQ(seen(boxes.shown()), expectedBoxes);
}

INSTANTIATE_TEST_SUITE_P(Reader, IniReadTable, ::testing::ValuesIn(kReaderCases),
                         alarmtest::rowName);

// Each call opens and closes the file: the next call sees what is there now,
// and a file left behind by a read can be replaced at once.
TEST(IniRead, EveryCallReadsTheFileAnew)
{
    ProgramFolder folder;
    ScriptedBoxes boxes;
    folder.writeSetIni("[System]\r\nBps=9600\r\n");
    EXPECT_EQ(common::Ini_Read(folder.coreSetIni(), u"System", u"Bps"), u"9600");
    folder.writeSetIni("[System]\r\nBps=1200\r\n");
    EXPECT_EQ(common::Ini_Read(folder.coreSetIni(), u"System", u"Bps"), u"1200");
    EXPECT_EQ(boxes.count(), 0u);
}

} // namespace
