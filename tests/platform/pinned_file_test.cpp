// One version of Set.ini per run: the pinned file holds the version a run
// opened while saves rename new files into its place, and refuses a FIFO.

#include "common/pub_ini.h"
#include "platform/failure/failure.h"
#include "platform/files/text_file.h"
#include "platform/qt/toolkit.h"

#include "support/program_folder.h"
#include "support/test_services.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using alarmtest::ProgramFolder;
using alarmtest::standardSetIni;
using alarmtest::TestServices;

// While a run holds Set.ini pinned, every read takes that version, also after
// a save has renamed a new file into its place; the next run sees the new one.
TEST(PinnedSetIni, EveryReadOfARunTakesThePinnedVersion)
{
    ProgramFolder folder;
    folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    const platform::Text setIni = folder.coreSetIni();
    const platform::Text system = u"System";
    TestServices services;
    {
        const platform::PinnedFile pin(setIni);
        EXPECT_EQ(common::Ini_Read(services, setIni, system, u"Com"), u"COM1");
        common::Ini_WriteAll(setIni, system, {{u"Com", u"COM2"}, {u"Bps", u"4800"}});
        EXPECT_EQ(common::Ini_Read(services, setIni, system, u"Bps"), u"9600");
        EXPECT_EQ(common::Ini_Read(services, setIni, system, u"Com"), u"COM1");
    }
    EXPECT_EQ(common::Ini_Read(services, setIni, system, u"Com"), u"COM2");
    EXPECT_EQ(common::Ini_Read(services, setIni, system, u"Bps"), u"4800");
    EXPECT_EQ(services.count(), 0u);
}

TEST(PinnedSetIni, AFifoIsRefusedAtOnceWith75)
{
    ProgramFolder folder;
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.setIni()).constData(), 0600), 0);
    try {
        const platform::PinnedFile pin(folder.coreSetIni());
        FAIL() << "a FIFO was pinned";
    } catch (const platform::Failure &failure) {
        EXPECT_EQ(failure.number(), platform::failure_number::PathFileAccessError);
    }
}

} // namespace
