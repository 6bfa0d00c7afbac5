// The box piece as installed beside the command programs: where it cannot be
// loaded the box stays its line and one more line says why; a plant of
// another user's in the program folder (a platforms/ folder, a qt.conf) never
// runs, in the box piece and in Tessaly.
#include "platform/boxes/box_call.h"

#include "support/named_rows.h"
#include "support/operators.h"
#include "support/package_folder.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/virtual_display.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;

using alarmtest::BackgroundRun;
using alarmtest::ProgramFolder;
using alarmtest::RunOptions;
using alarmtest::runProgram;
using alarmtest::RunResult;
using namespace std::chrono_literals;

const QString kNoSetIniLine = QString::fromUtf8("系统出错！\t    对不起，未找到配置文件，请与开发商联系！    ");
const QString kPiece = QStringLiteral("korvane-alarm-box.so");

// A display is set but cannot be reached: the piece is asked for the box.
RunOptions onUnreachableDisplay()
{
    RunOptions options;
    options.env = {{QStringLiteral("DISPLAY"), QStringLiteral(":4711")},
                   {QStringLiteral("QT_QPA_PLATFORM"), QString()}};
    return options;
}

// ---- The piece cannot be loaded ----

struct PieceRow
{
    const char *name;
    // Spoils the installed piece in `folder`; false when the system does not
    // allow what the row needs.
    std::function<bool(const ProgramFolder &folder)> spoil;
    const char *because; // what the line that says why says
};

class UnloadablePiece : public ::testing::TestWithParam<PieceRow>
{
};

TEST_P(UnloadablePiece, TheBoxIsItsLineAndOneMoreLineSaysWhy)
{
    const PieceRow &c = GetParam();
    ProgramFolder folder;
    const QString program = folder.copyProgram(QStringLiteral("brimvale"));
    if (!c.spoil(folder))
        GTEST_SKIP() << "needs root and the operators (fixture operators)";
    const RunResult run = runProgram(program, onUnreachableDisplay());
    EXPECT_EQ(run.exitCode, 2);
    const QStringList lines = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.errText().toStdString();
    EXPECT_EQ(lines[0], kNoSetIniLine);
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("Brimvale：对话框无法显示在屏幕上："))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QString::fromUtf8(c.because))) << lines[1].toStdString();
}

bool chownToMember(const QString &path)
{
    const int uid = alarmtest::uidOf(alarmtest::kAttacker);
    return alarmtest::operatorsAvailable() && uid >= 0 && ::lchown(QFile::encodeName(path).constData(), uid, 0) == 0;
}

bool chmodTo(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnloadablePiece,
    ::testing::Values(PieceRow{.name = "NotInstalled",
                               .spoil = [](const ProgramFolder &f) { return QFile::remove(f.file(kPiece)); },
                               .because = " 未安装"},
                      PieceRow{.name = "WritableByOthers",
                               .spoil = [](const ProgramFolder &f) { return chmodTo(f.file(kPiece), 0646); },
                               .because = " 可由组或其他用户写入"},
                      PieceRow{.name = "FolderWritableByTheGroup",
                               .spoil = [](const ProgramFolder &f) { return chmodTo(f.path(), 0775); },
                               .because = " 可由组或其他用户写入"},
                      PieceRow{.name = "AnotherUsers",
                               .spoil = [](const ProgramFolder &f) { return chownToMember(f.file(kPiece)); },
                               .because = "）"},
                      PieceRow{.name = "ALink",
                               .spoil =
                                   [](const ProgramFolder &f) {
                                       return QFile::remove(f.file(kPiece)) &&
                                              QFile::link(QStringLiteral(ALARM_BIN_DIR "/") + kPiece, f.file(kPiece));
                                   },
                               .because = " 不是普通文件"},
                      PieceRow{.name = "NoSharedObject",
                               .spoil =
                                   [](const ProgramFolder &f) {
                                       f.write(kPiece, "not a shared object\n");
                                       return chmodTo(f.file(kPiece), 0644);
                                   },
                               .because = "korvane-alarm-box.so: "}),
    alarmtest::rowName);

// ---- A copy alone takes the piece from the package's folder ----

// brimvale copied alone into a folder without Set.ini: its box goes to the
// piece of the package's folder (support/package_folder.h), which finds the
// display out of reach, so the box is its line and nothing more; with the
// piece nowhere, one more line says why and names both places.
TEST(CopiedAlone, TakesTheBoxPieceFromThePackagesFolder)
{
    alarmtest::PackageFolderRun package;
    if (!package.whyNot().isEmpty())
        GTEST_SKIP() << package.whyNot().toStdString();
    ProgramFolder folder;
    const QString program = folder.copyProgram(QStringLiteral("brimvale"));
    ASSERT_TRUE(QFile::remove(folder.file(kPiece)));
    const QString why = QString::fromUtf8("Brimvale：对话框无法显示在屏幕上：");

    const RunResult shown = package.run(program, {kPiece}, onUnreachableDisplay());
    if (!package.whyNot().isEmpty())
        GTEST_SKIP() << package.whyNot().toStdString();
    EXPECT_EQ(shown.exitCode, 2);
    // The piece was loaded and asked: it found no display, and says no more.
    QStringList lines = shown.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList{kNoSetIniLine}) << shown.errText().toStdString();

    const RunResult none = package.run(program, {}, onUnreachableDisplay());
    EXPECT_EQ(none.exitCode, 2);
    lines = none.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << none.errText().toStdString();
    EXPECT_EQ(lines[0], kNoSetIniLine);
    EXPECT_EQ(lines[1], why + folder.file(kPiece) + QString::fromUtf8(" 未安装，软件包的文件夹 ") + package.folder() +
                            QString::fromUtf8(" 中也没有"));
}

