// The serial control on real pseudo-terminals and real paths: which device a
// port number names, the three failures of an opening, the line settings that
// reach the device, and the settings texts it takes.

#include "common/alarm_link.h"
#include "platform/failure/failure.h"
#include "platform/files/native_path.h"
#include "platform/serial/serial_control.h"
#include "platform/qt/toolkit.h"

#include "support/write_recorder.h"
#include "support/named_rows.h"
#include "support/failure_of.h"
#include "support/holder_process.h"
#include "support/program_folder.h"
#include "support/pseudo_terminal.h"
#include "support/wired_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using alarmtest::WriteRecorder;

using alarmtest::PrintTo;

using alarmtest::failureOf;
using alarmtest::HolderProcess;
using alarmtest::ProgramFolder;
using alarmtest::PseudoTerminal;
using platform::Failure;
using platform::fromQString;
using platform::SerialControl;
using platform::Text;
using platform::TextView;
namespace fn = platform::failure_number;

// Drives a SerialControl against the slave side of a pseudo-terminal reached through COMn links in
// a folder, and judges it from both ends: by what the control reports and by what the line itself
// holds or receives. Most openings go through openPort, which sets the folder, then the port name
// and settings, then opens; tests that expect a refusal often make these calls one by one, so that
// the failure can be tied to the opening. failureOf turns a thrown failure into its number, or
// nullopt when nothing is thrown. Rows of cases cover failed openings, line rates and settings
// texts.
void openPort(SerialControl &control, TextView folder, TextView portName, TextView settings)
{
    control.setPortFolder(folder);
    common::Open_Port::setUp(control, portName, settings);
    common::Open_Port::open(control);
}
// Takes the folder as Qt holds it and goes on to the overload above, so both forms make the same
// three calls in the same order.
void openPort(SerialControl &control, const QString &folder, TextView portName, TextView settings)
{
    openPort(control, fromQString(folder), portName, settings);
}

// Bytes for the line, written as hex digits.
platform::Bytes hex(const char *digits)
{
    // Two digits make one byte: "0110" becomes the two bytes 0x01 0x10.
    return QByteArray::fromHex(digits).toStdString();
}

// Puts the line into a state far from 9600,n,8,1 without flow control, so
// that an opening that does not set the line is seen.
void scrambleLine(const PseudoTerminal &line)
{
    // O_NOCTTY keeps the line from becoming this process's controlling terminal.
    const int fd = ::open(QFile::encodeName(line.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // An ASSERT here ends this helper but not the calling test, so a caller that depends on the
    // scrambled state has to check it itself.
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    // The data bits are a field of several bits, not a flag. CS7 put over a CS8 still there would
    // read as CS8, so the field is emptied first.
    t.c_cflag &= ~CSIZE;
    t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    // With these set the line treats 0x11 and 0x13 as flow control instead of data.
    t.c_iflag |= IXON | IXOFF;
    // ONLCR works only together with OPOST: a 0x0a sent out then arrives as 0x0d 0x0a.
    t.c_oflag |= OPOST | ONLCR;
    ::cfsetispeed(&t, B300);
    ::cfsetospeed(&t, B300);
    // The settings belong to the line and not to this descriptor, so they outlast the close below
    // and are what the control finds when it opens.
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
}

// Follows links to the real device, the form in which openDevice is compared. A path that does not
// exist gives an empty text.
Text canonical(const QString &path)
{
    return fromQString(QFileInfo(path).canonicalFilePath());
}

// Another process that opens a port through its own serial control and holds
// it until released or killed.
HolderProcess portHolder(const QString &folder, std::int16_t port)
{
    // The control is created inside the callback, so the port is held by the other process and not
    // by the test's own.
    return HolderProcess([&](const HolderProcess::Hold &hold) {
        SerialControl control;
        control.setPortFolder(fromQString(folder));
        // No settings text is given: the holder opens with the control's initial one, as only the
        // holding matters here.
        control.setCommPort(port);
        bool opened = true;
        try {
            control.setPortOpen(true);
        } catch (const Failure &) {
            opened = false;
        }
        // The outcome is handed over while the control is still in scope, so the port stays open
        // for as long as hold waits. A failed opening is reported as false instead of escaping as
        // an exception.
        hold(opened);
    });
}

// Both members are made anew for each test and outlive the controls declared in its body, so a
// control closes its port before the line and the folder go away.
class SerialControlTest : public ::testing::Test
{
protected:
    ProgramFolder folder;
    PseudoTerminal line;
    // Builds a path and creates nothing: com(3) is the entry COM3 in the folder, which exists once
    // a test links it.
    QString com(int n) const { return folder.file(QStringLiteral("COM%1").arg(n)); }
};

// ---- Which device a port number names ----

TEST_F(SerialControlTest, PortNumberNamesTheFolderEntryElseTheSystemPort)
{
    line.linkAs(com(3));
    // The target "gone" is never created. A lookup that asked whether the link's target exists
    // would miss this entry and fall back to the system port.
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("gone")), com(5)));
    SerialControl control;
    control.setPortFolder(folder.corePath());

    EXPECT_EQ(control.devicePathFor(3), fromQString(com(3)));
    EXPECT_EQ(control.devicePathFor(5), fromQString(com(5))) << "a dangling link still names the port";
    // Without an entry in the folder the system ports count from zero, so port n is ttyS(n-1): 4
    // gives ttyS3.
    EXPECT_EQ(control.devicePathFor(4), u"/dev/ttyS3");
    EXPECT_EQ(control.devicePathFor(1), u"/dev/ttyS0");
    EXPECT_EQ(control.devicePathFor(9), u"/dev/ttyS8");
    // Port 0 would need a ttyS-1, so it names no device and the path is empty.
    EXPECT_EQ(control.devicePathFor(0), Text());
}

