// Set.ini files written on Linux end their lines in LF alone: a line read ends
// at CR, CR LF or LF; a lone LF after a header's "]" is the header's end; all
// else about the reader stays; a save writes CR LF throughout.

#include "common/pub_ini.h"
#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/text_file.h"

#include "support/box_matchers.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/scripted_boxes.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {



using alarmtest::PrintTo;

using alarmtest::ProgramFolder;
using alarmtest::ScriptedBoxes;

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// ---- Reading lines ----

struct LinesCase
{
    const char *name;
    QByteArray file;
    QStringList lines; // every readLine() until the end of the file
};

class ReadLines : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(ReadLines, EachLineEndIsConsumed)
{
    const LinesCase &c = GetParam();
    ProgramFolder folder;
    folder.writeSetIni(c.file);
    platform::TextFile file;
    file.openForReading(folder.setIni());
    QStringList lines;
    for (int i = 0; i < 20 && !file.atEnd(); ++i)
        lines << file.readLine();
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(file.atEnd());
    EXPECT_THROW(file.readLine(), platform::Failure);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ReadLines,
    ::testing::Values(
        LinesCase{.name = "LfAlone", .file = "a\nb\n", .lines = {"a", "b"}},
        LinesCase{.name = "CrLf", .file = "a\r\nb\r\n", .lines = {"a", "b"}},
        LinesCase{.name = "CrAlone", .file = "a\rb\r", .lines = {"a", "b"}},
        LinesCase{.name = "MixedInOneFile", .file = "a\nb\r\nc\rd", .lines = {"a", "b", "c", "d"}},
        LinesCase{.name = "LfThenCrAreTwoEnds", .file = "a\n\rb", .lines = {"a", "", "b"}},
        LinesCase{.name = "CrThenCrLfAreTwoEnds", .file = "a\r\r\nb", .lines = {"a", "", "b"}},
        LinesCase{.name = "BlankLinesInAnLfFile", .file = "a\n\n\nb\n", .lines = {"a", "", "", "b"}},
        LinesCase{.name = "LastLineWithoutEnd", .file = "a\nb", .lines = {"a", "b"}},
        LinesCase{.name = "OnlyAnLf", .file = "\n", .lines = {""}},
        LinesCase{.name = "DoubleByteCharacters", .file = "\xD6\xD0\n\xCE\xC4\r\n", .lines = {s("中"), s("文")}}),
    alarmtest::rowName);

// ---- The reader on such files ----

struct LfReadCase
{
    const char *name;
    QByteArray file;
    QString key;
    QString expected;
    // 'K' the key-search box, 'S' the section box; answered Abort, or
    // Ignore when `ignore` is set.
    std::string boxes;
    bool ignore = false;
};

const QByteArray kLfFile = "[System]\nCom=COM3\nBps=19200\nSound=0\nLight=1\nWorkTime=5\nShutup=quorrath\n";
const QByteArray kMixed = "[System]\r\nCom=COM2\nBps=4800\r\nSound=1\rLight=0\n";
const QByteArray kCrOnly = "[System]\rCom=COM1\rBps=9600\r";
const QByteArray kLfBlankLine = "[System]\nCom=COM1\n\nBps=9600\nSound=1\n";
const QByteArray kLfComment = "[System]\n;set by the installer\nCom=COM1\nBps=9600\n";
const QByteArray kBlanksThenLf = "[System]  \nCom=COM1\nBps=9600\n";
const QByteArray kLfLaterSection = "[System]\nCom=COM1\n[Other]\nMode=2\nBps=9600\n";

class LfRead : public ::testing::TestWithParam<LfReadCase>
{
};

TEST_P(LfRead, FindsWhatTheRulesFind)
{
    const LfReadCase &c = GetParam();
    ProgramFolder folder;
    folder.writeSetIni(c.file);
    ScriptedBoxes boxes(
        std::vector<int>(c.boxes.size(), c.ignore ? platform::box_result::Ignore : platform::box_result::Abort));
    EXPECT_EQ(common::Ini_Read(folder.setIni(), QStringLiteral("System"), c.key), c.expected);
    std::string kinds;
    for (const auto &box : boxes.shown())
        kinds += box.style == platform::box_style::AbortRetryIgnore ? 'K' : 'S';
    EXPECT_EQ(kinds, c.boxes);
}

