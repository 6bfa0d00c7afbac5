// The README's run command, scripts/demo.sh, with the programs of this build:
// the folder it lays out, its run without windows, and its refusal without a
// display.
#include "support/test_files.h"
#include "support/program_folder.h"
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace alarmtest;

namespace {

// Runs the demo script as a child process and judges it from outside: by its exit status, the text
// it prints and the folder it leaves behind. The fixture skips its tests when tessaly is missing
// from the build and gives each one a temporary directory that goes away with it. Layout runs are
// compared byte for byte with the build's programs, headless runs through the frames the simulator
// prints, and the refusals are told by status 5 together with the words on standard error.
const QString kScript = QStringLiteral(ALARM_SOURCE_DIR "/scripts/demo.sh");

RunResult demo(const QString &folder, QStringList arguments)
{
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    // The test's own arguments come after the fixed ones: demo(f, {"--headless"}) runs demo.sh
    // --no-build --bin ALARM_BIN_DIR --dir f --headless.
    options.arguments = QStringList{QStringLiteral("--no-build"), QStringLiteral("--bin"),
                                    QStringLiteral(ALARM_BIN_DIR), QStringLiteral("--dir"), folder} +
                        arguments;
    return runProgram(kScript, options);
}

using alarmtest::readAll;

class Demo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test's body from running, so a build without tessaly reports
        // a skip and not a failed script.
        if (!QFileInfo(QStringLiteral(ALARM_BIN_DIR "/tessaly")).isExecutable())
            GTEST_SKIP() << "tessaly is not built";
    }

    // Names a folder that the fixture does not make: the script has to create it inside the
    // temporary directory.
    QString folder() const { return QDir(m_tmp.path()).filePath(QStringLiteral("demo")); }
    QString file(const QString &name) const { return QDir(folder()).filePath(name); }

    QTemporaryDir m_tmp;
};

} // namespace

TEST_F(Demo, LaysOutTheThreeProgramsAndASetIniForCom1)
{
    const RunResult run = demo(folder(), {QStringLiteral("--layout-only")});
    ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // QDir::System also lists dangling links, so a COM1 left in the folder would show up as a
    // fifth entry.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("Set.ini"), QStringLiteral("brimvale"), QStringLiteral("quorrath"),
                           QStringLiteral("tessaly")}));
    for (const char *program : {"brimvale", "quorrath", "tessaly"}) {
        const QString name = QString::fromLatin1(program);
        EXPECT_TRUE(QFileInfo(file(name)).isExecutable()) << program;
        EXPECT_EQ(readAll(file(name)), readAll(QStringLiteral(ALARM_BIN_DIR "/") + name)) << program;
    }
    EXPECT_EQ(readAll(file(QStringLiteral("Set.ini"))), standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
}

TEST_F(Demo, StartsAgainFromTheSameSettingsOverAnEarlierRun)
{
    ASSERT_EQ(demo(folder(), {QStringLiteral("--layout-only")}).exitCode, 0);
    // What an earlier demo may leave: changed settings, a dead simulator's link.
    QFile ini(file(QStringLiteral("Set.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(standardSetIni(QStringLiteral("COM7"), 1200, 0, 0));
    // Closing writes out what QFile still buffers, so the script started below finds the changed
    // settings on disk.
    ini.close();
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/987654"), file(QStringLiteral("COM1"))));

    // A headless run instead of a bare layout: the mode 1 line can come only if the dead COM1 link
    // was replaced by one that reaches the new simulator.
    const RunResult run = demo(folder(), {QStringLiteral("--headless")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.errText().toStdString();
    EXPECT_EQ(readAll(file(QStringLiteral("Set.ini"))), standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    EXPECT_TRUE(QString::fromUtf8(run.out).contains(QStringLiteral("mode 1: light on, sound 1")));
}

TEST_F(Demo, WithoutWindowsRunsBothProgramsAgainstTheSimulator)
{
    const RunResult run = demo(folder(), {QStringLiteral("--headless")});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.errText().toStdString();
    const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each program gives its exit status and one line from the simulator, two times two. The count
    // is asserted because the checks below index into the list.
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("brimvale: exit status 0"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("alarm-sim: ")));
    EXPECT_TRUE(lines[1].endsWith(
        QStringLiteral("\t01 10 00 1A 00 01 01 CE 18\t模式1：发光，声音1\tmode 1: light on, sound 1")))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("quorrath: exit status 0"));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("\tmode 0: light off, no sound"))) << lines[3].toStdString();
    // The simulator is gone and has taken its link with it.
    EXPECT_FALSE(QFileInfo(file(QStringLiteral("COM1"))).isSymLink());
}

TEST_F(Demo, WithoutADisplaySaysSoAndFails)
{
    const RunResult run = demo(folder(), {});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.errText().contains(QStringLiteral("No display"))) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(QStringLiteral("没有图形显示")));
    EXPECT_TRUE(run.errText().contains(QStringLiteral("--headless")));
}

TEST_F(Demo, WithoutADisplaySaysSoBeforeInstallingOrBuilding)
{
    // A clone that holds the script alone: had it gone on to install or
    // build, it would have made build/ and failed at the missing installer.
    const QString clone = QDir(m_tmp.path()).filePath(QStringLiteral("clone"));
    ASSERT_TRUE(QDir().mkpath(clone + QStringLiteral("/scripts")));
    const QString script = clone + QStringLiteral("/scripts/demo.sh");
    // QFile::copy takes the permissions along, so the copied script can still be executed.
    ASSERT_TRUE(QFile::copy(kScript, script));
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    // Run directly and not through demo(), which would pass --no-build and so hide a script that
    // builds too early.
    const RunResult run = runProgram(script, options);
    EXPECT_EQ(run.exitCode, 5) << run.out.toStdString() << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(QStringLiteral("No display"))) << run.errText().toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(clone + QStringLiteral("/build")));
}
