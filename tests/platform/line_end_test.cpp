// Set.ini files written on Linux end their lines in LF alone: a line read ends
// at CR, CR LF or LF; a lone LF after a header's "]" is the header's end; all
// else about the reader stays; a save writes CR LF throughout.

#include "common/pub_ini.h"
#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/files/text_file.h"
#include "platform/qt/toolkit.h"

#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using alarmtest::PrintTo;

using alarmtest::ProgramFolder;
using alarmtest::TestServices;

// ---- Reading lines ----

struct LinesCase
{
    const char *name;
    // The bytes as they lie on disk, in code page 936: the row with 中 holds D6 D0, not its UTF-8
    // form. A literal turned into a QByteArray ends at its first NUL, so a row written this way
    // can't hold one.
    QByteArray file;
    std::vector<platform::Text> lines; // every readLine() until the end of the file
};

// An empty fixture: it only ties the row type to the suite, and every test makes its own folder
// and reader.
class ReadLines : public ::testing::TestWithParam<LinesCase>
{
};

// Each row goes through a real file on disk, so opening and decoding are tested along with the
// splitting into lines.
TEST_P(ReadLines, EachLineEndIsConsumed)
{
    const LinesCase &c = GetParam();
    ProgramFolder folder;
    folder.writeSetIni(c.file);
    platform::TextFile file;
    file.openForReading(folder.coreSetIni());
    std::vector<platform::Text> lines;
    // The bound of 20 keeps a reader that stops advancing from hanging the test. A row with more
    // than 20 lines would be cut short here and fail below, so raise the bound before adding one.
    for (int i = 0; i < 20 && !file.atEnd(); ++i)
        lines.push_back(file.readLine());
    // Comparing whole vectors checks the number of lines too: "a\nb\n" must give two, with no
    // empty third line after the last LF.
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(file.atEnd());
    // Reading past the end throws and gives no empty text, so a caller can tell a blank line from
    // the end of the file, and has to ask atEnd() first.
    EXPECT_THROW(file.readLine(), platform::Failure);
}

// Only CR followed by LF is one end; the other order is two. In "a\n\rb" the LF ends "a" and the
// CR ends an empty line before "b". In "a\r\r\nb" the first CR ends "a", and the CR LF after it
// ends the empty line. A file of one LF is one empty line, neither none nor two. Row names go into
// the test names, so gtest wants them unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, ReadLines,
    ::testing::Values(LinesCase{.name = "LfAlone", .file = "a\nb\n", .lines = {u"a", u"b"}},
                      LinesCase{.name = "CrLf", .file = "a\r\nb\r\n", .lines = {u"a", u"b"}},
                      LinesCase{.name = "CrAlone", .file = "a\rb\r", .lines = {u"a", u"b"}},
                      LinesCase{.name = "MixedInOneFile", .file = "a\nb\r\nc\rd", .lines = {u"a", u"b", u"c", u"d"}},
                      LinesCase{.name = "LfThenCrAreTwoEnds", .file = "a\n\rb", .lines = {u"a", u"", u"b"}},
                      LinesCase{.name = "CrThenCrLfAreTwoEnds", .file = "a\r\r\nb", .lines = {u"a", u"", u"b"}},
                      LinesCase{.name = "BlankLinesInAnLfFile", .file = "a\n\n\nb\n", .lines = {u"a", u"", u"", u"b"}},
                      LinesCase{.name = "LastLineWithoutEnd", .file = "a\nb", .lines = {u"a", u"b"}},
                      LinesCase{.name = "OnlyAnLf", .file = "\n", .lines = {u""}},
                      LinesCase{
                          .name = "DoubleByteCharacters", .file = "\xD6\xD0\n\xCE\xC4\r\n", .lines = {u"中", u"文"}}),
    alarmtest::rowName);

// ---- The reader on such files ----

struct LfReadCase
{
    const char *name;
    QByteArray file;
    platform::Text key;
    // Empty in the rows where a box is answered with Abort; with Ignore the reader can still
    // return a text.
    platform::Text expected;
    // 'K' the key-search box, 'S' the section box; answered Abort, or
    // Ignore when `ignore` is set.
    std::string boxes;
    bool ignore = false;
};

