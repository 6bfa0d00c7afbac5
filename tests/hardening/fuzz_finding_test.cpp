// Faults that fuzzing found, kept as regular tests.
#include "common/pub_ini.h"
#include "platform/text_file.h"

#include "support/program_folder.h"
#include "support/scripted_boxes.h"

#include <gtest/gtest.h>

namespace {

using alarmtest::ProgramFolder;
using alarmtest::ScriptedBoxes;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A lead byte with no trail (here before a line end) stayed pending in the
// decoder and was glued onto the next pair: every double-byte character after
// it came out as two escaped bytes. A save then changed how an untouched line
// read back.
TEST(FoundByFuzzing, LoneLeadByteDoesNotSpoilTheCharactersAfterIt)
{
    const QByteArray bytes = "\xDD\r\n\xEE\xEE\xD6\xD0";
    EXPECT_EQ(platform::decodeCp936(bytes), QString(QChar(0xDC00 + 0xDD)) + u("\r\n铑中"));
    EXPECT_EQ(platform::encodeCp936(platform::decodeCp936(bytes)), bytes);

    ProgramFolder folder;
    const QByteArray file = "[System]\r\nCom=COM1\xDD\r\nBps=9600\r\nShutup=\xD6\xD0\xCE\xC4\r\n";
    folder.writeSetIni(file);
    ScriptedBoxes boxes;
    EXPECT_EQ(common::Ini_Read(folder.setIni(), QStringLiteral("System"), QStringLiteral("Shutup")), u("中文"));

    common::Ini_Write(folder.setIni(), QStringLiteral("System"), QStringLiteral("Bps"), QStringLiteral("19200"),
                      folder.file(QStringLiteral("System.tmp")));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")),
              QByteArray("[System]\r\nCom=COM1\xDD\r\nBps=19200\r\nShutup=\xD6\xD0\xCE\xC4\r\n"));
    EXPECT_EQ(common::Ini_Read(folder.setIni(), QStringLiteral("System"), QStringLiteral("Shutup")), u("中文"));
    EXPECT_EQ(boxes.count(), 0u);
}

} // namespace
