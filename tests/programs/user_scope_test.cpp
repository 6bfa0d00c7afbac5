// Runs of the built command programs by several real users over one program
// folder and one line: a run killed by any signal leaves nothing that blocks
// another user's next run, the previous-instance test is each user's own and
// cannot be held by another member of dialout, and two users' runs still meet
// at the port.
#include "platform/files/native_path.h"
#include "platform/qt/toolkit.h"
#include "platform/process/instance.h"

#include "support/frames.h"
#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/holder_process.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/shared_layout.h"
#include "support/wired_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <functional>
#include <map>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

using alarmtest::BackgroundRun;
using alarmtest::HolderProcess;
using alarmtest::kAttacker;
using alarmtest::kOperator1;
using alarmtest::kOperator2;
using alarmtest::ProgramFolder;
using alarmtest::PseudoTerminal;
using alarmtest::RunOptions;
using alarmtest::runProgram;
using alarmtest::RunResult;
using namespace std::chrono_literals;

constexpr auto kQuiet = 150ms;
const QByteArray kStartFrame = frames::lowerHex(frames::kLightSound1);
const QString kPortHeld = alarmtest::errLine(alarmtest::boxes::portError(alarmtest::boxes::kPortHeld));

// A user to become in a child process, looked up before the fork.
struct Identity
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

Identity identityOf(const QString &user)
{
    const QByteArray name = user.toLocal8Bit();
    const passwd *pw = ::getpwnam(name.constData());
    if (!pw)
        throw std::runtime_error("no such user: " + name.toStdString());
    Identity id{pw->pw_uid, pw->pw_gid, std::vector<gid_t>(64)};
    int count = static_cast<int>(id.groups.size());
    if (::getgrouplist(name.constData(), id.gid, id.groups.data(), &count) < 0)
        count = 0;
    id.groups.resize(static_cast<std::size_t>(count));
    return id;
}

void become(const Identity &id)
{
    if (::setgroups(id.groups.size(), id.groups.data()) != 0 || ::setgid(id.gid) != 0 || ::setuid(id.uid) != 0)
        ::_exit(125);
}

// True when process `pid` holds a flock on the file at `path` (as
// /proc/locks lists it: the file by its device's major:minor and inode).
bool holdsFlockOn(int pid, const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const QByteArray holder = ' ' + QByteArray::number(pid) + ' ';
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        if (line.contains("FLOCK") && line.contains(holder) && line.contains(file))
            return true;
    }
    return false;
}

// Waits, within a bound, until process `pid` holds the port's lock: from
// then on the port is its own, whatever runs beside it.
bool waitUntilHeld(int pid, const QString &device, std::chrono::milliseconds bound = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holdsFlockOn(pid, device))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The lock files Qt Serial Port made for a device: LCK..pts_3 for /dev/pts/3.
std::vector<QString> lockFilesFor(const QString &device)
{
    const QString name = QStringLiteral("LCK..") + device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    std::vector<QString> found;
    for (const char *dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const QString path = QDir(QString::fromLatin1(dir)).filePath(name);
        if (QFileInfo::exists(path))
            found.push_back(path);
    }
    return found;
}

// One program folder that every operator can reach, with Brimvale, its
// Set.ini and COM1 linked to a line of group dialout; a temporary folder of
// its own (sticky, as /tmp) for the runs, so that what other tests left in
// /tmp does not count.
class SharedFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!alarmtest::operatorsAvailable())
            GTEST_SKIP() << "needs root and the operators fixture";
        // The runs inherit these; a test run started in the background of a
        // shell would otherwise pass on an ignored SIGINT.
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, SIG_DFL);
        ASSERT_TRUE(wired.shareWithOperators(temp.path()));
    }

    RunOptions as(const QString &user) const
    {
        RunOptions options;
        options.user = user;
        options.env[QStringLiteral("TMPDIR")] = temp.path();
        options.workingDirectory = QStringLiteral("/");
        return options;
    }

    // A run that must succeed: status 0, nothing said, its frame on the line.
    void expectFrameRun(const QString &user, const std::string &context)
    {
        const RunResult run = runProgram(brimvale, as(user));
        EXPECT_TRUE(run.exited) << context << ": ended by signal " << run.signal;
        EXPECT_EQ(run.exitCode, 0) << context << ": " << run.errText().toStdString();
        EXPECT_EQ(line.readAtLeast(9, 3s).toHex(), kStartFrame) << context;
        EXPECT_EQ(line.readUntilQuiet(kQuiet), QByteArray()) << context;
    }

    alarmtest::WiredFolder wired;
    ProgramFolder &folder = wired.folder;
    QTemporaryDir temp;
    PseudoTerminal &line = wired.line;
    QString brimvale = wired.program(QStringLiteral("brimvale"));
};

