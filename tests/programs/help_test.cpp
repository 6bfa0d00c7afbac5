// --help and --version of the three built programs: the answer on standard
// output and status 0, with Set.ini, the line behind COM1, the instance lock
// and the display left alone. Any other argument changes nothing.
#include "platform/process/instance.h"
#include "platform/qt/toolkit.h"

#include "support/frames.h"
#include "support/holder_process.h"
#include "support/named_rows.h"
#include "support/open_watch.h"
#include "support/wired_folder.h"
#include "support/program_run.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

using alarmtest::OpenWatch;
using alarmtest::RunOptions;
using alarmtest::RunResult;
using namespace std::chrono_literals;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A folder with the program, a Set.ini that would switch the alarm on, and
// COM1 linked to a pseudo-terminal.
struct Scene : alarmtest::WiredFolder
{
    QString program;

    explicit Scene(const char *name) : program(WiredFolder::program(QString::fromLatin1(name))) {}

    RunResult run(const QStringList &arguments) const
    {
        RunOptions options;
        options.arguments = arguments;
        // Started elsewhere: the Set.ini the help names is the folder's own.
        options.workingDirectory = QDir::tempPath();
        return alarmtest::runProgram(program, options);
    }

    QString lockFile() const { return platform::toQString(platform::instanceLockPath(platform::fromQString(program))); }
};

enum class Answer { Usage, Version };

struct RequestCase
{
    const char *name;
    const char *program;
    const char *title; // the program's name in its texts
    const char *argument;
    Answer answer;
};

class HelpAndVersion : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(HelpAndVersion, AnsweredOnStandardOutputTouchingNothing)
{
    const RequestCase &c = GetParam();
    Scene scene(c.program);
    OpenWatch setIni(scene.folder.setIni());
    OpenWatch device(scene.line.slavePath());

    const RunResult r = scene.run({QString::fromLatin1(c.argument)});

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.errText(), QString());
    const QString out = QString::fromUtf8(r.out);
    if (c.answer == Answer::Version) {
        EXPECT_EQ(out, QStringLiteral("%1 (Korvane) " ALARM_PROJECT_VERSION "\n").arg(QString::fromLatin1(c.title)));
    } else {
        EXPECT_TRUE(out.startsWith(QString::fromLatin1(c.title) + QLatin1Char(' '))) << out.toStdString();
        for (const QString &part :
             {QStringLiteral("用法 / usage: %1 [--help | --version]\n").arg(QString::fromLatin1(c.program)),
              // Where it reads Set.ini: beside the program, not in the working folder.
              u("设置文件 / settings: ") + scene.folder.setIni() + QLatin1Char('\n'), u("退出状态 / exit status:\n"),
              u("  0 "), u("  2 没有 Set.ini")})
            EXPECT_TRUE(out.contains(part)) << part.toStdString() << "\n" << out.toStdString();
        // The switches of the tests are not the operator's.
        EXPECT_FALSE(out.contains(QStringLiteral("ALARM_"))) << out.toStdString();
        // Short: it fits a terminal.
        EXPECT_LE(out.count(QLatin1Char('\n')), 24) << out.toStdString();
    }
    EXPECT_EQ(setIni.opens(), 0) << "Set.ini was opened";
    EXPECT_EQ(device.opens(), 0) << "the port was opened";
    EXPECT_EQ(scene.line.readUntilQuiet(150ms), QByteArray());
    const QString lock = scene.lockFile();
    EXPECT_TRUE(lock.isEmpty() || !QFileInfo::exists(lock)) << "the instance lock was taken";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HelpAndVersion,
    ::testing::Values(RequestCase{"BrimvaleHelp", "brimvale", "Brimvale", "--help", Answer::Usage},
                      RequestCase{"BrimvaleVersion", "brimvale", "Brimvale", "--version", Answer::Version},
                      RequestCase{"QuorrathHelp", "quorrath", "Quorrath", "--help", Answer::Usage},
                      RequestCase{"QuorrathVersion", "quorrath", "Quorrath", "--version", Answer::Version},
                      // Without a display the tool would say so and end with 5.
                      RequestCase{"TessalyHelpWithoutDisplay", "tessaly", "Tessaly", "--help", Answer::Usage},
                      RequestCase{"TessalyVersionWithoutDisplay", "tessaly", "Tessaly", "--version", Answer::Version}),
    alarmtest::rowName);