INSTANTIATE_TEST_SUITE_P(
    LfFiles, LfRead,
    ::testing::Values(
        // Every key of a file whose lines all end in LF.
        LfReadCase{.name = "LfOnly_Com", .file = kLfFile, .key = s("Com"), .expected = s("COM3"), .boxes = ""},
        LfReadCase{.name = "LfOnly_Bps", .file = kLfFile, .key = s("Bps"), .expected = s("19200"), .boxes = ""},
        LfReadCase{.name = "LfOnly_Sound", .file = kLfFile, .key = s("Sound"), .expected = s("0"), .boxes = ""},
        LfReadCase{.name = "LfOnly_Light", .file = kLfFile, .key = s("Light"), .expected = s("1"), .boxes = ""},
        LfReadCase{.name = "LfOnly_WorkTime", .file = kLfFile, .key = s("WorkTime"), .expected = s("5"), .boxes = ""},
        LfReadCase{
            .name = "LfOnly_Shutup", .file = kLfFile, .key = s("Shutup"), .expected = s("quorrath"), .boxes = ""},
        LfReadCase{.name = "LfOnlyLastLineWithoutEnd",
                   .file = "[System]\nCom=COM1\nBps=9600",
                   .key = s("Bps"),
                   .expected = s("9600"),
                   .boxes = ""},
        // CR LF, LF and CR mixed in one file.
        LfReadCase{.name = "Mixed_Com", .file = kMixed, .key = s("Com"), .expected = s("COM2"), .boxes = ""},
        LfReadCase{.name = "Mixed_Bps", .file = kMixed, .key = s("Bps"), .expected = s("4800"), .boxes = ""},
        LfReadCase{.name = "Mixed_Sound", .file = kMixed, .key = s("Sound"), .expected = s("1"), .boxes = ""},
        LfReadCase{.name = "Mixed_Light", .file = kMixed, .key = s("Light"), .expected = s("0"), .boxes = ""},
        LfReadCase{.name = "LfHeaderThenCrLfLines",
                   .file = "[System]\nCom=COM1\r\nBps=9600\r\n",
                   .key = s("Com"),
                   .expected = s("COM1"),
                   .boxes = ""},
        // A CR alone after "]" is no LF: two characters are skipped, as before.
        LfReadCase{
            .name = "CrOnlyFirstKeyStillHidden", .file = kCrOnly, .key = s("Com"), .expected = s(""), .boxes = "K"},
        LfReadCase{.name = "CrOnlyLaterKeyFound", .file = kCrOnly, .key = s("Bps"), .expected = s("9600"), .boxes = ""},
        // A line without "=" still joins the next key's text.
        LfReadCase{.name = "LfBlankLineHidesTheNextKey",
                   .file = kLfBlankLine,
                   .key = s("Bps"),
                   .expected = s(""),
                   .boxes = "K"},
        LfReadCase{.name = "LfBlankLineKeyAfterFound",
                   .file = kLfBlankLine,
                   .key = s("Sound"),
                   .expected = s("1"),
                   .boxes = ""},
        LfReadCase{
            .name = "LfCommentHidesTheNextKey", .file = kLfComment, .key = s("Com"), .expected = s(""), .boxes = "K"},
        LfReadCase{
            .name = "LfCommentKeyAfterFound", .file = kLfComment, .key = s("Bps"), .expected = s("9600"), .boxes = ""},
        // Blanks after "]" are skipped two characters at a time, as before.
        LfReadCase{.name = "BlanksAfterHeaderHideTheFirstKey",
                   .file = kBlanksThenLf,
                   .key = s("Com"),
                   .expected = s(""),
                   .boxes = "K"},
        LfReadCase{.name = "BlanksAfterHeaderSecondKeyFound",
                   .file = kBlanksThenLf,
                   .key = s("Bps"),
                   .expected = s("9600"),
                   .boxes = ""},
        LfReadCase{.name = "OneBlankAndLfAreTheTwoSkipped",
                   .file = "[System] \nCom=COM1\n",
                   .key = s("Com"),
                   .expected = s("COM1"),
                   .boxes = ""},
        LfReadCase{.name = "LfThenCrAfterHeaderHidesTheFirstKey",
                   .file = "[System]\n\rCom=COM1\nBps=1200\n",
                   .key = s("Com"),
                   .expected = s(""),
                   .boxes = "K"},
        // A header and its LF that end the file: the key search finds nothing.
        LfReadCase{
            .name = "HeaderLfThenEndOfFile", .file = "[System]\n", .key = s("Com"), .expected = s(""), .boxes = "K"},
        LfReadCase{.name = "HeaderAtEndOfFileStillSectionBox",
                   .file = "x=1\n[System]",
                   .key = s("Com"),
                   .expected = s(""),
                   .boxes = "S"},
        // The key search goes on into later sections.
        LfReadCase{.name = "LfKeyInLaterSectionFound",
                   .file = kLfLaterSection,
                   .key = s("Bps"),
                   .expected = s("9600"),
                   .boxes = ""},
        LfReadCase{.name = "LfKeyRightAfterLaterHeaderHidden",
                   .file = kLfLaterSection,
                   .key = s("Mode"),
                   .expected = s(""),
                   .boxes = "K"},
        // The wanted key's "=" ends the file: Ignore gives the last line passed.
        LfReadCase{.name = "LfEqualsLastCharIgnore",
                   .file = "[System]\nCom=COM1\nLight=",
                   .key = s("Light"),
                   .expected = s("COM1"),
                   .boxes = "K",
                   .ignore = true}),
    alarmtest::rowName);