// ---- A killed run strands nobody ----

struct KillCase
{
    const char *name;
    QString killedUser; // empty: root
    int signal;
};

class KilledRun : public SharedFolder, public ::testing::WithParamInterface<KillCase>
{
};

// Killed at random moments from its start to inside its 200 ms wait after the
// frame (a run cannot end before that wait is over, so every run is killed).
TEST_P(KilledRun, NeverBlocksAnotherUsersNextRun)
{
    const KillCase &c = GetParam();
    constexpr int kRuns = 6;
    std::mt19937 random(static_cast<unsigned>(c.signal * 131 + c.killedUser.size()));
    std::uniform_int_distribution<int> moment(0, 180);
    int killed = 0;
    for (int i = 0; i < kRuns; ++i) {
        const std::string context = std::string(c.name) + " run " + std::to_string(i);
        {
            BackgroundRun victim(brimvale, as(c.killedUser));
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            victim.terminate(c.signal);
            const RunResult ended = victim.finish(5s);
            ASSERT_FALSE(ended.timedOut) << context;
            if (ended.signal == c.signal)
                ++killed;
        }
        line.readUntilQuiet(kQuiet); // whatever frame the victim got out
        EXPECT_EQ(lockFilesFor(QFileInfo(line.slavePath()).canonicalFilePath()), std::vector<QString>()) << context;
        expectFrameRun(kOperator2, context);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_EQ(killed, kRuns);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun,
                         ::testing::Values(KillCase{.name = "Op1Kill", .killedUser = kOperator1, .signal = SIGKILL},
                                           KillCase{.name = "Op1Term", .killedUser = kOperator1, .signal = SIGTERM},
                                           KillCase{.name = "Op1Int", .killedUser = kOperator1, .signal = SIGINT},
                                           KillCase{.name = "Op1Hup", .killedUser = kOperator1, .signal = SIGHUP},
                                           KillCase{.name = "RootKill", .killedUser = QString(), .signal = SIGKILL}),
                         alarmtest::rowName);

// ---- The previous-instance test is the user's own ----

using PreviousInstanceOfUser = SharedFolder;

// Every lock another member of dialout can take about the program: a flock on
// the program file (shared or exclusive), the old fallback lock file in the
// temporary folder, and the user's own lock folder planted before the user's
// first run, as a folder and as a link to the attacker's folder.
TEST_F(PreviousInstanceOfUser, NothingAnotherUserHoldsStopsARun)
{
    const Identity attacker = identityOf(kAttacker);
    const QByteArray program = QFile::encodeName(brimvale);
    const QByteArray tmp = QFile::encodeName(temp.path());
    const QByteArray oldFallback =
        tmp + "/brimvale-" + QCryptographicHash::hash(brimvale.toUtf8(), QCryptographicHash::Sha1).toHex().left(16) +
        ".lock";
    const QByteArray planted = tmp + "/korvane-alarm-" + QByteArray::number(alarmtest::uidOf(kOperator1));
    const QByteArray attackerOwn = tmp + "/attacker";
    const QByteArray plantedLink = tmp + "/korvane-alarm-" + QByteArray::number(alarmtest::uidOf(kOperator2));

    HolderProcess holder([&](const HolderProcess::Hold &hold) {
        become(attacker);
        const int onProgram = ::open(program.constData(), O_RDONLY | O_CLOEXEC);
        const int onProgram2 = ::open(program.constData(), O_RDONLY | O_CLOEXEC);
        const int fallback = ::open(oldFallback.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const bool took = onProgram >= 0 && ::flock(onProgram, LOCK_SH | LOCK_NB) == 0 && onProgram2 >= 0 &&
                          ::flock(onProgram2, LOCK_SH | LOCK_NB) == 0 && fallback >= 0 &&
                          ::flock(fallback, LOCK_EX | LOCK_NB) == 0 && ::mkdir(planted.constData(), 0777) == 0 &&
                          ::chmod(planted.constData(), 0777) == 0 && ::mkdir(attackerOwn.constData(), 0777) == 0 &&
                          ::chmod(attackerOwn.constData(), 0777) == 0 &&
                          ::symlink(attackerOwn.constData(), plantedLink.constData()) == 0;
        hold(took);
    });
    ASSERT_TRUE(holder.taken()) << "the attacker could not take its locks";

    expectFrameRun(kOperator1, "op1 beside the attacker's locks and planted folder");
    expectFrameRun(kOperator2, "op2 beside a planted link");
    EXPECT_EQ(QDir(QString::fromLocal8Bit(attackerOwn)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList())
        << "nothing is made through the planted link";
    expectFrameRun(QString(), "root");
}

// Fills the line until the receiver side takes nothing more, so that a run's
// write waits (for its 2 s bound) with the port held.
bool fillLine(const PseudoTerminal &line)
{
    const int fd = ::open(QFile::encodeName(line.slavePath()).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const QByteArray block(256, 'x');
    for (int quiet = 0; quiet < 3;) {
        bool took = false;
        for (const qsizetype size : {qsizetype(256), qsizetype(16), qsizetype(1)}) {
            while (::write(fd, block.constData(), size) > 0)
                took = true;
        }
        quiet = took ? 0 : quiet + 1;
        std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
    return true;
}

// A real first run of op1, held in its write on a line whose receiver takes
// nothing: op1's second run ends at once, silently, with 1; op2's run is not
// stopped by it and meets op1's at the port.
TEST_F(PreviousInstanceOfUser, SecondRunOfTheSameUserEndsOtherUsersGoOn)
{
    ASSERT_TRUE(fillLine(line));
    BackgroundRun first(brimvale, as(kOperator1));
    ASSERT_TRUE(waitUntilHeld(first.pid(), line.slavePath())) << "op1's first run never took the line";

    const RunResult second = runProgram(brimvale, as(kOperator1));
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, QByteArray());

    const RunResult other = runProgram(brimvale, as(kOperator2));
    EXPECT_EQ(other.exitCode, 4) << "op2's run was stopped by op1's instance: " << other.errText().toStdString();
    EXPECT_EQ(other.errText(), kPortHeld + QLatin1Char('\n'));
    EXPECT_TRUE(first.running());

    first.terminate(SIGKILL);
    EXPECT_EQ(first.finish().signal, SIGKILL);
    line.readUntilQuiet(kQuiet); // the filling, and whatever part of a frame got in

    // The killed first run leaves nothing that stops op1's next one.
    expectFrameRun(kOperator1, "op1 after its killed first run");
}

// Where neither a runtime folder nor /run/user/<uid> is there (cron, su), a
// user outside dialout plants the temporary folder's name for the victim's
// lock folder before the victim's first run: the victim's home keeps the
// locks, so the second run still ends silently, and nothing is written
// through the plant.
struct TempPlantCase
{
    const char *name;
    // Run by the guest; $P is the planted name, $A a folder of the guest's.
    const char *plant;
};

class PlantedLockFolder : public SharedFolder, public ::testing::WithParamInterface<TempPlantCase>
{
};

TEST_P(PlantedLockFolder, TheVictimsSecondRunStillEndsSilently)
{
    const int victimUid = alarmtest::uidOf(kOperator1);
    if (QFileInfo::exists(QStringLiteral("/run/user/%1").arg(victimUid)))
        GTEST_SKIP() << "the victim has a runtime folder here: the temporary folder is not on the way";
    const QString home = folder.file(QStringLiteral("home-op1"));
    ASSERT_TRUE(QDir().mkdir(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), static_cast<uid_t>(victimUid),
                      static_cast<gid_t>(alarmtest::gidOf(kOperator1))),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const QString planted = QDir(temp.path()).filePath(QStringLiteral("korvane-alarm-%1").arg(victimUid));
    const QString attackerOwn = QDir(temp.path()).filePath(QStringLiteral("guest"));
    RunOptions guest = as(alarmtest::kGuest);
    guest.arguments = {QStringLiteral("-c"), QStringLiteral("P='%1'; A='%2'; mkdir -m 0777 \"$A\" && %3")
                                                 .arg(planted, attackerOwn, QLatin1String(GetParam().plant))};
    const RunResult plant = runProgram(QStringLiteral("/bin/sh"), guest);
    ASSERT_EQ(plant.exitCode, 0) << plant.errText().toStdString();
    const alarmtest::FileState before = alarmtest::stateOf(planted);

    RunOptions victim = as(kOperator1);
    victim.env[QStringLiteral("HOME")] = home;
    ASSERT_TRUE(fillLine(line));
    BackgroundRun first(brimvale, victim);
    ASSERT_TRUE(waitUntilHeld(first.pid(), line.slavePath())) << "the first run never took the line";
    const RunResult second = runProgram(brimvale, victim);
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 1) << "the second run met the first: " << second.errText().toStdString();
    EXPECT_EQ(second.err, QByteArray());
    first.terminate(SIGKILL);
    EXPECT_EQ(first.finish().signal, SIGKILL);
    line.readUntilQuiet(kQuiet);

    const alarmtest::FileState after = alarmtest::stateOf(planted);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, alarmtest::uidOf(alarmtest::kGuest));
    if (after.isRegular) {
        EXPECT_EQ(QFileInfo(planted).size(), 0) << "written through the plant";
    }
    for (const QString &place : {planted, attackerOwn}) {
        if (QFileInfo(place).isDir()) {
            EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
                << "written through the plant: " << place.toStdString();
        }
    }
    const alarmtest::FileState locks = alarmtest::stateOf(home + QStringLiteral("/.cache/korvane-alarm"));
    EXPECT_TRUE(locks.exists);
    EXPECT_EQ(locks.uid, victimUid);
    EXPECT_EQ(locks.mode, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedLockFolder,
                         ::testing::Values(TempPlantCase{.name = "Folder", .plant = "mkdir -m 0777 \"$P\""},
                                           TempPlantCase{.name = "LinkToTheGuestsFolder",
                                                         .plant = "ln -s \"$A\" \"$P\""},
                                           TempPlantCase{.name = "Fifo", .plant = "mkfifo -m 0666 \"$P\""},
                                           TempPlantCase{.name = "File", .plant = ": > \"$P\" && chmod 0666 \"$P\""}),
                         alarmtest::rowName);

// ---- Two users' runs meet at the port ----

// Another program that opened the line in exclusive mode (as Qt Serial Port
// does) keeps every non-root run out with the already-open report.
TEST_F(SharedFolder, ExclusiveModeOfAnotherProgramIsThePortHeld)
{
    const int other = ::open(QFile::encodeName(line.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    const RunResult run = runProgram(brimvale, as(kOperator1));
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.errText(), kPortHeld + QLatin1Char('\n'));
    EXPECT_EQ(line.readUntilQuiet(kQuiet), QByteArray());
}

// op1's run holds the port while its write waits on a line whose receiver
// does not read; op2's run at that time is refused with 8005, never sent.
TEST_F(SharedFolder, OneUsersRunHoldsThePortTheOtherIsRefused)
{
    ASSERT_TRUE(fillLine(line));
    BackgroundRun first(brimvale, as(kOperator1));
    ASSERT_TRUE(waitUntilHeld(first.pid(), line.slavePath())) << "op1's run never took the line";

    const RunResult second = runProgram(brimvale, as(kOperator2));
    EXPECT_EQ(second.exitCode, 4);
    EXPECT_EQ(second.errText(), kPortHeld + QLatin1Char('\n'));

    const RunResult held = first.finish(10s);
    EXPECT_EQ(held.exitCode, 4) << "the line never took op1's frame";
    const QByteArray drained = line.readUntilQuiet(300ms);
    EXPECT_FALSE(drained.contains(QByteArray::fromHex(kStartFrame))) << "no frame went out";
}

// Runs of two users started together, over and over: each ends with its frame
// or with the already-open report, the line carries exactly one whole frame per
// run that ended with 0, and in every pair at least one run sends.
TEST_F(SharedFolder, TwoUsersStartedTogetherNeverShareThePort)
{
    constexpr int kPairs = 20;
    int sent = 0;
    int refused = 0;
    for (int i = 0; i < kPairs; ++i) {
        const std::string context = "pair " + std::to_string(i);
        BackgroundRun first(brimvale, as(kOperator1));
        BackgroundRun second(brimvale, as(kOperator2));
        int sentInPair = 0;
        for (BackgroundRun *run : {&first, &second}) {
            const RunResult r = run->finish(10s);
            ASSERT_TRUE(r.exited) << context << ": ended by signal " << r.signal;
            if (r.exitCode == 0) {
                ++sentInPair;
                EXPECT_EQ(r.err, QByteArray()) << context;
                continue;
            }
            ++refused;
            EXPECT_EQ(r.exitCode, 4) << context;
            EXPECT_EQ(r.errText(), kPortHeld + QLatin1Char('\n')) << context;
        }
        sent += sentInPair;
        EXPECT_GE(sentInPair, 1) << context;
        EXPECT_EQ(line.readUntilQuiet(kQuiet).toHex(), kStartFrame.repeated(sentInPair)) << context;
    }
    EXPECT_EQ(sent + refused, 2 * kPairs);
    RecordProperty("refused", refused);
    EXPECT_GT(refused, 0) << "runs started together overlap at the port";
}

// A user outside dialout cannot open the line: the device was not opened.
TEST_F(SharedFolder, UserOutsideTheGroupIsNotLetIn)
{
    const RunResult run = runProgram(brimvale, as(alarmtest::kGuest));
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.errText(),
              QString::fromUtf8(alarmtest::errOutput({alarmtest::boxes::portError(alarmtest::boxes::kNotOpened)})));
    EXPECT_EQ(line.readUntilQuiet(kQuiet), QByteArray());
}

// ---- Where the instance lock lies ----

struct LockFolderCase
{
    const char *name;
    // Prepares XDG_RUNTIME_DIR (empty: unset) under `base`; returns it.
    std::function<QByteArray(const QByteArray &base)> runtimeDir;
    bool usesRuntimeDir;
};

class InstanceLockFolder : public ::testing::TestWithParam<LockFolderCase>
{
};

QByteArray makeFolder(const QByteArray &path, mode_t mode, const QString &owner = {})
{
    if (::mkdir(path.constData(), mode) != 0 || ::chmod(path.constData(), mode) != 0)
        throw std::runtime_error("mkdir " + path.toStdString());
    if (!owner.isEmpty() && ::chown(path.constData(), static_cast<uid_t>(alarmtest::uidOf(owner)), -1) != 0)
        throw std::runtime_error("chown " + path.toStdString());
    return path;
}

// The instance lock paths of brimvale (twice) and quorrath as `user` (empty:
// root) finds them with these variables (an empty value unsets one), asked in
// a child of that user.
QStringList lockPathsAs(const QString &user, const std::map<const char *, QByteArray> &env)
{
    RunOptions options;
    options.user = user;
    // Program files the user can reach, wherever the build lies.
    const auto brimvale = platform::fromQString(alarmtest::programForOperators(QStringLiteral("brimvale")));
    const auto quorrath = platform::fromQString(alarmtest::programForOperators(QStringLiteral("quorrath")));
    const RunResult r = alarmtest::runInChild(
        [&env, &brimvale, &quorrath] {
            for (const auto &[name, value] : env) {
                if (value.isEmpty())
                    ::unsetenv(name);
                else
                    ::setenv(name, value.constData(), 1);
            }
            for (const auto *program : {&brimvale, &brimvale, &quorrath})
                std::printf("%s\n", platform::toUtf8(platform::instanceLockPath(*program)).c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        },
        options);
    QStringList paths = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    return r.exited && r.exitCode == 0 && paths.size() == 4 ? paths.mid(0, 3) : QStringList();
}

TEST_P(InstanceLockFolder, OnlyAFolderThisUserAloneControls)
{
    const LockFolderCase &c = GetParam();
    if (!alarmtest::operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators fixture";
    QTemporaryDir base;
    QTemporaryDir temp;
    const QByteArray runtime = c.runtimeDir(QFile::encodeName(base.path()));
    const QByteArray home = makeFolder(QFile::encodeName(base.path()) + "/home", 0700);
    const QStringList paths = lockPathsAs(
        QString(), {{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", QFile::encodeName(temp.path())}, {"HOME", home}});
    ASSERT_EQ(paths.size(), 3);
    const QString &lock = paths[0];
    ASSERT_FALSE(lock.isEmpty());
    EXPECT_EQ(lock, paths[1]) << "the same name in every process";
    EXPECT_NE(lock, paths[2]) << "another program file has a lock of its own";
    const QString folderOfLock = QFileInfo(lock).path();
    if (c.usesRuntimeDir) {
        EXPECT_EQ(folderOfLock, QFileInfo(QString::fromLocal8Bit(runtime)).canonicalFilePath());
        return;
    }
    if (QFileInfo(QStringLiteral("/run/user/0")).isDir())
        GTEST_SKIP() << "/run/user/0 exists here and is taken before the home";
    EXPECT_EQ(folderOfLock, QString::fromLocal8Bit(home) + QStringLiteral("/.cache/korvane-alarm"));
    for (const QString &made : {folderOfLock, QFileInfo(folderOfLock).path()}) {
        struct stat info = {};
        ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made.toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstanceLockFolder,
    ::testing::Values(
        LockFolderCase{.name = "RuntimeDirOfTheUser",
                       .runtimeDir = [](const QByteArray &b) { return makeFolder(b + "/rt", 0700); },
                       .usesRuntimeDir = true},
        LockFolderCase{
            .name = "Unset", .runtimeDir = [](const QByteArray &) { return QByteArray(); }, .usesRuntimeDir = false},
        LockFolderCase{.name = "GroupWritable",
                       .runtimeDir = [](const QByteArray &b) { return makeFolder(b + "/rt", 0770); },
                       .usesRuntimeDir = false},
        LockFolderCase{.name = "OthersWritableSticky",
                       .runtimeDir = [](const QByteArray &b) { return makeFolder(b + "/rt", 01777); },
                       .usesRuntimeDir = false},
        LockFolderCase{.name = "OwnedByAnotherUser",
                       .runtimeDir = [](const QByteArray &b) { return makeFolder(b + "/rt", 0700, kAttacker); },
                       .usesRuntimeDir = false},
        LockFolderCase{.name = "LinkToAPrivateFolder",
                       .runtimeDir =
                           [](const QByteArray &b) {
                               makeFolder(b + "/real", 0700);
                               if (::symlink((b + "/real").constData(), (b + "/rt").constData()) != 0)
                                   throw std::runtime_error("symlink");
                               return b + "/rt";
                           },
                       .usesRuntimeDir = false},
        LockFolderCase{.name = "Relative",
                       .runtimeDir = [](const QByteArray &) { return QByteArray("run/user"); },
                       .usesRuntimeDir = false}),
    alarmtest::rowName);

// Without a runtime folder the lock lies in a home that only the user
// controls; where there is none, in the temporary folder, and where another
// user took the name there first, nowhere: the test then gives way.
struct LockHomeCase
{
    const char *name;
    QString homeOwner; // empty: no home (HOME names nothing)
    mode_t homeMode;
    bool plantInTemp;     // the attacker's folder in the temporary folder's place
    bool homeBehindALink; // HOME names a link of root's to the home
    enum class Lock { InHome, InTemp, None } lock;
};

class InstanceLockHome : public ::testing::TestWithParam<LockHomeCase>
{
};

TEST_P(InstanceLockHome, OnlyAHomeThisUserAloneControls)
{
    const LockHomeCase &c = GetParam();
    if (!alarmtest::operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators fixture";
    const int uid = alarmtest::uidOf(kOperator1);
    if (QFileInfo(QStringLiteral("/run/user/%1").arg(uid)).isDir())
        GTEST_SKIP() << "/run/user/" << uid << " exists here and is taken before the home";
    QTemporaryDir base;
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QByteArray temp = makeFolder(QFile::encodeName(base.path()) + "/tmp", 01777);
    const QByteArray inTemp = temp + "/korvane-alarm-" + QByteArray::number(uid);
    if (c.plantInTemp)
        makeFolder(inTemp, 0700, kAttacker);
    QByteArray home = "/nonexistent";
    if (!c.homeOwner.isEmpty())
        home = makeFolder(QFile::encodeName(base.path()) + "/home", c.homeMode, c.homeOwner);
    QByteArray named = home;
    if (c.homeBehindALink) {
        named = QFile::encodeName(base.path()) + "/home-link";
        ASSERT_EQ(::symlink(home.constData(), named.constData()), 0);
    }

    const QStringList paths = lockPathsAs(kOperator1, {{"XDG_RUNTIME_DIR", {}}, {"TMPDIR", temp}, {"HOME", named}});
    ASSERT_EQ(paths.size(), 3);
    switch (c.lock) {
    case LockHomeCase::Lock::InHome:
        EXPECT_EQ(QFileInfo(paths[0]).path(), QString::fromLocal8Bit(home) + QStringLiteral("/.cache/korvane-alarm"));
        break;
    case LockHomeCase::Lock::InTemp:
        EXPECT_EQ(QFileInfo(paths[0]).path(), QString::fromLocal8Bit(inTemp));
        break;
    case LockHomeCase::Lock::None:
        EXPECT_EQ(paths[0], QString());
        break;
    }
    if (c.lock != LockHomeCase::Lock::InHome && !c.homeOwner.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromLocal8Bit(home) + QStringLiteral("/.cache")))
            << "made in a home that is not the user's alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Homes, InstanceLockHome,
                         ::testing::Values(LockHomeCase{.name = "OwnHome",
                                                        .homeOwner = kOperator1,
                                                        .homeMode = 0700,
                                                        .plantInTemp = true,
                                                        .homeBehindALink = false,
                                                        .lock = LockHomeCase::Lock::InHome},
                                           LockHomeCase{.name = "OwnHomeBehindALink",
                                                        .homeOwner = kOperator1,
                                                        .homeMode = 0700,
                                                        .plantInTemp = true,
                                                        .homeBehindALink = true,
                                                        .lock = LockHomeCase::Lock::InHome},
                                           LockHomeCase{.name = "AnotherUsersHomeBehindALink",
                                                        .homeOwner = kAttacker,
                                                        .homeMode = 0700,
                                                        .plantInTemp = false,
                                                        .homeBehindALink = true,
                                                        .lock = LockHomeCase::Lock::InTemp},
                                           LockHomeCase{.name = "OwnHomeOpenToRead",
                                                        .homeOwner = kOperator1,
                                                        .homeMode = 0755,
                                                        .plantInTemp = false,
                                                        .homeBehindALink = false,
                                                        .lock = LockHomeCase::Lock::InHome},
                                           LockHomeCase{.name = "GroupWritableHome",
                                                        .homeOwner = kOperator1,
                                                        .homeMode = 0770,
                                                        .plantInTemp = false,
                                                        .homeBehindALink = false,
                                                        .lock = LockHomeCase::Lock::InTemp},
                                           LockHomeCase{.name = "HomeOfAnotherUser",
                                                        .homeOwner = kAttacker,
                                                        .homeMode = 0777,
                                                        .plantInTemp = false,
                                                        .homeBehindALink = false,
                                                        .lock = LockHomeCase::Lock::InTemp},
                                           LockHomeCase{.name = "NoHome",
                                                        .homeOwner = QString(),
                                                        .homeMode = 0,
                                                        .plantInTemp = false,
                                                        .homeBehindALink = false,
                                                        .lock = LockHomeCase::Lock::InTemp},
                                           LockHomeCase{.name = "NoHomeAndTheTempNameTaken",
                                                        .homeOwner = QString(),
                                                        .homeMode = 0,
                                                        .plantInTemp = true,
                                                        .homeBehindALink = false,
                                                        .lock = LockHomeCase::Lock::None}),
                         alarmtest::rowName);

} // namespace