TEST_F(SerialControlTest, OpensTheDeviceBehindTheLink)
{
    line.linkAs(com(1));
    SerialControl control;
    EXPECT_FALSE(control.portOpen()) << "closed when created";
    openPort(control, folder.path(), u"COM1", u"9600,n,8,1");
    EXPECT_TRUE(control.portOpen());
    // The open device is reported as the resolved path, not as the COM1 link, and the report is
    // empty again after closing.
    EXPECT_EQ(control.openDevice(), canonical(line.slavePath()));
    control.setPortOpen(false);
    EXPECT_FALSE(control.portOpen());
    EXPECT_EQ(control.openDevice(), Text());
}

// Archives from the original platform unpack with folder names in GBK bytes,
// which are no UTF-8: the COMn entry is still found and opened through them.
TEST_F(SerialControlTest, PortFolderWhoseNameIsNotUtf8)
{
    // 0xb1 cannot begin a character in UTF-8, so the path is kept as bytes and the folder is made
    // with system calls rather than through Qt.
    const QByteArray native = platform::nativePath(folder.path()) + "/\xb1\xa8\xbe\xaf"; // 报警 in GBK
    ASSERT_EQ(::mkdir(native.constData(), 0755), 0);
    // Qt's own removal of the fixture cannot name these bytes: removed here.
    struct Cleanup
    {
        QByteArray folder;
        // The link goes first, because rmdir takes only an empty folder. Being a destructor, this
        // also runs when an ASSERT leaves the test early, and it runs before the fixture's own
        // folder is removed.
        ~Cleanup()
        {
            ::unlink((folder + "/COM2").constData());
            ::rmdir(folder.constData());
        }
    } cleanup{native};
    ASSERT_EQ(::symlink(QFile::encodeName(line.slavePath()).constData(), (native + "/COM2").constData()), 0);
    // The four bytes must survive the way into Text and back: the opening below reaches the device
    // only if the path comes out unchanged.
    const Text gbkFolder = platform::pathFromNative(native.toStdString());
    SerialControl control;
    control.setPortFolder(gbkFolder);

    EXPECT_EQ(control.devicePathFor(2), gbkFolder + u"/COM2");
    // The fallback works for this folder too, which shows that the COM2 above was found by a real
    // lookup.
    EXPECT_EQ(control.devicePathFor(3), u"/dev/ttyS2");
    openPort(control, gbkFolder, u"COM2", u"9600,n,8,1");
    EXPECT_EQ(control.openDevice(), canonical(line.slavePath()));
    control.setOutput(hex("0110"));
    EXPECT_EQ(line.readAtLeast(2).toHex(), QByteArray("0110"));
}

