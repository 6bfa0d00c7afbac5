// The built tessaly on a virtual X display, driven with the mouse and the
// keyboard as a person would: test, all off, save and leave.

#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/virtual_display.h"

#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace alarmtest;
using namespace std::chrono_literals;

class OnDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty())
            GTEST_SKIP() << "Xvfb is not installed: no virtual display to run tessaly on";
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(m_xdotool.isEmpty()) << "xdotool is needed to drive the window";
        m_display = std::make_unique<VirtualDisplay>(server);
        ASSERT_FALSE(m_display->name().isEmpty()) << "Xvfb did not start";
    }

    std::map<QString, QString> displayEnv() const
    {
        return {{QStringLiteral("DISPLAY"), m_display->name()}, {QStringLiteral("QT_QPA_PLATFORM"), QString()}};
    }

    // One xdotool command; its standard output, trimmed.
    QString xdo(const QStringList &arguments)
    {
        RunOptions options;
        options.env = displayEnv();
        options.arguments = arguments;
        options.timeout = 20s;
        const RunResult run = runProgram(m_xdotool, options);
        EXPECT_TRUE(run.exited && run.exitCode == 0)
            << "xdotool " << arguments.join(' ').toStdString() << ": " << run.errText().toStdString();
        return QString::fromUtf8(run.out).trimmed();
    }

    // Waits until a window of that exact name is mapped and returns its id.
    QString waitForWindow(const QString &name)
    {
        const QString ids = xdo({"search", "--sync", "--onlyvisible", "--name", "^" + name + "$"});
        return ids.section(QLatin1Char('\n'), 0, 0);
    }

    void clickAt(const QString &window, int x, int y)
    {
        xdo({"mousemove", "--sync", "--window", window, QString::number(x), QString::number(y), "click", "1"});
    }

    std::unique_ptr<VirtualDisplay> m_display;
    QString m_xdotool;
};

std::map<QString, int> shellValues(const QString &text)
{
    std::map<QString, int> values;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values[line.left(eq)] = line.mid(eq + 1).toInt();
    }
    return values;
}

TEST_F(OnDisplay, TestAllOffSaveAndLeaveLikeAPerson)
{
    ProgramFolder folder;
    PseudoTerminal line;
    line.linkAs(folder.file(QStringLiteral("COM1")));
    folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 19200, 0, 1));
    const QString program = folder.copyProgram(QStringLiteral("tessaly"));

    RunOptions options;
    options.env = displayEnv();
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = folder.path();
    BackgroundRun tessaly(program, options);

    const QString window = waitForWindow(QStringLiteral("Korvane TessalyV1.0"));
    ASSERT_FALSE(window.isEmpty());
    // Centred on the 1024 x 768 screen, with the client area of the layout.
    const auto geometry = shellValues(xdo({"getwindowgeometry", "--shell", window}));
    EXPECT_EQ(geometry.at(QStringLiteral("WIDTH")), 526);
    EXPECT_EQ(geometry.at(QStringLiteral("HEIGHT")), 175);
    EXPECT_EQ(geometry.at(QStringLiteral("X")), (1024 - 526) / 2);
    EXPECT_EQ(geometry.at(QStringLiteral("Y")), (768 - 175) / 2);
    const QString screenshot = qEnvironmentVariable("TESSALY_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        RunOptions shot;
        shot.env = displayEnv();
        shot.arguments = {"-window", "root", screenshot};
        const RunResult taken = runProgram(QStandardPaths::findExecutable(QStringLiteral("import")), shot);
        EXPECT_TRUE(taken.exited && taken.exitCode == 0) << taken.errText().toStdString();
    }

    // "参数测试" (the button's middle, from the layout): light, no sound.
    clickAt(window, 468, 44);
    EXPECT_EQ(line.readAtLeast(9, 10s), QByteArray::fromHex("0110001A0001028E19"));
    EXPECT_EQ(baudOf(line.lineSettings()), 19200);

    // "声音1" in the sound frame, then "全部关闭".
    clickAt(window, 112 + 16 + 30, 16 + 64 + 12);
    clickAt(window, 468, 92);
    EXPECT_EQ(line.readAtLeast(9, 10s), QByteArray::fromHex("0110001A0001000FD8"));

    // "保存并退出", then Enter on the question: Yes is its default button.
    clickAt(window, 468, 140);
    const QString question = waitForWindow(QStringLiteral("退出提示"));
    ASSERT_FALSE(question.isEmpty());
    xdo({"windowfocus", "--sync", question});
    xdo({"key", "Return"});

    const RunResult run = tessaly.finish(20s);
    EXPECT_TRUE(run.exited) << run.errText().toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), standardSetIni(QStringLiteral("COM1"), 19200, 1, 1));
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), standardSetIni(QStringLiteral("COM1"), 19200, 1, 1));
    // The port was closed by "全部关闭": leaving sends nothing more.
    EXPECT_TRUE(line.readUntilQuiet(200ms).isEmpty());
}

// The command programs carry their windowing layer as a module that they load
// only for a box: on a display the box is a real window, answered like one.
TEST_F(OnDisplay, BrimvaleShowsItsBoxOnScreenAndEndsWhenItIsAnswered)
{
    ProgramFolder folder; // no Set.ini
    RunOptions options;
    options.env = displayEnv();
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = folder.path();
    BackgroundRun brimvale(folder.copyProgram(QStringLiteral("brimvale")), options);

    const QString box = waitForWindow(QStringLiteral("系统出错！"));
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(brimvale.running()) << "the run must wait for the answer";
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});

    const RunResult run = brimvale.finish(20s);
    EXPECT_TRUE(run.exited) << run.errText().toStdString();
    EXPECT_EQ(run.exitCode, 2) << run.errText().toStdString();
    // Shown on screen, so not also written as its line.
    EXPECT_FALSE(run.errText().contains(QStringLiteral("未找到配置文件"))) << run.errText().toStdString();
}

TEST(WithoutDisplay, EndsAtOnceWithOneLine)
{
    ProgramFolder folder;
    folder.writeSetIni(standardSetIni());
    RunOptions options;
    options.env[QStringLiteral("QT_QPA_PLATFORM")] = QString();
    const RunResult run = runProgram(folder.copyProgram(QStringLiteral("tessaly")), options);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.err.count('\n'), 1) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(QStringLiteral("Tessaly"))) << run.errText().toStdString();
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
}

TEST(Offscreen, MissingSetIniAndBadSettingsEndWithTheirStatus)
{
    for (const auto &[content, status] : std::vector<std::pair<QByteArray, int>>{
             {QByteArray(), 2}, {systemSection({{"Com", "COM1"}, {"Bps", "fast"}}), 3}}) {
        ProgramFolder folder;
        if (!content.isNull())
            folder.writeSetIni(content);
        RunOptions options;
        options.env[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
        options.env[QStringLiteral("XDG_RUNTIME_DIR")] = folder.path();
        const RunResult run = runProgram(folder.copyProgram(QStringLiteral("tessaly")), options);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, status) << run.errText().toStdString();
        // With no screen the boxes become lines on standard error.
        EXPECT_TRUE(
            run.errText().contains(status == 2 ? QStringLiteral("未找到配置文件") : QStringLiteral("运行时错误 '13'")))
            << run.errText().toStdString();
    }
}

} // namespace
