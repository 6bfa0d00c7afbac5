// How the programs take Set.ini in the package's layout, as real users: a
// link that another member planted is never followed and a device behind
// Set.ini is never opened, a run takes all its values from one reading even
// while a tool rewrites the file in place, and a file far beyond any settings
// file's size is refused by runs and saves before it is read.
#include "common/alarm_link.h"
#include "common/exit_status.h"
#include "platform/failure/failure.h"
#include "platform/files/settings_save.h"
#include "platform/process/process.h"
#include "platform/qt/toolkit.h"

#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/open_watch.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/shared_layout.h"
#include "support/wired_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;

using namespace alarmtest;
using namespace std::chrono_literals;

QByteArray frameOf(std::int16_t light, std::int16_t sound)
{
    return QByteArray::fromHex(platform::toQString(common::Select_Frame(light, sound)).toLatin1());
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

namespace boxes = alarmtest::boxes;
const QString kNoRegularFile = QString::fromStdU16String(boxes::untrappedStart(boxes::kPathFileAccessError.number));

QString runnerName(const QString &user)
{
    return user.isEmpty() ? QStringLiteral("root") : user;
}

// The package's layout with the alarm's line behind the program folder's
// COM1, open to the group as a serial device is.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!operatorsAvailable())
            GTEST_SKIP() << "needs root and the operators (fixture operators)";
        m_layout = std::make_unique<SharedLayout>();
        m_line = std::make_unique<PseudoTerminal>();
        openToTheGroup(*m_line);
        m_line->linkAs(m_layout->program(QStringLiteral("COM1")));
    }

    static void openToTheGroup(const PseudoTerminal &line)
    {
        const QByteArray device = native(QFileInfo(line.slavePath()).canonicalFilePath());
        ASSERT_EQ(::chown(device.constData(), 0, static_cast<gid_t>(gidOf(QStringLiteral("dialout")))), 0);
        ASSERT_EQ(::chmod(device.constData(), 0660), 0);
    }

    RunResult run(const QString &program, const QString &user) const
    {
        RunOptions options;
        options.user = user;
        options.env[QStringLiteral("XDG_RUNTIME_DIR")] = QString();
        options.env[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
        options.timeout = 10s;
        return runProgram(m_layout->program(program), options);
    }

    std::unique_ptr<SharedLayout> m_layout;
    std::unique_ptr<PseudoTerminal> m_line;
};

// ---- Links at Set.ini ----

struct LinkCase
{
    const char *name;
    // Run by `planter` (empty: root); $D is the data folder, $S a folder of
    // root's alone (0700) holding a settings file of root's alone (0600),
    // $T the device standing in (a pseudo-terminal, open to everyone).
    const char *plant;
    QString planter;
    QString runner; // empty: root
    int status;
    QString says; // what the run's one line holds
};