// ---- A save ----

struct LfWriteCase
{
    const char *name;
    QByteArray file;
    const char *key;
    const char *value;
    QByteArray expected;
};

class LfWrite : public ::testing::TestWithParam<LfWriteCase>
{
};

TEST_P(LfWrite, TurnsTheFileIntoCrLfAndTheReaderFindsTheValue)
{
    const LfWriteCase &c = GetParam();
    ProgramFolder folder;
    folder.writeSetIni(c.file);
    ScriptedBoxes boxes;
    const QString key = QString::fromLatin1(c.key);
    common::Ini_Write(folder.setIni(), QStringLiteral("System"), key, QString::fromLatin1(c.value),
                      folder.file(QStringLiteral("System.tmp")));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), c.expected);
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), c.expected);
    EXPECT_EQ(common::Ini_Read(folder.setIni(), QStringLiteral("System"), key), QString::fromLatin1(c.value));
    EXPECT_EQ(boxes.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Saves, LfWrite,
                         ::testing::Values(LfWriteCase{.name = "LfFileReplacesTheLine",
                                                       .file = "[System]\nCom=COM1\nBps=9600\nSound=1\n",
                                                       .key = "Bps",
                                                       .value = "19200",
                                                       .expected = "[System]\r\nCom=COM1\r\nBps=19200\r\nSound=1\r\n"},
                                           LfWriteCase{.name = "LfFileAddsAMissingKey",
                                                       .file = "[System]\nCom=COM1\n",
                                                       .key = "Light",
                                                       .value = "0",
                                                       .expected = "[System]\r\nCom=COM1\r\nLight=0\r\n"},
                                           LfWriteCase{.name = "MixedFile",
                                                       .file = "[System]\r\nCom=COM1\nBps=9600\rSound=1",
                                                       .key = "Com",
                                                       .value = "COM4",
                                                       .expected = "[System]\r\nCom=COM4\r\nBps=9600\r\nSound=1\r\n"},
                                           LfWriteCase{.name = "LfBlankLinesKept",
                                                       .file = "[System]\nCom=COM1\n\nBps=9600\n",
                                                       .key = "Com",
                                                       .value = "COM2",
                                                       .expected = "[System]\r\nCom=COM2\r\n\r\nBps=9600\r\n"}),
                         alarmtest::rowName);

} // namespace
