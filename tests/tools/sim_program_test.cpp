// The built alarm-sim, headless, seen through its standard output.
#include "sim_process.h"

#include "support/frames.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

using namespace alarmtest;

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

// What a program does: open the port, write once, close.
void writeBurst(const QString &port, const QByteArray &bytes)
{
    // The port is the link the simulator puts in the folder, so callers wait for waitUntilLinked()
    // first. O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The
    // ASSERT leaves only this helper; the calling test goes on and then fails at its missing line.
    const int fd = ::open(QFile::encodeName(port).constData(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0) << port.toStdString();
    // One write hands over the whole burst. The expected texts count the bytes of a burst, so it
    // must not go out in pieces.
    EXPECT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

// Four fields parted by tabs: local time with milliseconds and a zone (Z or an offset such as
// +01:00), upper-case hex pairs with single blanks between them, then two texts that are not
// empty. The pattern is anchored at both ends and the texts exclude tabs, so a fifth field fails
// the match.
const QRegularExpression kLineShape(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)\t([0-9A-F]{2}( [0-9A-F]{2})*)\t[^\t]+\t[^\t]+$)"));

struct Burst
{
    const char *name;
    QByteArray bytes;
    // Compared with the whole fourth field, not searched for within the line.
    const char *english;
};

} // namespace

// Each row starts a simulator of its own, so no burst can be affected by the one before it.
class SimulatorBursts : public ::testing::TestWithParam<Burst>
{
};

TEST_P(SimulatorBursts, PrintOneLineEachWithBytesAndMeaning)
{
    // Declared before the simulator and therefore destroyed after it: the folder is still there
    // while the simulator shuts down.
    ProgramFolder folder;
    SimProcess sim({QStringLiteral("--folder"), folder.path()});
    ASSERT_TRUE(sim.waitUntilLinked()) << sim.errText().toStdString();
    // No --port is given, so this also pins COM1 as the port used by default.
    writeBurst(folder.file(QStringLiteral("COM1")), GetParam().bytes);
    const auto line = sim.nextLine();
    ASSERT_TRUE(line) << sim.errText().toStdString();
    EXPECT_TRUE(kLineShape.match(*line).hasMatch()) << line->toStdString();
    const QStringList fields = line->split(QLatin1Char('\t'));
    // Fatal, because fields[1] and fields[3] are indexed below.
    ASSERT_EQ(fields.size(), 4);
    // With the blanks gone, "01 10 00" becomes "011000", the form toHex().toUpper() gives for the
    // bytes that were written.
    EXPECT_EQ(QString(fields[1]).remove(QLatin1Char(' ')).toStdString(),
              GetParam().bytes.toHex().toUpper().toStdString());
    EXPECT_EQ(fields[3].toStdString(), GetParam().english);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// The last three rows vary the nine-byte frame 01 10 00 1A 00 01 01 CE 18. A final 19 in place of
// 18 breaks the checksum, the first five bytes alone are too short, and 0D 0A appended makes 9 + 2
// = 11 bytes, which is reported as one long burst and not as a good frame with a remainder.
INSTANTIATE_TEST_SUITE_P(
    Table, SimulatorBursts,
    ::testing::Values(
        Burst{.name = "mode0", .bytes = frames::bytes(frames::kAllOff), .english = "mode 0: light off, no sound"},
        Burst{.name = "mode1", .bytes = frames::bytes(frames::kLightSound1), .english = "mode 1: light on, sound 1"},
        Burst{.name = "mode2", .bytes = frames::bytes(frames::kLightOnly), .english = "mode 2: light on, no sound"},
        Burst{.name = "mode3", .bytes = frames::bytes(frames::kSound1Only), .english = "mode 3: light off, sound 1"},
        Burst{.name = "mode4", .bytes = frames::bytes(frames::kLightSound2), .english = "mode 4: light on, sound 2"},
        Burst{.name = "mode5", .bytes = frames::bytes(frames::kSound2Only), .english = "mode 5: light off, sound 2"},
        Burst{.name = "bad_checksum",
              .bytes = QByteArray::fromHex("0110001A000101CE19"),
              .english = "error: bad checksum (expected CE 18)"},
        Burst{.name = "short_burst",
              .bytes = QByteArray::fromHex("0110001A00"),
              .english = "error: short burst (5 bytes)"},
        Burst{.name = "stray_bytes_after_a_frame",
              .bytes = QByteArray::fromHex("0110001A000101CE180D0A"),
              .english = "error: long burst (11 bytes)"}),
    alarmtest::rowName);

TEST(Simulator, KeepsReadingWhileProgramsComeAndGo)
{
    // Each client opens and closes the line; the simulator's own hold on the
    // slave keeps the next burst readable.
    ProgramFolder folder;
    SimProcess sim({QStringLiteral("--folder"), folder.path(), QStringLiteral("--port"), QStringLiteral("4")});
    ASSERT_TRUE(sim.waitUntilLinked()) << sim.errText().toStdString();
    const QString port = folder.file(QStringLiteral("COM4"));
    // The two frames alternate, so a line repeated from the previous burst cannot pass for the new
    // one. Taking each line before the next write also keeps neighbouring bursts from running
    // together.
    for (int round = 0; round < 3; ++round) {
        writeBurst(port, frames::bytes(frames::kLightSound1));
        auto line = sim.nextLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->endsWith(QStringLiteral("mode 1: light on, sound 1"))) << line->toStdString();
        writeBurst(port, frames::bytes(frames::kAllOff));
        line = sim.nextLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->endsWith(QStringLiteral("mode 0: light off, no sound"))) << line->toStdString();
    }
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    // Six bursts gave the six lines taken above; anything left over would be an extra or split
    // line.
    EXPECT_TRUE(sim.restOfOutput().isEmpty()) << sim.restOfOutput().toStdString();
}