// ---- The three failures of an opening ----

struct OpenFailureCase
{
    const char *name;
    // Fills the folder before the control looks at it; rows that need an empty folder pass a
    // function that does nothing.
    std::function<void(const ProgramFolder &)> prepare;
    std::int16_t port;
    std::int32_t failure;
    bool needsNonRoot = false;
    // For a row that relies on the fallback device being absent: where the machine has that port,
    // the opening would end differently.
    QString mustNotExist = {}; // skipped where this path exists
};

// Not built on the fixture above: a row needs no pseudo-terminal and makes its own folder in the
// test body.
class OpeningFailure : public ::testing::TestWithParam<OpenFailureCase>
{
};

TEST_P(OpeningFailure, FailsWithItsNumberAndStaysClosed)
{
    const OpenFailureCase &c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root opens any device";
    if (!c.mustNotExist.isEmpty() && QFileInfo::exists(c.mustNotExist))
        GTEST_SKIP() << c.mustNotExist.toStdString() << " exists here";
    ProgramFolder folder;
    c.prepare(folder);
    SerialControl control;
    control.setPortFolder(folder.corePath());
    // Stands outside failureOf: even port 0 has to be accepted here, and the refusal comes with
    // the opening.
    control.setCommPort(c.port);

    // An opening that succeeds gives nullopt, which equals no number, so it fails the test as
    // well. The two checks after it make sure that no half-open state is left behind.
    EXPECT_EQ(failureOf([&] { control.setPortOpen(true); }), c.failure);
    EXPECT_FALSE(control.portOpen());
    EXPECT_EQ(control.openDevice(), Text());
}

// QFile::link does not replace an existing name, so an old entry is removed first. It throws
// instead of asserting, because an ASSERT would leave just this helper and the row would go on
// without its link.
void linkTo(const ProgramFolder &folder, const QString &name, const QString &target)
{
    QFile::remove(folder.file(name));
    if (!QFile::link(target, folder.file(name)))
        throw std::runtime_error("cannot link " + name.toStdString());
}

// The rows divide the two numbers. Where nothing exists behind the port number, as with a dangling
// link, port 0 or an absent system port, it is InvalidPortNumber. Where something exists but
// cannot be opened as a terminal, it is DeviceNotOpen.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpeningFailure,
    ::testing::Values(
        OpenFailureCase{
            .name = "DanglingLink",
            .prepare =
                [](const ProgramFolder &f) { linkTo(f, QStringLiteral("COM2"), f.file(QStringLiteral("none"))); },
            .port = 2,
            .failure = fn::InvalidPortNumber},
        OpenFailureCase{
            .name = "PortZero", .prepare = [](const ProgramFolder &) {}, .port = 0, .failure = fn::InvalidPortNumber},
        OpenFailureCase{.name = "NoLinkNoSystemPort",
                        .prepare = [](const ProgramFolder &) {},
                        .port = 9,
                        .failure = fn::InvalidPortNumber,
                        .needsNonRoot = false,
                        .mustNotExist = QStringLiteral("/dev/ttyS8")},
        OpenFailureCase{.name = "RegularFile",
                        .prepare = [](const ProgramFolder &f) { f.write(QStringLiteral("COM1"), "not a device"); },
                        .port = 1,
                        .failure = fn::DeviceNotOpen},
        OpenFailureCase{.name = "LinkToRegularFile",
                        .prepare =
                            [](const ProgramFolder &f) {
                                // Differs from the dangling link just in that the target exists,
                                // and that alone moves the result from InvalidPortNumber to
                                // DeviceNotOpen.
                                f.write(QStringLiteral("plain"), "");
                                linkTo(f, QStringLiteral("COM1"), f.file(QStringLiteral("plain")));
                            },
                        .port = 1,
                        .failure = fn::DeviceNotOpen},
        OpenFailureCase{.name = "Directory",
                        .prepare = [](const ProgramFolder &f) { QDir(f.path()).mkdir(QStringLiteral("COM6")); },
                        .port = 6,
                        .failure = fn::DeviceNotOpen},
        OpenFailureCase{.name = "Fifo",
                        .prepare =
                            [](const ProgramFolder &f) {
                                // Opening a FIFO in one direction normally waits for the other
                                // end, so an opening that waited would hang on this row instead of
                                // failing.
                                if (::mkfifo(QFile::encodeName(f.file(QStringLiteral("COM5"))).constData(), 0666) != 0)
                                    throw std::runtime_error("mkfifo");
                            },
                        .port = 5,
                        .failure = fn::DeviceNotOpen},
        OpenFailureCase{
            .name = "NotATerminalDevice",
            .prepare = [](const ProgramFolder &f) { linkTo(f, QStringLiteral("COM4"), QStringLiteral("/dev/null")); },
            .port = 4,
            .failure = fn::DeviceNotOpen},
        OpenFailureCase{.name = "PermissionDenied",
                        .prepare =
                            [](const ProgramFolder &f) {
                                f.write(QStringLiteral("COM1"), "");
                                // Mode 000: the entry exists but can be neither read nor written.
                                // Root is not held back by these bits, hence needsNonRoot.
                                QFile::setPermissions(f.file(QStringLiteral("COM1")), QFileDevice::Permissions());
                            },
                        .port = 1,
                        .failure = fn::DeviceNotOpen,
                        .needsNonRoot = true}),
    alarmtest::rowName);