class LinkAtSetIni : public SettingsFile, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(LinkAtSetIni, IsNotFollowedAndNothingBehindItIsOpened)
{
    const LinkCase &c = GetParam();
    const QString secretFolder = QDir(m_layout->base()).filePath(QStringLiteral("secret"));
    ASSERT_TRUE(QDir().mkdir(secretFolder));
    ASSERT_EQ(::chmod(native(secretFolder).constData(), 0700), 0);
    const QString secret = QDir(secretFolder).filePath(QStringLiteral("Set.ini"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(standardSetIni(QStringLiteral("COM1"), 9600, 2, 0));
    }
    ASSERT_EQ(::chmod(native(secret).constData(), 0600), 0);
    const PseudoTerminal device;
    ASSERT_EQ(::chmod(native(QFileInfo(device.slavePath()).canonicalFilePath()).constData(), 0666), 0);

    const QString script = QStringLiteral("D='%1'; S='%2'; T='%3'; %4")
                               .arg(m_layout->dataFolder(), secretFolder, device.slavePath(), QLatin1String(c.plant));
    const RunResult planted = shellAs(c.planter, script);
    ASSERT_EQ(planted.exitCode, 0) << planted.errText().toStdString();

    OpenWatch deviceOpens(device.slavePath());
    for (const char *program : {"brimvale", "quorrath", "tessaly"}) {
        const RunResult r = run(QLatin1String(program), c.runner);
        const std::string who = program + std::string(" of ") + runnerName(c.runner).toStdString();
        ASSERT_TRUE(r.exited) << who << " did not end by itself";
        EXPECT_EQ(r.exitCode, c.status) << who << ": " << r.errText().toStdString();
        EXPECT_TRUE(r.errText().contains(c.says)) << who << ": " << r.errText().toStdString();
    }
    EXPECT_EQ(m_line->readUntilQuiet(150ms), QByteArray()) << "a run sent a frame";
    EXPECT_EQ(deviceOpens.opens(), 0) << "a run opened the device behind Set.ini";
}

const QString kNotFound = alarmtest::errLine(boxes::noSetIni());
const QString kRefusedLink = QString::fromStdU16String(boxes::untrappedStart(boxes::kPermissionDenied.number));

INSTANTIATE_TEST_SUITE_P(Plants, LinkAtSetIni,
                         ::testing::Values(
                             // Root may reach the file, and must not follow the member's link to it.
                             LinkCase{.name = "MembersLinkToRootsFileRootRuns",
                                      .plant = "rm \"$D/Set.ini\" && ln -s \"$S/Set.ini\" \"$D/Set.ini\"",
                                      .planter = kAttacker,
                                      .runner = QString(),
                                      .status = common::exit_status::Untrapped,
                                      .says = kRefusedLink},
                             // Another member cannot even look at it: no Set.ini for that member.
                             LinkCase{.name = "MembersLinkToRootsFileMemberRuns",
                                      .plant = "rm \"$D/Set.ini\" && ln -s \"$S/Set.ini\" \"$D/Set.ini\"",
                                      .planter = kAttacker,
                                      .runner = kOperator1,
                                      .status = common::exit_status::ConfigMissing,
                                      .says = kNotFound},
                             LinkCase{.name = "MembersLinkToADeviceRootRuns",
                                      .plant = "rm \"$D/Set.ini\" && ln -s \"$T\" \"$D/Set.ini\"",
                                      .planter = kAttacker,
                                      .runner = QString(),
                                      .status = common::exit_status::Untrapped,
                                      .says = kRefusedLink},
                             LinkCase{.name = "MembersLinkToADeviceMemberRuns",
                                      .plant = "rm \"$D/Set.ini\" && ln -s \"$T\" \"$D/Set.ini\"",
                                      .planter = kAttacker,
                                      .runner = kOperator1,
                                      .status = common::exit_status::Untrapped,
                                      .says = kRefusedLink},
                             // A link of root's is followed, but a device at its end is never
                             // opened: the type is looked at first.
                             LinkCase{.name = "RootsLinkToADeviceRootRuns",
                                      .plant = "rm \"$D/Set.ini\" && ln -s \"$T\" \"$D/Set.ini\"",
                                      .planter = QString(),
                                      .runner = QString(),
                                      .status = common::exit_status::Untrapped,
                                      .says = kNoRegularFile},
                             LinkCase{.name = "RootsLinkToADeviceMemberRuns",
                                      .plant = "rm \"$D/Set.ini\" && ln -s \"$T\" \"$D/Set.ini\"",
                                      .planter = QString(),
                                      .runner = kOperator1,
                                      .status = common::exit_status::Untrapped,
                                      .says = kNoRegularFile}),
                         alarmtest::rowName);

// ---- One reading per run against rewrites in place ----

// Light 1 with sound 1, and light 0 with sound 2, in files of one length: a
// run that took keys from both would send light 1 with sound 2 or light 0
// with sound 1.
TEST_F(SettingsFile, RunsAgainstRewritesInPlaceSendOnlyFramesThatAVersionAsksFor)
{
    constexpr int kLanes = 8;
    constexpr int kRunsPerLane = 63; // 504 runs
    const QByteArray one = standardSetIni(QStringLiteral("COM1"), 9600, 1, 1);
    const QByteArray two = standardSetIni(QStringLiteral("COM1"), 9600, 2, 0);
    ASSERT_EQ(one.size(), two.size());
    const QString setIni = m_layout->data(QStringLiteral("Set.ini"));
    {
        QFile f(setIni);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(one) == one.size());
    }

