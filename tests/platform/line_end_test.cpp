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
    ::testing::Values(LinesCase{"LfAlone", "a\nb\n", {"a", "b"}}, LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      LinesCase{"CrAlone", "a\rb\r", {"a", "b"}},
                      LinesCase{"MixedInOneFile", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
                      LinesCase{"LfThenCrAreTwoEnds", "a\n\rb", {"a", "", "b"}},
                      LinesCase{"CrThenCrLfAreTwoEnds", "a\r\r\nb", {"a", "", "b"}},
                      LinesCase{"BlankLinesInAnLfFile", "a\n\n\nb\n", {"a", "", "", "b"}},
                      LinesCase{"LastLineWithoutEnd", "a\nb", {"a", "b"}}, LinesCase{"OnlyAnLf", "\n", {""}},
                      LinesCase{"DoubleByteCharacters", "\xD6\xD0\n\xCE\xC4\r\n", {s("中"), s("文")}}),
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
        LfReadCase{"LfOnly_Com", kLfFile, s("Com"), s("COM3"), ""},
        LfReadCase{"LfOnly_Bps", kLfFile, s("Bps"), s("19200"), ""},
        LfReadCase{"LfOnly_Sound", kLfFile, s("Sound"), s("0"), ""},
        LfReadCase{"LfOnly_Light", kLfFile, s("Light"), s("1"), ""},
        LfReadCase{"LfOnly_WorkTime", kLfFile, s("WorkTime"), s("5"), ""},
        LfReadCase{"LfOnly_Shutup", kLfFile, s("Shutup"), s("quorrath"), ""},
        LfReadCase{"LfOnlyLastLineWithoutEnd", "[System]\nCom=COM1\nBps=9600", s("Bps"), s("9600"), ""},
        // CR LF, LF and CR mixed in one file.
        LfReadCase{"Mixed_Com", kMixed, s("Com"), s("COM2"), ""},
        LfReadCase{"Mixed_Bps", kMixed, s("Bps"), s("4800"), ""},
        LfReadCase{"Mixed_Sound", kMixed, s("Sound"), s("1"), ""},
        LfReadCase{"Mixed_Light", kMixed, s("Light"), s("0"), ""},
        LfReadCase{"LfHeaderThenCrLfLines", "[System]\nCom=COM1\r\nBps=9600\r\n", s("Com"), s("COM1"), ""},
        // A CR alone after "]" is no LF: two characters are skipped, as before.
        LfReadCase{"CrOnlyFirstKeyStillHidden", kCrOnly, s("Com"), s(""), "K"},
        LfReadCase{"CrOnlyLaterKeyFound", kCrOnly, s("Bps"), s("9600"), ""},
        // A line without "=" still joins the next key's text.
        LfReadCase{"LfBlankLineHidesTheNextKey", kLfBlankLine, s("Bps"), s(""), "K"},
        LfReadCase{"LfBlankLineKeyAfterFound", kLfBlankLine, s("Sound"), s("1"), ""},
        LfReadCase{"LfCommentHidesTheNextKey", kLfComment, s("Com"), s(""), "K"},
        LfReadCase{"LfCommentKeyAfterFound", kLfComment, s("Bps"), s("9600"), ""},
        // Blanks after "]" are skipped two characters at a time, as before.
        LfReadCase{"BlanksAfterHeaderHideTheFirstKey", kBlanksThenLf, s("Com"), s(""), "K"},
        LfReadCase{"BlanksAfterHeaderSecondKeyFound", kBlanksThenLf, s("Bps"), s("9600"), ""},
        LfReadCase{"OneBlankAndLfAreTheTwoSkipped", "[System] \nCom=COM1\n", s("Com"), s("COM1"), ""},
        LfReadCase{"LfThenCrAfterHeaderHidesTheFirstKey", "[System]\n\rCom=COM1\nBps=1200\n", s("Com"), s(""), "K"},
        // A header and its LF that end the file: the key search finds nothing.
        LfReadCase{"HeaderLfThenEndOfFile", "[System]\n", s("Com"), s(""), "K"},
        LfReadCase{"HeaderAtEndOfFileStillSectionBox", "x=1\n[System]", s("Com"), s(""), "S"},
        // The key search goes on into later sections.
        LfReadCase{"LfKeyInLaterSectionFound", kLfLaterSection, s("Bps"), s("9600"), ""},
        LfReadCase{"LfKeyRightAfterLaterHeaderHidden", kLfLaterSection, s("Mode"), s(""), "K"},
        // The wanted key's "=" ends the file: Ignore gives the last line passed.
        LfReadCase{"LfEqualsLastCharIgnore", "[System]\nCom=COM1\nLight=", s("Light"), s("COM1"), "K", true}),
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
                         ::testing::Values(LfWriteCase{"LfFileReplacesTheLine",
                                                       "[System]\nCom=COM1\nBps=9600\nSound=1\n", "Bps", "19200",
                                                       "[System]\r\nCom=COM1\r\nBps=19200\r\nSound=1\r\n"},
                                           LfWriteCase{"LfFileAddsAMissingKey", "[System]\nCom=COM1\n", "Light", "0",
                                                       "[System]\r\nCom=COM1\r\nLight=0\r\n"},
                                           LfWriteCase{"MixedFile", "[System]\r\nCom=COM1\nBps=9600\rSound=1", "Com",
                                                       "COM4", "[System]\r\nCom=COM4\r\nBps=9600\r\nSound=1\r\n"},
                                           LfWriteCase{"LfBlankLinesKept", "[System]\nCom=COM1\n\nBps=9600\n", "Com",
                                                       "COM2", "[System]\r\nCom=COM2\r\n\r\nBps=9600\r\n"}),
                         alarmtest::rowName);

} // namespace
