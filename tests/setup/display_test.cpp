// The built tessaly on a virtual X display, driven with the mouse and the
// keyboard as a person would: test, all off, save and leave.

#include "support/frames.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/shared_layout.h"
#include "support/virtual_display.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <atomic>
#include <map>
#include <string_view>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace alarmtest;
using namespace std::chrono_literals;
using alarmtest::PrintTo;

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

    // "保存并退出", then Enter on the question (Yes is its default button):
    // tessaly ends with 0.
    void saveAndLeave(const QString &window, BackgroundRun &tessaly)
    {
        clickAt(window, 468, 140);
        const QString question = waitForWindow(QStringLiteral("退出提示"));
        ASSERT_FALSE(question.isEmpty());
        xdo({"windowfocus", "--sync", question});
        xdo({"key", "Return"});
        const RunResult run = tessaly.finish(20s);
        EXPECT_TRUE(run.exited) << run.errText().toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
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
    EXPECT_EQ(line.readAtLeast(9, 10s), frames::bytes(frames::kLightOnly));
    EXPECT_EQ(baudOf(line.lineSettings()), 19200);

    // "声音1" in the sound frame, then "全部关闭".
    clickAt(window, 112 + 16 + 30, 16 + 64 + 12);
    clickAt(window, 468, 92);
    EXPECT_EQ(line.readAtLeast(9, 10s), frames::bytes(frames::kAllOff));

    saveAndLeave(window, tessaly);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), standardSetIni(QStringLiteral("COM1"), 19200, 1, 1));
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), standardSetIni(QStringLiteral("COM1"), 19200, 1, 1));
    // The port was closed by "全部关闭": leaving sends nothing more.
    EXPECT_TRUE(line.readUntilQuiet(200ms).isEmpty());
}

// A member of dialout made the shared Set.ini a set-uid program of the
// member's; another member saves with "保存并退出": the new file is that
// member's, with the read and write bits only.
TEST_F(OnDisplay, SaveAndLeaveOverASetIdPlantLeavesNoProgram)
{
    if (!operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators (fixture operators)";
    const SharedLayout layout;
    ASSERT_TRUE(layout.plantSetIdProgram(kAttacker));

    RunOptions options;
    options.env = displayEnv();
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = QString();
    options.user = kOperator1;
    BackgroundRun tessaly(layout.program(QStringLiteral("tessaly")), options);
    const QString window = waitForWindow(QStringLiteral("Korvane TessalyV1.0"));
    ASSERT_FALSE(window.isEmpty());
    saveAndLeave(window, tessaly);
    layout.expectNoProgramLeft(kAttacker, uidOf(kOperator1));
}

// The command programs load the box piece beside them only for a box: on a
// display the box is a real window, answered like one. The toolkit's own
// warnings (none for a missing XDG_RUNTIME_DIR, as under su or cron) do not
// reach the operator.
TEST_F(OnDisplay, BrimvaleShowsItsBoxOnScreenAndEndsWhenItIsAnswered)
{
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR");
        ProgramFolder folder; // no Set.ini
        RunOptions options;
        options.env = displayEnv();
        options.env[QStringLiteral("XDG_RUNTIME_DIR")] = runtimeFolder ? folder.path() : QString();
        BackgroundRun brimvale(folder.copyProgram(QStringLiteral("brimvale")), options);

        const QString box = waitForWindow(QStringLiteral("系统出错！"));
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(brimvale.running()) << "the run must wait for the answer";
        xdo({"windowfocus", "--sync", box});
        xdo({"key", "Return"});

        const RunResult run = brimvale.finish(20s);
        EXPECT_TRUE(run.exited) << run.errText().toStdString();
        EXPECT_EQ(run.exitCode, 2) << run.errText().toStdString();
        // Shown on screen, so not also written as its line; and nothing else.
        EXPECT_EQ(run.errText(), QString()) << run.errText().toStdString();
    }
}

// ---- What a screen reader finds ----

// Waits, bounded, until `ready` holds.
bool waitFor(const std::function<bool()> &ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::usleep(20000);
    }
    return true;
}

// The accessibility bus launcher in a process group of its own: it starts the
// accessibility bus, which starts the registry. The whole group is ended and
// reaped here (the test is their subreaper while it lives).
class AccessibilityBus
{
public:
    AccessibilityBus(const QString &launcher, const RunOptions &options)
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        RunOptions own = options;
        own.arguments = QStringList{launcher, QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=1")};
        m_run = std::make_unique<BackgroundRun>(QStringLiteral("/usr/bin/setsid"), own);
    }

