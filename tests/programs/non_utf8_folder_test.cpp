// A program folder whose name is no UTF-8 (GBK bytes, as archives made on
// the other system unpack): the command programs find their Set.ini, their
// COM1 link and their instance lock there, and send their frames.

#include "support/frames.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using namespace alarmtest;
using namespace std::chrono_literals;

struct ProgramCase
{
    const char *name;
    const char *program;
    int sound;
    int light;
    QByteArray frame;
};

class NonUtf8Folder : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P(NonUtf8Folder, TheProgramSendsItsFrameThrough)
{
    const ProgramCase &c = GetParam();
    ProgramFolder outer;
    PseudoTerminal line;
    // "报警器" in GBK.
    const RawFolder folder(outer.path(), "\xB1\xA8\xBE\xAF\xC6\xF7");
    ASSERT_TRUE(folder.made());
    ASSERT_TRUE(folder.writeNew("Set.ini", standardSetIni(QStringLiteral("COM1"), 9600, c.sound, c.light)));
    ASSERT_EQ(::symlink(QFile::encodeName(line.slavePath()).constData(), (folder.path() + "/COM1").constData()), 0);
    ASSERT_TRUE(folder.copyProgram(c.program));
    const QByteArray program = folder.path() + '/' + c.program;

    // Started by its own bytes, through a link of a plain name.
    const QString runner = outer.file(QStringLiteral("runner"));
    ASSERT_EQ(::symlink(program.constData(), QFile::encodeName(runner).constData()), 0);
    RunOptions options;
    options.env[QStringLiteral("XDG_RUNTIME_DIR")] = outer.path();
    const RunResult run = runProgram(runner, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    EXPECT_EQ(run.err, QByteArray());
    EXPECT_EQ(line.readAtLeast(9, 5s), QByteArray::fromHex(c.frame));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NonUtf8Folder,
    ::testing::Values(
        ProgramCase{.name = "Brimvale", .program = "brimvale", .sound = 1, .light = 1, .frame = frames::kLightSound1},
        ProgramCase{.name = "Quorrath", .program = "quorrath", .sound = 1, .light = 1, .frame = frames::kAllOff}),
    rowName);

} // namespace
