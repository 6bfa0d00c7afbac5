// A program folder whose name is no UTF-8 (GBK bytes, as archives made on
// the other system unpack): the command programs find their Set.ini, their
// COM1 link and their instance lock there, and send their frames.

#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace alarmtest;
using namespace std::chrono_literals;

bool writeNew(const QByteArray &path, const QByteArray &bytes, mode_t mode)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Removes a folder of bytes that Qt cannot name, with the files made in it.
struct RemovedAtEnd
{
    QByteArray folder;
    std::vector<QByteArray> names;
    ~RemovedAtEnd()
    {
        for (const QByteArray &name : names)
            ::unlink((folder + '/' + name).constData());
        ::rmdir(folder.constData());
    }
};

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
    const QByteArray folder = QFile::encodeName(outer.path()) + "/\xB1\xA8\xBE\xAF\xC6\xF7";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const RemovedAtEnd cleanUp{folder, {"Set.ini", "COM1", c.program}};
    ASSERT_TRUE(writeNew(folder + "/Set.ini", standardSetIni(QStringLiteral("COM1"), 9600, c.sound, c.light), 0644));
    ASSERT_EQ(::symlink(QFile::encodeName(line.slavePath()).constData(), (folder + "/COM1").constData()), 0);
    QFile built(QStringLiteral(ALARM_BIN_DIR "/") + QString::fromLatin1(c.program));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray program = folder + '/' + c.program;
    ASSERT_TRUE(writeNew(program, built.readAll(), 0755));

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

INSTANTIATE_TEST_SUITE_P(Programs, NonUtf8Folder,
                         ::testing::Values(ProgramCase{.name = "Brimvale",
                                                       .program = "brimvale",
                                                       .sound = 1,
                                                       .light = 1,
                                                       .frame = "0110001A000101CE18"},
                                           ProgramCase{.name = "Quorrath",
                                                       .program = "quorrath",
                                                       .sound = 1,
                                                       .light = 1,
                                                       .frame = "0110001A0001000FD8"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