    // Lanes of their own (a program file and a line each), all reading the
    // data folder's Set.ini through a link of root's, as the package has it.
    std::vector<std::unique_ptr<alarmtest::WiredFolder>> folders;
    std::vector<QString> programs;
    for (int i = 0; i < kLanes; ++i) {
        folders.push_back(std::make_unique<alarmtest::WiredFolder>(
            alarmtest::WiredFolder::Layout{.programs = {QStringLiteral("brimvale")}, .setIni = std::nullopt}));
        openToTheGroup(folders.back()->line);
        ASSERT_EQ(::chmod(native(folders.back()->folder.path()).constData(), 0755), 0);
        ASSERT_EQ(::symlink(native(setIni).constData(), native(folders.back()->folder.setIni()).constData()), 0);
        programs.push_back(folders.back()->program(QStringLiteral("brimvale")));
    }

    std::atomic<bool> stop{false};
    std::atomic<long> rewrites{0};
    std::thread writer([&] {
        const int fd = ::open(native(setIni).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        for (bool second = true; !stop; second = !second) {
            const QByteArray &bytes = second ? two : one;
            if (::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size())
                ++rewrites;
            std::this_thread::sleep_for(20us);
        }
        ::close(fd);
    });

    const std::set<QByteArray> asked{frameOf(1, 1), frameOf(0, 2)};
    std::atomic<int> runs{0};
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    std::atomic<int> firstVersion{0};
    std::vector<std::thread> lanes;
    for (int i = 0; i < kLanes; ++i) {
        lanes.emplace_back([&, i] {
            RunOptions options;
            options.user = kOperator1;
            options.env[QStringLiteral("XDG_RUNTIME_DIR")] = QString();
            for (int n = 0; n < kRunsPerLane; ++n) {
                const RunResult r = runProgram(programs[static_cast<std::size_t>(i)], options);
                ++runs;
                if (!r.exited || r.exitCode != 0) {
                    ++failed;
                    continue;
                }
                const QByteArray frame = folders[static_cast<std::size_t>(i)]->line.readAtLeast(9, 2s);
                if (!asked.count(frame))
                    ++mixed;
                else if (frame == frameOf(1, 1))
                    ++firstVersion;
            }
        });
    }
    for (std::thread &lane : lanes)
        lane.join();
    stop = true;
    writer.join();

    std::printf("runs: %d, rewrites: %ld, frames of the first version: %d\n", runs.load(), rewrites.load(),
                firstVersion.load());
    EXPECT_EQ(runs.load(), kLanes * kRunsPerLane);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    // Both versions were met, so the rewrites went on during the runs.
    EXPECT_GT(firstVersion.load(), 0);
    EXPECT_LT(firstVersion.load(), runs.load());
    EXPECT_GT(rewrites.load(), runs.load());
}

// ---- The bound on the size ----

struct SizeCase
{
    const char *name;
    off_t size;  // the file is a settings file padded to this size
    bool sparse; // padded by truncate (a hole) rather than by lines
    bool refused;
};

class SizeOfSetIni : public SettingsFile, public ::testing::WithParamInterface<SizeCase>
{
};

// Runs and saves under a limit of address space far below the file's size
// (which the whole file in memory would break), and within the runs' timeout.
TEST_P(SizeOfSetIni, BeyondTheBoundIsRefusedBeforeItIsRead)
{
    const SizeCase &c = GetParam();
    const QString setIni = m_layout->data(QStringLiteral("Set.ini"));
    QByteArray text = standardSetIni(QStringLiteral("COM1"), 9600, 2, 0);
    if (!c.sparse) {
        const QByteArray pad = "; padding\r\n";
        while (text.size() + pad.size() <= c.size)
            text += pad;
        text += QByteArray(c.size - text.size(), ';');
    }
    {
        QFile f(setIni);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size());
    }
    ASSERT_EQ(::truncate(native(setIni).constData(), c.size), 0);
    const QString limited = QStringLiteral("ulimit -v 524288 && exec \"$0\" \"$@\"");

