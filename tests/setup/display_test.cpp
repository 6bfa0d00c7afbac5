// The built tessaly on a virtual X display, driven with the mouse and the
// keyboard as a person would: test, all off, save and leave.

#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <map>
#include <string_view>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace alarmtest;
using namespace std::chrono_literals;

// An Xvfb server of the test's own; it picks a free display number itself
// and writes it once it accepts connections.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(const QString &server)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const QByteArray path = server.toLocal8Bit();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 3); // without close-on-exec
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(path.constData(), path.constData(), "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                    "1024x768x24", "-noreset", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        QByteArray number;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                break;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.append(c);
        }
        ::close(fds[0]);
        if (!number.isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(number);
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    QString name() const { return m_name; }

private:
    pid_t m_pid = -1;
    QString m_name;
};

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

// "保存并退出" clicked, and tessaly killed (SIGKILL) a random few
// milliseconds later, over and over: Set.ini is always the old file or the
// new one, never some keys of each, and what the killed saves left is gone
// after the next save. The old file differs from what the window saves in all
// four keys (a port and a rate in another spelling, and the options clicked).
TEST_F(OnDisplay, SaveKilledAtARandomMomentLeavesTheOldOrTheNewFile)
{
    QByteArray old = standardSetIni(QStringLiteral("com1"), 19200, 0, 1);
    old.replace("Bps=19200", "Bps=019200");
    const QByteArray saved = standardSetIni(QStringLiteral("COM1"), 19200, 1, 0);
    ProgramFolder folder;
    const QString program = folder.copyProgram(QStringLiteral("tessaly"));
    RunOptions options;
    options.env = displayEnv();
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = folder.path();
    const auto startAndClick = [&] {
        auto tessaly = std::make_unique<BackgroundRun>(program, options);
        const QString window = waitForWindow(QStringLiteral("Korvane TessalyV1.0"));
        // "声音1", then "不发光": no choice on the way lacks both.
        clickAt(window, 112 + 16 + 30, 16 + 64 + 12);
        clickAt(window, 8 + 8 + 30, 16 + 48 + 12);
        clickAt(window, 468, 140);
        return tessaly;
    };

    // The kill comes a random moment after the save made its first file, so
    // that it falls inside the save, or just after it.
    constexpr int kRuns = 10;
    std::mt19937 random(1224);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int kills = 0;
    int oldFiles = 0;
    int newFiles = 0;
    int mixed = 0;
    for (int i = 0; i < kRuns; ++i) {
        folder.writeSetIni(old);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_CREATE), 0);
        // The killer waits beside the clicks: a save is over long before
        // xdotool has ended.
        const auto delay = std::chrono::microseconds(delayUs(random));
        std::atomic<int> target{-1};
        std::thread killer([&] {
            // Until the save's own first file appears.
            const auto until = std::chrono::steady_clock::now() + 20s;
            for (bool seen = false; !seen && std::chrono::steady_clock::now() < until;) {
                pollfd p{watch, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; n > 0 && at < n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    seen = seen || (event->len > 0 && std::string_view(event->name).starts_with(".korvane-save-"));
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            std::this_thread::sleep_for(delay);
            if (target > 0)
                ::kill(target, SIGKILL);
        });
        auto tessaly = std::make_unique<BackgroundRun>(program, options);
        target = tessaly->pid();
        const QString window = waitForWindow(QStringLiteral("Korvane TessalyV1.0"));
        clickAt(window, 112 + 16 + 30, 16 + 64 + 12);
        clickAt(window, 8 + 8 + 30, 16 + 48 + 12);
        clickAt(window, 468, 140);
        killer.join();
        ::close(watch);
        tessaly->terminate(SIGKILL);
        kills += tessaly->finish(10s).signal == SIGKILL ? 1 : 0;
        const QByteArray now = folder.read(QStringLiteral("Set.ini"));
        if (now == old)
            ++oldFiles;
        else if (now == saved)
            ++newFiles;
        else
            ++mixed;
        EXPECT_TRUE(now == old || now == saved) << "run " << i << ": " << now.toStdString();
    }
    std::printf("kills: %d, old: %d, new: %d, mixed: %d\n", kills, oldFiles, newFiles, mixed);
    EXPECT_EQ(kills, kRuns);
    EXPECT_EQ(mixed, 0);

    // A save that runs to its end: the new file, and no temporary file left.
    folder.writeSetIni(old);
    auto tessaly = startAndClick();
    const QString question = waitForWindow(QStringLiteral("退出提示"));
    if (question.isEmpty()) {
        tessaly->terminate(SIGKILL);
        FAIL() << "no question: " << tessaly->finish(1s).errText().toStdString();
    }
    xdo({"windowfocus", "--sync", question});
    xdo({"key", "Return"});
    const RunResult run = tessaly->finish(20s);
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), saved);
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), saved);
    const QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(names, QStringList({QStringLiteral("Set.ini"), QStringLiteral("System.tmp"), QStringLiteral("tessaly")}));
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