// ---- Plants of another user's in the program folder ----

// A folder of the member's with the planted platform plugin in it, under the
// names of Qt's own platforms; it writes the marker when any code of it runs.
struct Plant
{
    QTemporaryDir marker;
    QString markerFile() const { return marker.filePath(QStringLiteral("ran")); }

    bool plantPlatforms(const QString &folder) const
    {
        if (!QDir().mkpath(folder + QStringLiteral("/platforms")))
            return false;
        for (const char *name : {"libqxcb.so", "libqoffscreen.so"}) {
            if (!QFile::copy(QStringLiteral(ALARM_PLANT_PLUGIN), folder + QStringLiteral("/platforms/") + name))
                return false;
        }
        return true;
    }

    RunOptions options(const QString &display = QStringLiteral(":4711")) const
    {
        RunOptions o;
        o.env = {{QStringLiteral("DISPLAY"), display},
                 {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                 {QStringLiteral("KORVANE_PLANT_MARKER"), markerFile()}};
        return o;
    }
};

// Gives everything under `path` to the member; a folder of the member's is
// one the member may write.
bool giveToMember(const QString &path)
{
    if (!chownToMember(path))
        return false;
    QDir dir(path);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (!chownToMember(dir.filePath(entry)))
            return false;
    }
    return true;
}

struct PlantRow
{
    const char *name;
    const char *program;
    bool qtConf; // a qt.conf of the member's naming the member's plugin folder; else a platforms/ folder
};

class PlantInTheProgramFolder : public ::testing::TestWithParam<PlantRow>
{
};

TEST_P(PlantInTheProgramFolder, NeverRuns)
{
    const PlantRow &c = GetParam();
    if (!alarmtest::operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators (fixture operators)";
    // A display that can be reached: the box or window comes up there, on
    // the display's own platform.
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (server.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed: no display for the box or window";
    const alarmtest::VirtualDisplay display(server);
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    ProgramFolder folder;
    const QString program = folder.copyProgram(QString::fromLatin1(c.program));
    Plant plant;
    QTemporaryDir memberPlugins;
    if (c.qtConf) {
        ASSERT_TRUE(plant.plantPlatforms(memberPlugins.path()));
        ASSERT_TRUE(giveToMember(memberPlugins.path() + QStringLiteral("/platforms")));
        ASSERT_TRUE(chownToMember(memberPlugins.path()));
        folder.write(QStringLiteral("qt.conf"), "[Paths]\nPrefix=" + QFile::encodeName(memberPlugins.path()) +
                                                    "\nPlugins=" + QFile::encodeName(memberPlugins.path()) + "\n");
        ASSERT_TRUE(chownToMember(folder.file(QStringLiteral("qt.conf"))));
    } else {
        ASSERT_TRUE(plant.plantPlatforms(folder.path()));
        ASSERT_TRUE(giveToMember(folder.file(QStringLiteral("platforms"))));
    }

    BackgroundRun run(program, plant.options(display.name()));
    // Long enough for Qt to come up and show its box or window.
    for (int i = 0; i < 30 && run.running(); ++i)
        std::this_thread::sleep_for(100ms);
    const bool stillUp = run.running();
    if (stillUp)
        run.terminate(SIGKILL);
    const RunResult result = run.finish();
    EXPECT_FALSE(QFile::exists(plant.markerFile())) << "the plant's code ran: " << result.errText().toStdString();
    if (c.qtConf) {
        // The folder itself is sound: the box or window comes up on Qt's own files.
        EXPECT_TRUE(stillUp) << result.errText().toStdString();
    } else {
        // A folder in the program's folder that another user can change: no toolkit at all.
        EXPECT_FALSE(stillUp);
        EXPECT_TRUE(result.errText().contains(folder.file(QStringLiteral("platforms"))))
            << result.errText().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlantInTheProgramFolder,
    ::testing::Values(PlantRow{.name = "BrimvalePlatformsFolder", .program = "brimvale", .qtConf = false},
                      PlantRow{.name = "BrimvaleQtConf", .program = "brimvale", .qtConf = true},
                      PlantRow{.name = "QuorrathPlatformsFolder", .program = "quorrath", .qtConf = false},
                      PlantRow{.name = "TessalyPlatformsFolder", .program = "tessaly", .qtConf = false},
                      PlantRow{.name = "TessalyQtConf", .program = "tessaly", .qtConf = true}),
    alarmtest::rowName);

// The plant is a real plugin of Qt's: a plain Qt program that is pointed at
// it runs its code, so the runs above would see it run.
TEST(PlantInTheProgramFolder, RunsWhereQtIsPointedAtIt)
{
    Plant plant;
    QTemporaryDir plugins;
    ASSERT_TRUE(plant.plantPlatforms(plugins.path()));
    RunOptions options = plant.options();
    options.env[QStringLiteral("QT_PLUGIN_PATH")] = plugins.path();
    options.arguments = {QStringLiteral("-platform"), QStringLiteral("korvaneplant")};
    runProgram(QStringLiteral(ALARM_PLAIN_QT_PROGRAM), options);
    EXPECT_TRUE(QFile::exists(plant.markerFile()));
}

} // namespace
