// Faults of the serial line after a successful opening: the device vanishes
// (the far side of the line closed, as when a USB adapter is pulled) or the
// receiver never reads, so the write cannot complete. Either way the write
// fails with a number within its bounded wait; through the built programs,
// one "串口错误" line and status 4, never a hang.
#include "common/alarm_link.h"
#include "common/exit_status.h"
#include "platform/failure/failure.h"
#include "platform/process/process.h"
#include "platform/serial/serial_control.h"
#include "platform/qt/toolkit.h"

#include "support/frames.h"
#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/wired_folder.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <initializer_list>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

using alarmtest::ExpectedBox;
using alarmtest::PseudoTerminal;
using alarmtest::RunOptions;
using alarmtest::runProgram;
using alarmtest::boxes::portError;
namespace boxes = alarmtest::boxes;
using namespace std::chrono_literals;
namespace fn = platform::failure_number;

constexpr const char *kAllOff = frames::kAllOff;

// What the far side does to the line.
enum class Fault {
    DeviceVanishes,     // the master side is closed
    ReceiverNeverReads, // the line's buffer is full and nobody drains it
};

// Writes into the line from its own side until the line has refused every
// write for a while. One refusal is not enough: the kernel keeps moving bytes
// between a pseudo-terminal's buffers and frees room again shortly after, so
// a line that refused a write once may still take a small frame.
void fillUntilRefused(const QString &slavePath)
{
    const int fd = ::open(QFile::encodeName(slavePath).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QByteArray block(256, 'x');
    for (;;) {
        bool took = false;
        for (const qsizetype size : {qsizetype(256), qsizetype(16), qsizetype(1)}) {
            while (::write(fd, block.constData(), size) > 0)
                took = true;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) <= 0 && !took)
            break;
    }
    ::close(fd);
}

void apply(Fault fault, PseudoTerminal &line)
{
    if (fault == Fault::DeviceVanishes)
        line.closeMaster();
    else
        fillUntilRefused(line.slavePath());
}

struct LineFaultCase
{
    const char *name;
    Fault fault;
};

const LineFaultCase kLineFaults[] = {
    {.name = "DeviceVanishes", .fault = Fault::DeviceVanishes},
    {.name = "ReceiverNeverReads", .fault = Fault::ReceiverNeverReads},
};

class LineFaultAfterOpening : public ::testing::TestWithParam<LineFaultCase>
{
};

TEST_P(LineFaultAfterOpening, SendFrameFailsWithANumberWithinTheWriteBound)
{
    alarmtest::WiredFolder wired({.setIni = std::nullopt});
    platform::SerialControl control;
    control.setPortFolder(wired.folder.corePath());
    common::Open_Port::setUp(control, u"COM1", u"9600,n,8,1");
    common::Open_Port::open(control);
    ASSERT_TRUE(control.portOpen());

    apply(GetParam().fault, wired.line);

    std::optional<std::int32_t> number;
    const auto started = std::chrono::steady_clock::now();
    try {
        common::Send_Frame(control, platform::fromAscii(kAllOff));
    } catch (const platform::Failure &failure) {
        number = failure.number();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(number.has_value()) << "the write was reported as done";
    EXPECT_EQ(*number, fn::DeviceIoError);
    // A hang guard, not a speed figure: the wait is bounded by the control.
    EXPECT_LT(took, platform::SerialControl::kWriteTimeout + 3s);
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaultAfterOpening, ::testing::ValuesIn(kLineFaults), alarmtest::rowName);

// The built programs meet the same faults. A device that vanished before the
// run has no device file any more (its opening fails with 8002, as for a
// pulled adapter); a receiver that never reads lets the opening succeed and
// stops the write.
struct ProgramFaultCase
{
    const char *name;
    const char *program;
    Fault fault;
    ExpectedBox box; // the one line on standard error
};

const ProgramFaultCase kProgramFaults[] = {
    {.name = "BrimvaleDeviceGone",
     .program = "brimvale",
     .fault = Fault::DeviceVanishes,
     .box = portError(boxes::kNoSuchPort)},
    {.name = "QuorrathDeviceGone",
     .program = "quorrath",
     .fault = Fault::DeviceVanishes,
     .box = portError(boxes::kNoSuchPort)},
    {.name = "BrimvaleReceiverNeverReads",
     .program = "brimvale",
     .fault = Fault::ReceiverNeverReads,
     .box = portError(boxes::otherError(57))},
    {.name = "QuorrathReceiverNeverReads",
     .program = "quorrath",
     .fault = Fault::ReceiverNeverReads,
     .box = portError(boxes::otherError(57))},
};

class LineFaultInARun : public ::testing::TestWithParam<ProgramFaultCase>
{
};

TEST_P(LineFaultInARun, OneSerialErrorLineAndStatusFour)
{
    const ProgramFaultCase &c = GetParam();
    alarmtest::WiredFolder wired;
    const QString program = wired.program(QString::fromLatin1(c.program));

    apply(c.fault, wired.line);

    RunOptions options;
    options.timeout = 20s;
    const auto run = runProgram(program, options);
    ASSERT_FALSE(run.timedOut) << "the run hung";
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, common::exit_status::PortFailure);
    EXPECT_EQ(run.errText(), QString::fromUtf8(alarmtest::errOutput({c.box})));
    if (c.fault == Fault::ReceiverNeverReads) {
        // Once the line drains, no byte of the refused frame follows.
        EXPECT_FALSE(wired.line.readUntilQuiet(300ms).contains('\x01'));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaultInARun, ::testing::ValuesIn(kProgramFaults), alarmtest::rowName);

} // namespace