// The help describes each program's own exit statuses.
TEST(HelpText, StatusesAreTheProgramsOwn)
{
    const QString brimvale = QString::fromUtf8(Scene("brimvale").run({QStringLiteral("--help")}).out);
    const QString tessaly = QString::fromUtf8(Scene("tessaly").run({QStringLiteral("--help")}).out);
    EXPECT_TRUE(brimvale.contains(u("  4 串口无法打开或写出失败"))) << brimvale.toStdString();
    EXPECT_FALSE(brimvale.contains(u("  5 "))) << brimvale.toStdString();
    EXPECT_TRUE(tessaly.contains(u("  5 没有图形显示"))) << tessaly.toStdString();
    EXPECT_FALSE(tessaly.contains(u("  4 "))) << tessaly.toStdString();
}

// A run that still shows a box holds the instance lock; a request for the
// help is answered all the same.
TEST(HelpAndVersionBesideAnInstance, AnsweredWhileAnotherRunHoldsTheLock)
{
    Scene scene("brimvale");
    alarmtest::HolderProcess instance = alarmtest::instanceLockHolder(scene.program);
    ASSERT_TRUE(instance.taken());
    const RunResult r = scene.run({QStringLiteral("--version")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("Brimvale (Korvane) " ALARM_PROJECT_VERSION "\n"));
    // Without the request the run ends silently, as beside any instance.
    const RunResult plain = scene.run({});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.out, QByteArray());
}

struct OtherArgumentsCase
{
    const char *name;
    const char *program;
    QStringList arguments;
    int exitCode;
    const char *frameHex; // what reaches the line, as without arguments
    const char *errText = "";
};

class OtherArguments : public ::testing::TestWithParam<OtherArgumentsCase>
{
};

TEST_P(OtherArguments, AreIgnoredAsBefore)
{
    const OtherArgumentsCase &c = GetParam();
    Scene scene(c.program);
    const RunResult r = scene.run(c.arguments);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.errText().toStdString();
    EXPECT_EQ(r.out, QByteArray());
    EXPECT_EQ(r.errText(), u(c.errText));
    EXPECT_EQ(scene.line.readUntilQuiet(150ms).toHex(), frames::lowerHex(c.frameHex));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, OtherArguments,
    ::testing::Values(
        OtherArgumentsCase{"BrimvaleHelpWithAnotherArgument", "brimvale", {"--help", "now"}, 0, frames::kLightSound1},
        OtherArgumentsCase{"BrimvaleShortSwitch", "brimvale", {"-h"}, 0, frames::kLightSound1},
        OtherArgumentsCase{"BrimvaleHelpInCapitals", "brimvale", {"--HELP"}, 0, frames::kLightSound1},
        OtherArgumentsCase{"BrimvaleVersionWithValue", "brimvale", {"--version=1"}, 0, frames::kLightSound1},
        OtherArgumentsCase{"QuorrathBothSwitches", "quorrath", {"--version", "--help"}, 0, frames::kAllOff},
        OtherArgumentsCase{"QuorrathHelpWithBlank", "quorrath", {"--help "}, 0, frames::kAllOff},
        OtherArgumentsCase{"TessalyHelpWithAnotherArgument",
                           "tessaly",
                           {"--help", "now"},
                           5,
                           "",
                           "Tessaly: 没有可用的图形显示（DISPLAY 未设置或无法连接），设置窗口无法打开"
                           " / no display to be reached (DISPLAY is not set or cannot be connected to):"
                           " the setup window cannot open\n"}),
    alarmtest::rowName);

} // namespace