// An unreachable display is no reason to end: the simulator reports it on standard error, then
// links and prints as it does without a window.
TEST(Simulator, PrintsOnlyWhenItsDisplayCannotBeReached)
{
    ProgramFolder folder;
    // A display number nothing listens on.
    SimProcess sim({QStringLiteral("--folder"), folder.path()}, ":987");
    ASSERT_TRUE(sim.waitUntilLinked()) << sim.errText().toStdString();
    // errText() holds only what has been read so far, so the message has to have come in by the
    // time the link was reported.
    EXPECT_TRUE(sim.errText().contains(QStringLiteral("the display cannot be reached"))) << sim.errText().toStdString();
    writeBurst(folder.file(QStringLiteral("COM1")), frames::bytes(frames::kLightOnly));
    const auto line = sim.nextLine();
    ASSERT_TRUE(line) << sim.errText().toStdString();
    // The leading tab ties the text to the start of the last field.
    EXPECT_TRUE(line->endsWith(QStringLiteral("\tmode 2: light on, no sound"))) << line->toStdString();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// The parameter is the number of the signal that ends the simulator.
class SimulatorEnd : public ::testing::TestWithParam<int>
{
};

TEST_P(SimulatorEnd, RemovesItsLinkAndExitsZero)
{
    ProgramFolder folder;
    SimProcess sim({QStringLiteral("--folder"), folder.path()});
    ASSERT_TRUE(sim.waitUntilLinked()) << sim.errText().toStdString();
    // Without this check the last expectation would also hold for a link that was never made.
    ASSERT_TRUE(QFileInfo(folder.file(QStringLiteral("COM1"))).isSymLink());
    EXPECT_EQ(sim.stop(GetParam()), 0) << sim.errText().toStdString();
    // isSymLink() looks at the entry itself. exists() follows the link, so it would also be false
    // for a link left behind with its pseudo-terminal gone.
    EXPECT_FALSE(QFileInfo(folder.file(QStringLiteral("COM1"))).isSymLink());
}

// sigabbrev_np is a glibc extension that gives "TERM", "INT" and "HUP". It returns null for an
// unknown number, which std::string must not be given, so only real signals belong in this list.
INSTANTIATE_TEST_SUITE_P(Signals, SimulatorEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

struct Refusal
{
    const char *name;
    QStringList arguments; // "%F" stands for the program folder
    // COM1 is made an ordinary file before the run, and must come through it unchanged.
    bool comIsFile;
    int status;
    const char *stderrHas;
};

class SimulatorRefuses : public ::testing::TestWithParam<Refusal>
{
};

// These runs end by themselves, so runProgram collects the whole result instead of SimProcess
// reading line by line.
TEST_P(SimulatorRefuses, WithAClearMessageAndItsOwnStatus)
{
    ProgramFolder folder;
    if (GetParam().comIsFile)
        folder.write(QStringLiteral("COM1"), "not a port");
    QStringList args{QStringLiteral("--headless")};
    // Taken by value because replace() edits the string in place. "%F/nowhere" becomes a path
    // below the fresh folder that does not exist.
    for (QString a : GetParam().arguments)
        args << a.replace(QStringLiteral("%F"), folder.path());
    RunOptions options;
    options.arguments = args;
    const RunResult run = runProgram(SimProcess::program(), options);
    ASSERT_TRUE(run.exited) << run.errText().toStdString();
    EXPECT_EQ(run.exitCode, GetParam().status);
    EXPECT_TRUE(run.errText().contains(QString::fromUtf8(GetParam().stderrHas))) << run.errText().toStdString();
    // The message belongs on standard error; standard output stays free for burst lines.
    EXPECT_TRUE(run.out.isEmpty());
    if (GetParam().comIsFile) {
        EXPECT_EQ(folder.read(QStringLiteral("COM1")), QByteArray("not a port"));
    }
}

// Status 1 stands for bad arguments, 2 for a missing folder and 3 for a COM entry that is not the
// simulator's to replace.
INSTANTIATE_TEST_SUITE_P(Table, SimulatorRefuses,
                         ::testing::Values(Refusal{.name = "missing_folder",
                                                   .arguments = {QStringLiteral("--folder"),
                                                                 QStringLiteral("%F/nowhere")},
                                                   .comIsFile = false,
                                                   .status = 2,
                                                   .stderrHas = "the folder does not exist"},
                                           Refusal{.name = "com1_is_a_file",
                                                   .arguments = {QStringLiteral("--folder"), QStringLiteral("%F")},
                                                   .comIsFile = true,
                                                   .status = 3,
                                                   .stderrHas = "is not a simulator's link"},
                                           Refusal{.name = "port_zero",
                                                   .arguments = {QStringLiteral("--port"), QStringLiteral("0")},
                                                   .comIsFile = false,
                                                   .status = 1,
                                                   .stderrHas = "--port takes 1 to 9"},
                                           Refusal{.name = "unknown_option",
                                                   .arguments = {QStringLiteral("--baud")},
                                                   .comIsFile = false,
                                                   .status = 1,
                                                   .stderrHas = "unknown argument --baud"}),
                         alarmtest::rowName);