    for (const char *program : {"brimvale", "quorrath"}) {
        RunOptions options;
        options.user = kOperator1;
        options.env[QStringLiteral("XDG_RUNTIME_DIR")] = QString();
        options.arguments = {QStringLiteral("-c"), limited, m_layout->program(QLatin1String(program))};
        const RunResult r = runProgram(QStringLiteral("/bin/sh"), options);
        ASSERT_TRUE(r.exited) << program << (r.timedOut ? " took too long" : " was killed");
        if (c.refused) {
            EXPECT_EQ(r.exitCode, common::exit_status::Untrapped) << program << ": " << r.errText().toStdString();
            EXPECT_TRUE(r.errText().contains(kNoRegularFile)) << r.errText().toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 0) << program << ": " << r.errText().toStdString();
        }
    }
    if (c.refused) {
        // Tessaly's window would stay open over a file it takes.
        const RunResult tessaly = run(QStringLiteral("tessaly"), kOperator1);
        ASSERT_TRUE(tessaly.exited) << "tessaly" << (tessaly.timedOut ? " took too long" : " was killed");
        EXPECT_EQ(tessaly.exitCode, common::exit_status::Untrapped) << tessaly.errText().toStdString();
        EXPECT_TRUE(tessaly.errText().contains(kNoRegularFile)) << tessaly.errText().toStdString();
        EXPECT_EQ(m_line->readUntilQuiet(150ms), QByteArray()) << "a run sent a frame";
    } else {
        EXPECT_EQ(m_line->readUntilQuiet(150ms), frameOf(0, 2) + frameOf(0, 0));
    }

    RunOptions save;
    save.user = kOperator1;
    save.arguments = {QStringLiteral("-c"),
                      limited,
                      programForOperators(QStringLiteral("hardening_driver")),
                      QStringLiteral("save-once"),
                      m_layout->setIniLink(),
                      QStringLiteral("COM2"),
                      QStringLiteral("4800"),
                      QStringLiteral("1"),
                      QStringLiteral("1")};
    const RunResult saved = runProgram(QStringLiteral("/bin/sh"), save);
    ASSERT_TRUE(saved.exited) << "the save" << (saved.timedOut ? " took too long" : " was killed");
    if (c.refused) {
        EXPECT_EQ(saved.exitCode, 3) << saved.errText().toStdString();
        EXPECT_EQ(saved.errText().section(QLatin1Char(' '), 0, 0).toInt(),
                  platform::failure_number::PathFileAccessError)
            << saved.errText().toStdString();
        EXPECT_EQ(QFileInfo(setIni).size(), c.size);
        EXPECT_FALSE(QFileInfo::exists(m_layout->data(QStringLiteral("System.tmp"))));
    } else {
        EXPECT_EQ(saved.exitCode, 0) << saved.errText().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeOfSetIni,
    ::testing::Values(SizeCase{.name = "AtTheBound", .size = off_t{1024 * 1024}, .sparse = false, .refused = false},
                      SizeCase{
                          .name = "OneByteBeyond", .size = off_t{1024 * 1024} + 1, .sparse = false, .refused = true},
                      SizeCase{.name = "SparseOneGiB", .size = off_t{1} << 30, .sparse = true, .refused = true}),
    alarmtest::rowName);

} // namespace
