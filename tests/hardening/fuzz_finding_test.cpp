// Faults that fuzzing found, kept as regular tests.
#include "common/pub_ini.h"
#include "platform/files/text_file.h"
#include "platform/text/cp936.h"
#include "platform/qt/toolkit.h"

#include "support/program_folder.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

namespace {

using alarmtest::ProgramFolder;
using alarmtest::TestServices;
using platform::Text;

// Set.ini of the folder, and System.tmp beside it, as the core names paths.
Text systemTmp(const ProgramFolder &folder)
{
    return platform::fromQString(folder.file(QStringLiteral("System.tmp")));
}

Text unit(char16_t unit)
{
    return Text(1, unit);
}

// A lead byte with no trail (here before a line end) stayed pending in the
// decoder and was glued onto the next pair: every double-byte character after
// it came out as two escaped bytes. A save then changed how an untouched line
// read back.
TEST(FoundByFuzzing, LoneLeadByteDoesNotSpoilTheCharactersAfterIt)
{
    const platform::Bytes bytes = "\xDD\r\n\xEE\xEE\xD6\xD0";
    EXPECT_EQ(platform::decodeCp936(bytes), unit(0xDC00 + 0xDD) + u"\r\n铑中");
    EXPECT_EQ(platform::encodeCp936(platform::decodeCp936(bytes)), bytes);

    ProgramFolder folder;
    const QByteArray file = "[System]\r\nCom=COM1\xDD\r\nBps=9600\r\nShutup=\xD6\xD0\xCE\xC4\r\n";
    folder.writeSetIni(file);
    TestServices services;
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", u"Shutup"), u"中文");

    common::Ini_Write(folder.coreSetIni(), u"System", u"Bps", u"19200", systemTmp(folder));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")),
              QByteArray("[System]\r\nCom=COM1\xDD\r\nBps=19200\r\nShutup=\xD6\xD0\xCE\xC4\r\n"));
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", u"Shutup"), u"中文");
    EXPECT_EQ(services.count(), 0u);
}

// Names that differ only in a byte from outside the code page were the same
// name to the reader (QString::toLower makes every lone surrogate U+FFFD) but
// not to the writer: a save appended the key's line while the next read
// returned the other key's value.
TEST(FoundByFuzzing, NamesDifferingInAnUndecodableByteAreDifferentNames)
{
    const Text com = platform::decodeCp936("Com\xBE");
    const Text otherCom = platform::decodeCp936("COM\xCC");
    ASSERT_NE(com, otherCom);
    EXPECT_NE(platform::lowerCase(com), platform::lowerCase(otherCom));

    ProgramFolder folder;
    folder.writeSetIni("[SYSTEM]\r\nCOM\xCC=old\r\n");
    common::Ini_Write(folder.coreSetIni(), u"System", com, u"COM2", systemTmp(folder));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), QByteArray("[SYSTEM]\r\nCOM\xCC=old\r\nCom\xBE=COM2\r\n"));
    TestServices services;
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", com), u"COM2");
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", otherCom), u"old");
    EXPECT_EQ(services.count(), 0u);
}

// Reader and writer share one notion of letter case: lowercase mapping, the
// same for both, so a save replaces the very line that the next read returns.
TEST(NameCase, LowersLettersAndKeepsEveryOtherCharacter)
{
    struct Row
    {
        Text text;
        Text form;
    };
    const Row rows[] = {
        {.text = u"Com", .form = u"com"},
        {.text = u"[SYSTEM]", .form = u"[system]"},
        {.text = u"ＣＯＭ", .form = u"ｃｏｍ"}, // full-width letters of the code page
        {.text = u"ΣΑ中文", .form = u"σα中文"}, // Greek lowered, CJK unchanged
        {.text = unit(0xD801) + unit(0xDC00), .form = unit(0xD801) + unit(0xDC28)}, // a pair is one letter
        {.text = u"A" + unit(0xDCBE) + u"B", .form = u"a" + unit(0xDCBE) + u"b"},   // a lone byte stays
        {.text = unit(0xD801) + u"X", .form = unit(0xD801) + u"x"},                 // a lone lead half too
        {.text = Text(), .form = Text()},
    };
    for (const Row &row : rows)
        EXPECT_EQ(platform::lowerCase(row.text), row.form) << platform::toUtf8(row.text);

    // The reader and the writer agree on a key in other letter case.
    ProgramFolder folder;
    folder.writeSetIni("[system]\r\n\xA3\xC3\xA3\xCF\xA3\xCD=old\r\n"); // "ＣＯＭ" in the code page
    common::Ini_Write(folder.coreSetIni(), u"SYSTEM", u"ｃｏｍ", u"new", systemTmp(folder));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), QByteArray("[system]\r\n\xA3\xE3\xA3\xEF\xA3\xED=new\r\n"));
    TestServices services;
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), u"System", u"ＣＯＭ"), u"new");
    EXPECT_EQ(services.count(), 0u);
}

} // namespace