const QByteArray kLfFile = "[System]\nCom=COM3\nBps=19200\nSound=0\nLight=1\nWorkTime=5\nShutup=quorrath\n";
// The header and Bps end in CR LF, Com and Light in LF, Sound in CR, so each kind of end stands
// between two keys at least once.
const QByteArray kMixed = "[System]\r\nCom=COM2\nBps=4800\r\nSound=1\rLight=0\n";
// The two characters skipped after "]" are the CR and the "C" of Com. What is left reads
// "om=COM1", so Com is not found, while Bps on the next line is whole.
const QByteArray kCrOnly = "[System]\rCom=COM1\rBps=9600\r";
// The text up to the next "=" after Com's line is an LF and then "Bps", which doesn't equal "Bps".
// Its value still ends at its own line end, so the search is in step again at Sound.
const QByteArray kLfBlankLine = "[System]\nCom=COM1\n\nBps=9600\nSound=1\n";
// Here the text before the first "=" is the whole comment line, its LF and "Com", so the comment
// costs the reader the key below it and no other.
const QByteArray kLfComment = "[System]\n;set by the installer\nCom=COM1\nBps=9600\n";
// The two blanks make up the first pair skipped, so the LF is not part of it and Com stays hidden.
// With a single blank, the blank and the LF are the pair and Com is found, as a row below shows.
const QByteArray kBlanksThenLf = "[System]  \nCom=COM1\nBps=9600\n";
// "[Other]" has no "=", so it joins the key after it: the search sees "[Other]", an LF and "Mode",
// and misses Mode. Bps comes next and is found, though it was asked for in System.
const QByteArray kLfLaterSection = "[System]\nCom=COM1\n[Other]\nMode=2\nBps=9600\n";

class LfRead : public ::testing::TestWithParam<LfReadCase>
{
};

// A row fixes both the value returned and the boxes shown on the way, since an empty value alone
// would not tell a missing section from a missing key.
TEST_P(LfRead, FindsWhatTheRulesFind)
{
    const LfReadCase &c = GetParam();
    ProgramFolder folder;
    folder.writeSetIni(c.file);
    // One answer for each box the row expects. The parentheses matter: with braces the vector
    // would hold the two numbers as its elements, not the answer repeated.
    TestServices services(
        std::vector<int>(c.boxes.size(), c.ignore ? platform::box_result::Ignore : platform::box_result::Abort));
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", c.key), c.expected);
    std::string kinds;
    // The button style alone tells the boxes apart; a box of any other style counts as 'S'.
    for (const auto &box : services.shown())
        kinds += box.style == platform::box_style::AbortRetryIgnore ? 'K' : 'S';
    // Comparing the strings checks number and order as well, so a box too many fails even when the
    // value is right.
    EXPECT_EQ(kinds, c.boxes);
}