    ~AccessibilityBus()
    {
        const pid_t group = m_run->pid();
        if (group > 0 && ::getpgid(group) == group)
            ::kill(-group, SIGTERM);
        m_run->finish(5s);
        // The helpers are the test's children now: reap every one of them.
        if (group > 0 && !waitFor([group] { return reaped(group); }, 5s)) {
            ::kill(-group, SIGKILL);
            waitFor([group] { return reaped(group); }, 5s);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    // The launcher leads its own group (once setsid has made it), so that the
    // group can be ended.
    bool ownGroup() const
    {
        const pid_t pid = m_run->pid();
        return pid > 0 && waitFor([pid] { return ::getpgid(pid) == pid; }, 5s);
    }

private:
    // True when no process of the group is left to reap.
    static bool reaped(pid_t group)
    {
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(-group, &status, WNOHANG);
            if (r == 0)
                return false;
            if (r < 0)
                return errno == ECHILD;
        }
    }

    std::unique_ptr<BackgroundRun> m_run;
};

TEST_F(OnDisplay, AScreenReaderFindsTheListsByTheirLabelsAndTheButtons)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is needed";
    ASSERT_TRUE(QFileInfo(launcher).isExecutable()) << "at-spi2-core is needed";
    ASSERT_FALSE(python.isEmpty()) << "python3 with pyatspi is needed";

    // A session bus of the test's own, with nothing to start on demand.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(
        QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString socket = home.filePath(QStringLiteral("session-bus"));
    const QString config = home.filePath(QStringLiteral("session.conf"));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                   QFile::encodeName(socket) +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
    }
    RunOptions session = {};
    session.arguments = {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork")};
    BackgroundRun bus(daemon, session);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 10s)) << "the session bus did not start";

    std::map<QString, QString> env = displayEnv();
    env[QStringLiteral("DBUS_SESSION_BUS_ADDRESS")] = QStringLiteral("unix:path=") + socket;
    env[QStringLiteral("AT_SPI_BUS_ADDRESS")] = QString();
    env[QStringLiteral("XDG_RUNTIME_DIR")] = home.path();
    env[QStringLiteral("HOME")] = home.path();
    RunOptions withBus;
    withBus.env = env;
    AccessibilityBus a11y(launcher, withBus);
    ASSERT_TRUE(a11y.ownGroup());

    ProgramFolder folder;
    folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    RunOptions options;
    options.env = env;
    options.env[QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")] = QStringLiteral("1");
    BackgroundRun tessaly(folder.copyProgram(QStringLiteral("tessaly")), options);

    RunOptions query;
    query.env = env;
    query.arguments = {QStringLiteral(ALARM_ATSPI_SCRIPT), QStringLiteral("Tessaly"), QStringLiteral("30")};
    query.timeout = 45s;
    const RunResult tree = runProgram(python, query);
    tessaly.terminate(SIGTERM);
    tessaly.finish(10s);
    bus.terminate(SIGTERM);
    bus.finish(10s);

    ASSERT_TRUE(tree.exited && tree.exitCode == 0) << tree.errText().toStdString();
    const QJsonArray controls = QJsonDocument::fromJson(tree.out).object().value(QStringLiteral("controls")).toArray();
    std::map<QString, QStringList> lists; // label -> names
    QStringList buttons;
    QStringList options_;
    for (const QJsonValue &v : controls) {
        const QJsonObject control = v.toObject();
        const QString role = control.value(QStringLiteral("role")).toString();
        const QString name = control.value(QStringLiteral("name")).toString();
        if (role == QStringLiteral("combo box")) {
            for (const QJsonValue &label : control.value(QStringLiteral("labelledBy")).toArray())
                lists[label.toString()] << name;
        } else if (role == QStringLiteral("push button")) {
            buttons << name;
        } else {
            options_ << name;
        }
    }
    // Each list is labelled by its own label and shows its entry.
    EXPECT_EQ(lists[QStringLiteral("串口号")], QStringList({QStringLiteral("COM1")})) << tree.out.toStdString();
    EXPECT_EQ(lists[QStringLiteral("波特率")], QStringList({QStringLiteral("9600")})) << tree.out.toStdString();
    EXPECT_EQ(buttons,
              QStringList({QStringLiteral("参数测试"), QStringLiteral("全部关闭"), QStringLiteral("保存并退出")}));
    EXPECT_EQ(options_.size(), 5) << options_.join(QLatin1Char(',')).toStdString();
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
    EXPECT_EQ(names, QStringList({QStringLiteral("Set.ini"), QStringLiteral("Set.ini.lock"),
                                  QStringLiteral("System.tmp"), QStringLiteral("tessaly")}));
}

// ---- The toolkit's environment ----

const QString kNoSetIniTitle = QStringLiteral("系统出错！");
const QString kTessalyTitle = QStringLiteral("Korvane TessalyV1.0");
// Once its box is answered a run ends well within this.
constexpr auto kEndBound = 5s;