TEST_F(SerialControlTest, HeldByAnotherControlGives8005UntilClosed)
{
    line.linkAs(com(1));
    // Both controls live in one process, where a lock kept per process, such as a POSIX fcntl
    // lock, would let the second one in.
    SerialControl first;
    SerialControl second;
    openPort(first, folder.path(), u"COM1", u"9600,n,8,1");

    second.setPortFolder(folder.corePath());
    common::Open_Port::setUp(second, u"COM1", u"9600,n,8,1");
    EXPECT_EQ(failureOf([&] { common::Open_Port::open(second); }), fn::PortAlreadyOpen);
    EXPECT_FALSE(second.portOpen());
    EXPECT_TRUE(first.portOpen());

    first.setPortOpen(false);
    // No new setUp: the folder, port and settings given before the refusal are still in force.
    EXPECT_EQ(failureOf([&] { common::Open_Port::open(second); }), std::nullopt) << "can be opened again";
    EXPECT_TRUE(second.portOpen());
}

// A refused opening leaves the holder's line as the holder set it, and nothing
// of the opening outlives the holder: no exclusive mode, no lock file.
TEST_F(SerialControlTest, RefusedOpeningLeavesTheHoldersLineAlone)
{
    line.linkAs(com(1));
    SerialControl first;
    openPort(first, folder.path(), u"COM1", u"4800,n,8,1");
    {
        // Asked of the slave side, where exclusive mode would sit (root opens it anyway).
        const std::optional<bool> exclusive = alarmtest::exclusiveMode(line.slavePath());
        ASSERT_TRUE(exclusive.has_value()) << "the slave side cannot be opened or asked";
        EXPECT_FALSE(*exclusive) << "exclusive mode would outlive a killed holder on a line kept open";
    }

    SerialControl second;
    // The refused settings differ from the holder's in rate, parity, data bits and stop bits, so a
    // part applied before the refusal would show below.
    EXPECT_EQ(failureOf([&] { openPort(second, folder.path(), u"COM1", u"19200,e,7,2"); }), fn::PortAlreadyOpen);
    const termios t = line.lineSettings();
    EXPECT_EQ(alarmtest::baudOf(t), 4800);
    // CS8 alone under this mask means eight data bits, no parity and one stop bit; "e,7,2" would
    // have left CS7, PARENB and CSTOPB.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));

    // Makes the name a lock file would carry: dropping the five characters of "/dev/" turns
    // /dev/pts/7 into pts/7, then pts_7, and the file looked for is LCK..pts_7.
    Text device = canonical(line.slavePath()).substr(5);
    std::replace(device.begin(), device.end(), u'/', u'_');
    for (const char *dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"})
        EXPECT_FALSE(QFileInfo::exists(
            QDir(QString::fromLatin1(dir)).filePath(QStringLiteral("LCK..") + platform::toQString(device))))
            << dir;
}

TEST_F(SerialControlTest, TwoLinksToOneDeviceExcludeEachOther)
{
    line.linkAs(com(1));
    line.linkAs(com(2));
    // A link to the link: still the same device.
    ASSERT_TRUE(QFile::link(com(2), com(3)));
    SerialControl first;
    openPort(first, folder.path(), u"COM1", u"9600,n,8,1");

    // The hold has to go by the device and not by the path: COM2 leads to it in one step, COM3 in
    // two.
    for (const char *name : {"COM2", "COM3"}) {
        SerialControl second;
        second.setPortFolder(folder.corePath());
        common::Open_Port::setUp(second, platform::fromAscii(name), u"9600,n,8,1");
        EXPECT_EQ(failureOf([&] { common::Open_Port::open(second); }), fn::PortAlreadyOpen) << name;
    }
}

TEST_F(SerialControlTest, HeldByAnotherProcessGives8005)
{
    line.linkAs(com(1));
    line.linkAs(com(2));
    // The holder takes the line as COM2 and this process tries it as COM1, so neither the shared
    // name nor shared memory can be what refuses the opening.
    HolderProcess holder = portHolder(folder.path(), 2);
    ASSERT_TRUE(holder.taken());

    SerialControl control;
    control.setPortFolder(folder.corePath());
    common::Open_Port::setUp(control, u"COM1", u"9600,n,8,1");
    EXPECT_EQ(failureOf([&] { common::Open_Port::open(control); }), fn::PortAlreadyOpen);

    holder.release();
    EXPECT_EQ(failureOf([&] { common::Open_Port::open(control); }), std::nullopt);
}

TEST_F(SerialControlTest, KilledHolderDoesNotBlockTheNextOpening)
{
    line.linkAs(com(1));
    // Opened before the holder takes the line, so that it stays usable.
    const int fd = ::open(QFile::encodeName(line.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HolderProcess holder = portHolder(folder.path(), 1);
    ASSERT_TRUE(holder.taken());
    // A killed process runs no destructors, so the port is given up only as far as the kernel does
    // it when the process ends.
    holder.kill();
    // A real device's exclusive mode ends with its last close; here the
    // fixture keeps the slave side open, so it is ended by hand.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);

    SerialControl control;
    EXPECT_EQ(failureOf([&] { openPort(control, folder.path(), u"COM1", u"9600,n,8,1"); }), std::nullopt);
}

// ---- Line settings reach the device ----

class LineSettingsApplied : public ::testing::TestWithParam<int>
{
};

TEST_P(LineSettingsApplied, BaudEightDataBitsNoParityOneStopNoFlowControlRaw)
{
    const int baud = GetParam();
    alarmtest::WiredFolder wired({.setIni = std::nullopt});
    PseudoTerminal &line = wired.line;
    scrambleLine(line);
    // baudOf gives 0 for the 300 baud set above. This proves that the scrambling took; otherwise a
    // line that already had the wanted state would pass without the control setting anything.
    ASSERT_EQ(alarmtest::baudOf(line.lineSettings()), 0);

    SerialControl control;
    openPort(control, wired.folder.path(), u"COM1", platform::number(baud) + u",n,8,1");

    // Read while the port is open, because closing puts the earlier settings back.
    const termios t = line.lineSettings();
    EXPECT_EQ(alarmtest::baudOf(t), baud);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    // OPOST is enough to check: with it off, ONLCR has no effect even if its bit is still set.
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "bytes go out unaltered";

    // Bytes that a cooked line would change or act on arrive as they were.
    const QByteArray raw = QByteArray::fromHex("0a0d1113ff007f03");
    // With output processing left on, the leading 0a would arrive as 0d 0a and the comparison
    // would fail.
    control.setOutput(raw.toStdString());
    EXPECT_EQ(line.readAtLeast(raw.size()).toHex(' '), raw.toHex(' '));
}

// The rates here have B constants of their own; one without is tested separately. The word before
// the number makes readable test names such as Baud9600.
INSTANTIATE_TEST_SUITE_P(Bauds, LineSettingsApplied,
                         ::testing::Values(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200),
                         [](const auto &info) { return "Baud" + std::to_string(info.param); });

// The line gets back what it had before the opening when the port closes, as
// it did under the serial layer the control once stood on.
TEST_F(SerialControlTest, ClosingPutsTheLinesSettingsBack)
{
    line.linkAs(com(1));
    scrambleLine(line);
    // Taken after the scrambling, so the state to be restored is unlike the one the control sets.
    const termios before = line.lineSettings();
    SerialControl control;
    openPort(control, folder.path(), u"COM1", u"19200,n,8,1");
    // Shows that the opening did change the line; if it had not, equal settings after closing
    // would prove nothing.
    ASSERT_EQ(alarmtest::baudOf(line.lineSettings()), 19200);
    control.setPortOpen(false);
    const termios after = line.lineSettings();
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// A rate with no B constant of its own still reaches the line, as the
// kernel's own speed field (BOTHER in the baud bits).
TEST_F(SerialControlTest, RateWithoutItsOwnConstant)
{
    line.linkAs(com(1));
    SerialControl control;
    openPort(control, folder.path(), u"COM1", u"14400,n,8,1");
    // Higher standard rates such as B57600 also carry CBAUDEX, but with lower bits beside it.
    // CBAUDEX alone in the field is BOTHER, so comparing the whole field tells them apart.
    EXPECT_EQ(line.lineSettings().c_cflag & CBAUD, static_cast<tcflag_t>(CBAUDEX));
    control.setOutput(hex("0110"));
    EXPECT_EQ(line.readAtLeast(2).toHex(), QByteArray("0110"));
}

// ---- Open_Port on a port this control holds ----

TEST_F(SerialControlTest, OpeningAgainReopensWithTheNewSettings)
{
    line.linkAs(com(1));
    SerialControl control;
    openPort(control, folder.path(), u"COM1", u"9600,n,8,1");
    ASSERT_EQ(alarmtest::baudOf(line.lineSettings()), 9600);

    // Accepted while open; governs the line from the next opening on.
    EXPECT_EQ(failureOf([&] { control.setSettings(u"19200,n,8,1"); }), std::nullopt);
    EXPECT_EQ(alarmtest::baudOf(line.lineSettings()), 9600);

    // The control has to give up its own hold before it opens again, or it would be refused with
    // PortAlreadyOpen like a stranger.
    EXPECT_EQ(failureOf([&] { openPort(control, folder.path(), u"COM1", u"19200,n,8,1"); }), std::nullopt);
    EXPECT_TRUE(control.portOpen());
    EXPECT_EQ(alarmtest::baudOf(line.lineSettings()), 19200);
}

TEST_F(SerialControlTest, OpeningAnotherPortReleasesTheFirst)
{
    // Declared before the control, so the second line is still there when the control closes it at
    // the end of the test.
    PseudoTerminal other;
    line.linkAs(com(1));
    other.linkAs(com(2));
    SerialControl control;
    openPort(control, folder.path(), u"COM1", u"9600,n,8,1");
    openPort(control, folder.path(), u"COM2", u"4800,n,8,1");
    EXPECT_EQ(control.openDevice(), canonical(other.slavePath()));
    EXPECT_EQ(alarmtest::baudOf(other.lineSettings()), 4800);

    // A separate control has to try COM1, since the first one's own state cannot show that the
    // line was really let go.
    SerialControl another;
    EXPECT_EQ(failureOf([&] { openPort(another, folder.path(), u"COM1", u"9600,n,8,1"); }), std::nullopt);
}

// ---- Settings texts ----

struct SettingsCase
{
    const char *name;
    Text text;
    // In order: rate, parity as a small letter, data bits, stop bits. One and a half stop bits are
    // held as 3.
    std::optional<platform::LineSettings> settings; // nullopt: refused with 380
};

class SettingsText : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(SettingsText, ParsedOrRefused)
{
    const SettingsCase &c = GetParam();
    SerialControl control;
    // Taken before the attempt, so that a refused text can be shown to leave the earlier one in
    // place.
    const Text before = control.settings();
    const auto failure = failureOf([&] { control.setSettings(c.text); });
    if (!c.settings) {
        EXPECT_EQ(failure, fn::InvalidPropertyValue);
        EXPECT_EQ(control.settings(), before) << "a refused text changes nothing";
        return;
    }
    ASSERT_EQ(failure, std::nullopt);
    // The text is kept as it was given while the parsed form is normalised: "2400,N,8,1" reads
    // back with its capital N, but its parity is 'n'.
    EXPECT_EQ(control.settings(), c.text);
    const platform::LineSettings s = platform::parseSettings(c.text);
    EXPECT_EQ(s.baudRate, c.settings->baudRate);
    EXPECT_EQ(s.parity, c.settings->parity);
    EXPECT_EQ(s.dataBits, c.settings->dataBits);
    EXPECT_EQ(s.stopBits, c.settings->stopBits);
}

// A text needs exactly four parts and a rate above zero. The 3 that stands for 1.5 stop bits
// inside LineSettings is not accepted when written in a text.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsText,
    ::testing::Values(
        SettingsCase{.name = "Standard", .text = u"9600,n,8,1", .settings = platform::LineSettings{9600, 'n', 8, 1}},
        SettingsCase{.name = "Fast", .text = u"115200,n,8,1", .settings = platform::LineSettings{115200, 'n', 8, 1}},
        SettingsCase{.name = "Slow", .text = u"1200,n,8,1", .settings = platform::LineSettings{1200, 'n', 8, 1}},
        SettingsCase{
            .name = "CapitalParity", .text = u"2400,N,8,1", .settings = platform::LineSettings{2400, 'n', 8, 1}},
        SettingsCase{
            .name = "EvenSevenTwo", .text = u"4800,e,7,2", .settings = platform::LineSettings{4800, 'e', 7, 2}},
        SettingsCase{
            .name = "OddFiveOneAndHalf", .text = u"300,o,5,1.5", .settings = platform::LineSettings{300, 'o', 5, 3}},
        SettingsCase{.name = "Empty", .text = {}, .settings = std::nullopt},
        SettingsCase{.name = "BaudOnly", .text = u"9600", .settings = std::nullopt},
        SettingsCase{.name = "ThreeParts", .text = u"9600,n,8", .settings = std::nullopt},
        SettingsCase{.name = "FiveParts", .text = u"9600,n,8,1,1", .settings = std::nullopt},
        SettingsCase{.name = "NegativeBaud", .text = u"-9600,n,8,1", .settings = std::nullopt},
        SettingsCase{.name = "ZeroBaud", .text = u"0,n,8,1", .settings = std::nullopt},
        SettingsCase{.name = "BaudNotANumber", .text = u"fast,n,8,1", .settings = std::nullopt},
        SettingsCase{.name = "UnknownParity", .text = u"9600,x,8,1", .settings = std::nullopt},
        SettingsCase{.name = "NineDataBits", .text = u"9600,n,9,1", .settings = std::nullopt},
        SettingsCase{.name = "ThreeStopBits", .text = u"9600,n,8,3", .settings = std::nullopt}),
    alarmtest::rowName);

// Values on both sides of the accepted 0 are refused with the number a bad settings text gets, and
// the 0 set before them stays in force.
TEST(SerialControlProperties, OnlyHandshakingValuesItKnows)
{
    SerialControl control;
    EXPECT_EQ(failureOf([&] { control.setHandshaking(0); }), std::nullopt);
    EXPECT_EQ(control.handshaking(), 0);
    EXPECT_EQ(failureOf([&] { control.setHandshaking(4); }), fn::InvalidPropertyValue);
    EXPECT_EQ(failureOf([&] { control.setHandshaking(-1); }), fn::InvalidPropertyValue);
    EXPECT_EQ(control.handshaking(), 0);
}

TEST_F(SerialControlTest, OutputNeedsAnOpenPort)
{
    line.linkAs(com(1));
    // Set up before the first attempt, so that a byte let through by either refused output would
    // be recorded. The opening and closing in between must write nothing either.
    const WriteRecorder recorder(line.slavePath());
    SerialControl control;
    EXPECT_EQ(failureOf([&] { control.setOutput(hex("0110")); }), fn::PortNotOpen);
    openPort(control, folder.path(), u"COM1", u"9600,n,8,1");
    control.setPortOpen(false);
    // A port that was open and then closed refuses output just like one that was never opened.
    EXPECT_EQ(failureOf([&] { control.setOutput(hex("0110")); }), fn::PortNotOpen);
    EXPECT_TRUE(recorder.writes().empty());
}

} // namespace