// In LfThenCrAfterHeaderHidesTheFirstKey the LF alone is taken as the header's end and the CR
// stays in front of "Com"; were both skipped, Com would be found. In the Ignore row nothing
// follows "Light=", so the last line read is still Com's value, COM1, and that is returned.
INSTANTIATE_TEST_SUITE_P(
    LfFiles, LfRead,
    ::testing::Values(
        // Every key of a file whose lines all end in LF.
        LfReadCase{.name = "LfOnly_Com", .file = kLfFile, .key = u"Com", .expected = u"COM3", .boxes = ""},
        LfReadCase{.name = "LfOnly_Bps", .file = kLfFile, .key = u"Bps", .expected = u"19200", .boxes = ""},
        LfReadCase{.name = "LfOnly_Sound", .file = kLfFile, .key = u"Sound", .expected = u"0", .boxes = ""},
        LfReadCase{.name = "LfOnly_Light", .file = kLfFile, .key = u"Light", .expected = u"1", .boxes = ""},
        LfReadCase{.name = "LfOnly_WorkTime", .file = kLfFile, .key = u"WorkTime", .expected = u"5", .boxes = ""},
        LfReadCase{.name = "LfOnly_Shutup", .file = kLfFile, .key = u"Shutup", .expected = u"quorrath", .boxes = ""},
        LfReadCase{.name = "LfOnlyLastLineWithoutEnd",
                   .file = "[System]\nCom=COM1\nBps=9600",
                   .key = u"Bps",
                   .expected = u"9600",
                   .boxes = ""},
        // CR LF, LF and CR mixed in one file.
        LfReadCase{.name = "Mixed_Com", .file = kMixed, .key = u"Com", .expected = u"COM2", .boxes = ""},
        LfReadCase{.name = "Mixed_Bps", .file = kMixed, .key = u"Bps", .expected = u"4800", .boxes = ""},
        LfReadCase{.name = "Mixed_Sound", .file = kMixed, .key = u"Sound", .expected = u"1", .boxes = ""},
        LfReadCase{.name = "Mixed_Light", .file = kMixed, .key = u"Light", .expected = u"0", .boxes = ""},
        LfReadCase{.name = "LfHeaderThenCrLfLines",
                   .file = "[System]\nCom=COM1\r\nBps=9600\r\n",
                   .key = u"Com",
                   .expected = u"COM1",
                   .boxes = ""},
        // A CR alone after "]" is no LF: two characters are skipped, as before.
        LfReadCase{.name = "CrOnlyFirstKeyStillHidden", .file = kCrOnly, .key = u"Com", .expected = u"", .boxes = "K"},
        LfReadCase{.name = "CrOnlyLaterKeyFound", .file = kCrOnly, .key = u"Bps", .expected = u"9600", .boxes = ""},
        // A line without "=" still joins the next key's text.
        LfReadCase{
            .name = "LfBlankLineHidesTheNextKey", .file = kLfBlankLine, .key = u"Bps", .expected = u"", .boxes = "K"},
        LfReadCase{
            .name = "LfBlankLineKeyAfterFound", .file = kLfBlankLine, .key = u"Sound", .expected = u"1", .boxes = ""},
        LfReadCase{
            .name = "LfCommentHidesTheNextKey", .file = kLfComment, .key = u"Com", .expected = u"", .boxes = "K"},
        LfReadCase{
            .name = "LfCommentKeyAfterFound", .file = kLfComment, .key = u"Bps", .expected = u"9600", .boxes = ""},
        // Blanks after "]" are skipped two characters at a time, as before.
        LfReadCase{.name = "BlanksAfterHeaderHideTheFirstKey",
                   .file = kBlanksThenLf,
                   .key = u"Com",
                   .expected = u"",
                   .boxes = "K"},
        LfReadCase{.name = "BlanksAfterHeaderSecondKeyFound",
                   .file = kBlanksThenLf,
                   .key = u"Bps",
                   .expected = u"9600",
                   .boxes = ""},
        LfReadCase{.name = "OneBlankAndLfAreTheTwoSkipped",
                   .file = "[System] \nCom=COM1\n",
                   .key = u"Com",
                   .expected = u"COM1",
                   .boxes = ""},
        LfReadCase{.name = "LfThenCrAfterHeaderHidesTheFirstKey",
                   .file = "[System]\n\rCom=COM1\nBps=1200\n",
                   .key = u"Com",
                   .expected = u"",
                   .boxes = "K"},
        // A header and its LF that end the file: the key search finds nothing.
        LfReadCase{.name = "HeaderLfThenEndOfFile", .file = "[System]\n", .key = u"Com", .expected = u"", .boxes = "K"},
        LfReadCase{.name = "HeaderAtEndOfFileStillSectionBox",
                   .file = "x=1\n[System]",
                   .key = u"Com",
                   .expected = u"",
                   .boxes = "S"},
        // The key search goes on into later sections.
        LfReadCase{.name = "LfKeyInLaterSectionFound",
                   .file = kLfLaterSection,
                   .key = u"Bps",
                   .expected = u"9600",
                   .boxes = ""},
        LfReadCase{.name = "LfKeyRightAfterLaterHeaderHidden",
                   .file = kLfLaterSection,
                   .key = u"Mode",
                   .expected = u"",
                   .boxes = "K"},
        // The wanted key's "=" ends the file: Ignore gives the last line passed.
        LfReadCase{.name = "LfEqualsLastCharIgnore",
                   .file = "[System]\nCom=COM1\nLight=",
                   .key = u"Light",
                   .expected = u"COM1",
                   .boxes = "K",
                   .ignore = true}),
    alarmtest::rowName);

// ---- A save ----

struct LfWriteCase
{
    const char *name;
    QByteArray file;
    // Key and value pass through platform::fromAscii, so rows keep to ASCII.
    const char *key;
    const char *value;
    // The full bytes expected in Set.ini and in System.tmp alike.
    QByteArray expected;
};

class LfWrite : public ::testing::TestWithParam<LfWriteCase>
{
};

// Checks the bytes first and then reads the key back, so writer and reader have to agree on the
// layout of the file.
TEST_P(LfWrite, TurnsTheFileIntoCrLfAndTheReaderFindsTheValue)
{
    const LfWriteCase &c = GetParam();
    ProgramFolder folder;
    folder.writeSetIni(c.file);
    // No answers are prepared, as the reading back must not show a box.
    TestServices services;
    const platform::Text key = platform::fromAscii(c.key);
    common::Ini_Write(folder.coreSetIni(), u"System", key, platform::fromAscii(c.value),
                      platform::fromQString(folder.file(QStringLiteral("System.tmp"))));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), c.expected);
    // The temporary file is still there after the save, with the same content as Set.ini.
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), c.expected);
    // In the rows that save Com, this also shows that the CR LF now after the header doesn't hide
    // the first key.
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", key), platform::fromAscii(c.value));
    EXPECT_EQ(services.count(), 0u);
}

// A save touches more than the line it changes. In MixedFile only Com gets a new value, yet the LF
// and CR ends become CR LF, and "Sound=1", which had no end, gains one. A missing key goes after
// the last line, and a blank line stays as a bare CR LF.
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