// QT_QPA_PLATFORM naming no display platform: the box or the window still
// goes on the display's own platform (X11 here), never on a screen that
// nobody sees (offscreen, minimal) and never an abort for a name Qt has no
// plugin for.
struct PlatformRow
{
    const char *name;
    const char *program;
    const char *platform;
    bool setIni; // Tessaly shows its window; else the box of a missing Set.ini
};

class OnDisplayWhateverThePlatform : public OnDisplay, public ::testing::WithParamInterface<PlatformRow>
{
};

TEST_P(OnDisplayWhateverThePlatform, TheBoxOrTheWindowIsOnTheDisplay)
{
    const PlatformRow &row = GetParam();
    ProgramFolder folder;
    if (row.setIni)
        folder.writeSetIni(standardSetIni());
    RunOptions options;
    options.env = displayEnv();
    options.env[QStringLiteral("QT_QPA_PLATFORM")] = QString::fromLatin1(row.platform);
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = folder.path();
    BackgroundRun run(folder.copyProgram(QString::fromLatin1(row.program)), options);

    const QString window = waitForWindow(row.setIni ? kTessalyTitle : kNoSetIniTitle);
    if (window.isEmpty()) {
        run.terminate(SIGKILL);
        const RunResult r = run.finish(5s);
        FAIL() << "nothing on the display; the run ended " << (r.exited ? "with " : "by signal ")
               << (r.exited ? r.exitCode : r.signal) << ": " << r.errText().toStdString();
    }
    if (row.setIni) {
        run.terminate(SIGTERM);
        run.finish(5s);
        return;
    }
    xdo({"windowfocus", "--sync", window});
    xdo({"key", "Return"});
    const auto answered = std::chrono::steady_clock::now();
    const RunResult r = run.finish(10s);
    EXPECT_TRUE(r.exited) << r.errText().toStdString();
    EXPECT_EQ(r.exitCode, 2) << r.errText().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - answered, kEndBound);
    EXPECT_EQ(r.errText(), QString()) << "shown on screen, so not also written as its line";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OnDisplayWhateverThePlatform,
    ::testing::Values(
        PlatformRow{.name = "BrimvaleBogus", .program = "brimvale", .platform = "bogus", .setIni = false},
        PlatformRow{.name = "BrimvaleOffscreen", .program = "brimvale", .platform = "offscreen", .setIni = false},
        PlatformRow{.name = "QuorrathMinimal", .program = "quorrath", .platform = "minimal", .setIni = false},
        PlatformRow{.name = "TessalyBoxBogus", .program = "tessaly", .platform = "bogus", .setIni = false},
        PlatformRow{.name = "TessalyWindowOffscreen", .program = "tessaly", .platform = "offscreen", .setIni = true},
        PlatformRow{.name = "TessalyWindowBogus", .program = "tessaly", .platform = "bogus", .setIni = true}),
    alarmtest::rowName);

// A copy that runs with rights its caller lacks (set-gid to a group the
// caller is not in, or set-uid) takes no code from the caller's environment:
// Qt's plugin folders there lead to a plant of the caller's, a platform
// plugin for "xcb" that leaves a mark when its code runs. The set-gid copy
// shows its box from Qt's own plugins; in a set-uid copy Qt would end the
// process at once, so the box is its line. A plain copy, the control, runs the
// plant.
enum class Rights { Plain, SetGid, SetUid };

struct SetIdRow
{
    const char *name;
    const char *program;
    const char *variable; // pointed at the plant
    Rights rights;
    const char *platform = nullptr; // QT_QPA_PLATFORM as well: the plant's own name
};

class OnDisplayWithRightsOfItsOwn : public OnDisplay, public ::testing::WithParamInterface<SetIdRow>
{
};

