// Brimvale and Quorrath, copied into a program folder, drive the simulator
// through its COM1 link: what the device sees is the configured state.
#include "sim_process.h"

#include "support/expected_boxes.h"
#include "support/program_folder.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

using namespace alarmtest;

namespace {

// One row: the light and sound values written to Set.ini, the rate, and the text the simulator
// must print for them.
struct Setting
{
    int light;
    int sound;
    int bps;
    const char *seen; // the English part of the simulator's line
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in Setting's namespace.
void PrintTo(const Setting &s, std::ostream *os)
{
    *os << s.seen << " at " << s.bps;
}

class ProgramsAgainstSimulator : public ::testing::TestWithParam<Setting>
{
protected:
    void SetUp() override
    {
        m_brimvale = m_folder.copyProgram(QStringLiteral("brimvale"));
        m_quorrath = m_folder.copyProgram(QStringLiteral("quorrath"));
        m_sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--folder"), m_folder.path()});
        // No program may run before the link exists. A failure here skips the test body, but
        // TearDown still runs.
        ASSERT_TRUE(m_sim->waitUntilLinked()) << m_sim->errText().toStdString();
    }

    void TearDown() override
    {
        // Empty if SetUp ended before the simulator was made.
        if (m_sim) {
            EXPECT_EQ(m_sim->stop(SIGTERM), 0);
        }
    }

    static void expectSuccess(const RunResult &run)
    {
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    }

    // Takes one line per call. With no line it returns the simulator's error text instead, so the
    // caller's comparison fails and shows the cause.
    std::string nextSeen()
    {
        const auto line = m_sim->nextLine();
        if (!line)
            return "(no line) " + m_sim->errText().toStdString();
        // Drops the first three tab-separated fields and keeps the rest: "a\tb\tc\tmode 0" gives
        // "mode 0".
        return line->section(QLatin1Char('\t'), 3).toStdString();
    }

    // Declared before m_sim and so destroyed after it: the folder outlasts the simulator that uses
    // it.
    ProgramFolder m_folder;
    QString m_brimvale;
    QString m_quorrath;
    std::unique_ptr<SimProcess> m_sim;
};

} // namespace

TEST_P(ProgramsAgainstSimulator, BrimvaleSetsTheStateAndQuorrathSwitchesItOff)
{
    const Setting &s = GetParam();
    // Sound goes before light here, the reverse of Setting; all are ints, so a swap would still
    // compile.
    m_folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), s.bps, s.sound, s.light));
    expectSuccess(runProgram(m_brimvale));
    EXPECT_EQ(nextSeen(), s.seen);
    expectSuccess(runProgram(m_quorrath));
    // In the mode 0 row both lines read the same; a second line arriving is what shows that
    // Quorrath sent something.
    EXPECT_EQ(nextSeen(), "mode 0: light off, no sound");
}

// Both light values with each of the three sound values; two of the rows also change the rate.
INSTANTIATE_TEST_SUITE_P(
    EveryState, ProgramsAgainstSimulator,
    ::testing::Values(Setting{.light = 0, .sound = 0, .bps = 9600, .seen = "mode 0: light off, no sound"},
                      Setting{.light = 1, .sound = 1, .bps = 9600, .seen = "mode 1: light on, sound 1"},
                      Setting{.light = 1, .sound = 0, .bps = 1200, .seen = "mode 2: light on, no sound"},
                      Setting{.light = 0, .sound = 1, .bps = 115200, .seen = "mode 3: light off, sound 1"},
                      Setting{.light = 1, .sound = 2, .bps = 9600, .seen = "mode 4: light on, sound 2"},
                      Setting{.light = 0, .sound = 2, .bps = 9600, .seen = "mode 5: light off, sound 2"}),
    [](const auto &info) {
        // Test names allow only letters, digits and underscores, so `seen` cannot serve; the third
        // row becomes "light1_sound0_1200".
        return "light" + std::to_string(info.param.light) + "_sound" + std::to_string(info.param.sound) + "_" +
               std::to_string(info.param.bps);
    });

// A TEST_F has no parameter, so neither this body nor SetUp may call GetParam().
TEST_F(ProgramsAgainstSimulator, AProgramPointedElsewhereSendsTheSimulatorNothing)
{
    m_folder.writeSetIni(standardSetIni(QStringLiteral("COM2"), 9600, 1, 1));
    const RunResult failed = runProgram(m_brimvale);
    EXPECT_EQ(failed.exitCode, 4) << failed.errText().toStdString();
    // COM2 names nothing in the folder: the simulator's line is COM1.
    EXPECT_EQ(failed.errText(),
              QString::fromUtf8(alarmtest::errOutput({alarmtest::boxes::portError(alarmtest::boxes::kNoSuchPort)})));
    // The next line the simulator prints is Quorrath's: nothing came between.
    m_folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    expectSuccess(runProgram(m_quorrath));
    // Had Brimvale's light 1, sound 1 got through, this would read "mode 1: light on, sound 1".
    EXPECT_EQ(nextSeen(), "mode 0: light off, no sound");
}