TEST_P(OnDisplayWithRightsOfItsOwn, TakesNoToolkitCodeFromTheCaller)
{
    const SetIdRow &row = GetParam();
    if (!operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators (fixture operators)";
    ProgramFolder folder; // no Set.ini: the program shows its box
    const QString program = folder.copyProgram(QString::fromLatin1(row.program));
    const QByteArray file = QFile::encodeName(program);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    if (row.rights == Rights::SetGid) {
        ASSERT_EQ(::chown(file.constData(), 0, static_cast<gid_t>(gidOf(QStringLiteral("korvane-op2")))), 0);
        ASSERT_EQ(::chmod(file.constData(), 02755), 0);
    } else if (row.rights == Rights::SetUid) {
        ASSERT_EQ(::chmod(file.constData(), 04755), 0);
    }

    QTemporaryDir plant;
    QTemporaryDir marks;
    ASSERT_TRUE(QDir().mkpath(plant.filePath(QStringLiteral("platforms"))));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(ALARM_PLANT_PLUGIN), plant.filePath(QStringLiteral("platforms/libqxcb.so"))));
    for (const QString &path : {plant.path(), plant.filePath(QStringLiteral("platforms"))})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(marks.path()).constData(), 0777), 0);
    const QString mark = marks.filePath(QStringLiteral("ran"));
    const QString variable = QString::fromLatin1(row.variable);

    RunOptions options;
    options.env = displayEnv();
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = QString();
    options.env[QStringLiteral("KORVANE_PLANT_MARKER")] = mark;
    options.env[variable] =
        variable == QLatin1String("QT_PLUGIN_PATH") ? plant.path() : plant.filePath(QStringLiteral("platforms"));
    if (row.platform)
        options.env[QStringLiteral("QT_QPA_PLATFORM")] = QString::fromLatin1(row.platform);
    options.user = kOperator1;
    options.timeout = 20s;

    if (row.rights != Rights::SetGid) {
        const RunResult r = runProgram(program, options);
        EXPECT_TRUE(r.exited || row.rights == Rights::Plain) << r.errText().toStdString();
        if (row.rights == Rights::Plain) {
            EXPECT_TRUE(QFile::exists(mark)) << "the control: a plain copy loads the plant";
            return;
        }
        EXPECT_FALSE(QFile::exists(mark));
        EXPECT_EQ(r.exitCode, QLatin1String(row.program) == QLatin1String("tessaly") ? 3 : 2)
            << r.errText().toStdString();
        EXPECT_TRUE(r.errText().contains(QStringLiteral("set-uid"))) << r.errText().toStdString();
        return;
    }
    BackgroundRun run(program, options);
    const QString box = waitForWindow(kNoSetIniTitle);
    if (box.isEmpty()) {
        run.terminate(SIGKILL);
        const RunResult r = run.finish(5s);
        FAIL() << "no box on the display: " << r.errText().toStdString();
    }
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    const RunResult r = run.finish(10s);
    EXPECT_TRUE(r.exited) << r.errText().toStdString();
    EXPECT_EQ(r.exitCode, 2) << r.errText().toStdString();
    EXPECT_FALSE(QFile::exists(mark)) << "the plant's code ran";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OnDisplayWithRightsOfItsOwn,
    ::testing::Values(
        SetIdRow{
            .name = "BrimvalePlainCopy", .program = "brimvale", .variable = "QT_PLUGIN_PATH", .rights = Rights::Plain},
        SetIdRow{.name = "BrimvaleSetGidPluginPath",
                 .program = "brimvale",
                 .variable = "QT_PLUGIN_PATH",
                 .rights = Rights::SetGid},
        SetIdRow{.name = "QuorrathSetGidPlatformPluginPathAndPlatform",
                 .program = "quorrath",
                 .variable = "QT_QPA_PLATFORM_PLUGIN_PATH",
                 .rights = Rights::SetGid,
                 .platform = "korvaneplant"},
        SetIdRow{
            .name = "TessalyPlainCopy", .program = "tessaly", .variable = "QT_PLUGIN_PATH", .rights = Rights::Plain},
        SetIdRow{.name = "TessalySetGidPluginPath",
                 .program = "tessaly",
                 .variable = "QT_PLUGIN_PATH",
                 .rights = Rights::SetGid},
        SetIdRow{.name = "TessalySetGidPlatformPluginPathAndPlatform",
                 .program = "tessaly",
                 .variable = "QT_QPA_PLATFORM_PLUGIN_PATH",
                 .rights = Rights::SetGid,
                 .platform = "korvaneplant"},
        SetIdRow{
            .name = "BrimvaleSetUid", .program = "brimvale", .variable = "QT_PLUGIN_PATH", .rights = Rights::SetUid},
        SetIdRow{
            .name = "TessalySetUid", .program = "tessaly", .variable = "QT_PLUGIN_PATH", .rights = Rights::SetUid}),
    alarmtest::rowName);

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
    EXPECT_TRUE(run.errText().startsWith(QStringLiteral("Tessaly: 没有可用的图形显示"))) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(QStringLiteral(" / no display to be reached"))) << run.errText().toStdString();
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
}

// Without a display, a platform named for the run is taken only when Qt has
// it and it needs no display server: a name Qt lacks, or X11 and Wayland
// with nothing to reach, end with the same one line, never with an abort.
TEST(WithoutDisplay, ANamedPlatformQtLacksOrThatNeedsADisplayEndsWithTheSameLine)
{
    for (const char *named : {"bogus", "xcb", "wayland;xcb"}) {
        SCOPED_TRACE(named);
        ProgramFolder folder;
        folder.writeSetIni(standardSetIni());
        RunOptions options;
        options.env[QStringLiteral("QT_QPA_PLATFORM")] = QString::fromLatin1(named);
        const RunResult run = runProgram(folder.copyProgram(QStringLiteral("tessaly")), options);
        EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
        EXPECT_EQ(run.exitCode, 5) << run.errText().toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.errText().toStdString();
    }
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
