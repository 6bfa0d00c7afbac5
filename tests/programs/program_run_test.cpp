// Runs of the built programs, copied alone into a folder beside their Set.ini,
// with no display: the bytes that reach the pseudo-terminal behind COM1, the
// lines on standard error and the exit status.
#include "platform/files/native_path.h"
#include "platform/qt/toolkit.h"
#include "platform/process/instance.h"

#include "support/frames.h"
#include "support/expected_boxes.h"
#include "support/named_rows.h"
#include "support/holder_process.h"
#include "support/open_watch.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/wired_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

using alarmtest::BackgroundRun;
using alarmtest::HolderProcess;
using alarmtest::openFifoWriter;
using alarmtest::PseudoTerminal;
using alarmtest::RunOptions;
using alarmtest::runProgram;
using alarmtest::RunResult;
using alarmtest::standardSetIni;
using namespace std::chrono_literals;

constexpr auto kQuiet = 150ms;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

using alarmtest::ExpectedBox;
using alarmtest::boxes::keyMissing;
using alarmtest::boxes::noSetIni;
using alarmtest::boxes::portError;
using alarmtest::boxes::sectionMissing;
using alarmtest::boxes::untrapped;
namespace boxes = alarmtest::boxes;

const ExpectedBox kEmptyFrame = portError(boxes::otherError(9));
const ExpectedBox kNoSuchPort = portError(boxes::kNoSuchPort);
const ExpectedBox kPortHeld = portError(boxes::kPortHeld);
const ExpectedBox kNotOpened = portError(boxes::kNotOpened);

using DeviceOpenWatch = alarmtest::OpenWatch;

// A folder for the program, COM1 linked to a pseudo-terminal; each case
// writes its own Set.ini.
struct Scene : alarmtest::WiredFolder
{
    Scene() : WiredFolder({.setIni = std::nullopt}) {}
};

struct RunCase
{
    const char *name;
    const char *program;
    std::optional<QByteArray> setIni; // nullopt: no Set.ini
    int exitCode;
    std::vector<ExpectedBox> errLines;
    const char *frameHex; // empty: no byte may reach the line
    // When set, the baud rate of the line while the port is open (seen in the
    // wait after the frame).
    int baud = 0;
    std::function<void(Scene &)> prepare = {};
    std::map<QString, QString> env = {};
    // The port is opened although no frame follows.
    bool opensWithoutFrame = false;
};

class ProgramRun : public ::testing::TestWithParam<RunCase>
{
};

TEST_P(ProgramRun, BytesLinesAndStatus)
{
    const RunCase &c = GetParam();
    Scene scene;
    if (c.setIni)
        scene.folder.writeSetIni(*c.setIni);
    if (c.prepare)
        c.prepare(scene);
    const QString program = scene.program(QString::fromLatin1(c.program));
    RunOptions options;
    options.env = c.env;
    // Started elsewhere: the program folder is the program's own.
    options.workingDirectory = QDir::tempPath();

    DeviceOpenWatch watch(scene.line.slavePath());
    BackgroundRun running(program, options);
    const QByteArray frame = QByteArray::fromHex(c.frameHex);
    QByteArray onLine;
    if (!frame.isEmpty()) {
        onLine = scene.line.readAtLeast(frame.size(), 5s);
        // The program holds the port open for its wait after the write; the
        // line settings are seen then (closing puts the old ones back).
        const termios whileOpen = scene.line.lineSettings();
        if (c.baud != 0 && running.running()) {
            EXPECT_EQ(alarmtest::baudOf(whileOpen), c.baud);
            EXPECT_EQ(whileOpen.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
        }
    }
    const RunResult run = running.finish(options.timeout);

    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.errText(), QString::fromUtf8(alarmtest::errOutput(c.errLines)));
    EXPECT_EQ(run.out, QByteArray());
    onLine += scene.line.readUntilQuiet(kQuiet);
    EXPECT_EQ(onLine.toHex(' '), frame.toHex(' '));
    // The failures before the opening leave the device alone.
    EXPECT_EQ(watch.opens() > 0, !frame.isEmpty() || c.opensWithoutFrame);
}

QByteArray ini(const char *text)
{
    return QByteArray(text);
}

const std::vector<RunCase> kRuns = {
    // The frame for the configured light and sound, and nothing else.
    {.name = "BrimvaleLightSound1",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 9600, 1, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightSound1,
     .baud = 9600},
    {.name = "BrimvaleAllOffPairIsSent",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 9600, 0, 0),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kAllOff},
    {.name = "BrimvaleLightSound2",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 9600, 2, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightSound2},
    {.name = "BrimvaleSound2Only",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 2400, 2, 0),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kSound2Only,
     .baud = 2400},
    {.name = "BrimvaleBaud115200",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 115200, 0, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightOnly,
     .baud = 115200},
    {.name = "BrimvaleBaud1200",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 1200, 1, 0),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kSound1Only,
     .baud = 1200},
    // A user-defined double-byte character after "]" and a lone CR: one
    // character and the CR are the header's end, as on Windows.
    {.name = "BrimvaleUserDefinedCharacterAfterTheHeader",
     .program = "brimvale",
     .setIni = ini("[System]\xAA\xA1\rCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightSound1},
    {.name = "BrimvaleOnlyFourKeys",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightSound1},
    {.name = "BrimvaleComWithBlanks",
     .program = "brimvale",
     .setIni = standardSetIni(u(" COM4 "), 9600, 1, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightSound1,
     .baud = 0,
     .prepare =
         [](Scene &s) {
             QFile::remove(s.folder.file(QStringLiteral("COM1")));
             s.line.linkAs(s.folder.file(QStringLiteral("COM4")));
         }},
    // Text beyond ASCII (code page 936) elsewhere in the file: the programs
    // convert it through the C library's iconv, and find their keys.
    {.name = "BrimvaleChineseSectionBefore",
     .program = "brimvale",
     .setIni = ini("[\xb1\xa8\xbe\xaf\xc6\xf7]\r\n\xc3\xfb\xb3\xc6=\xb1\xa8\xbe\xaf\xc6\xf7\r\n") +
               standardSetIni(u("COM1"), 9600, 1, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightSound1,
     .baud = 9600},
    {.name = "QuorrathChineseShutup",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nShutup=\xcd\xa3\xd6\xb9\r\n"),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kAllOff},
    // An ideographic space (A1 A1) around a number is a blank, as the setup
    // tool trims it too.
    {.name = "BrimvaleIdeographicSpaceAroundBps",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=\xa1\xa1"
                   "2400\xa1\xa1\r\nSound=0\r\nLight=1\r\n"),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightOnly,
     .baud = 2400},
    // Bytes that are no character of the code page are kept, not fatal.
    {.name = "BrimvaleStrayBytesElsewhere",
     .program = "brimvale",
     .setIni = ini("[x]\r\nv=\x80\xff\x81\r\n") + standardSetIni(u("COM1"), 9600, 0, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kLightOnly},
    // No Set.ini: its box and nothing else.
    {.name = "BrimvaleNoSetIni",
     .program = "brimvale",
     .setIni = std::nullopt,
     .exitCode = 2,
     .errLines = {noSetIni()},
     .frameHex = ""},
    {.name = "QuorrathNoSetIni",
     .program = "quorrath",
     .setIni = std::nullopt,
     .exitCode = 2,
     .errLines = {noSetIni()},
     .frameHex = ""},
    // Untrapped failures before the port is opened: the report, no byte.
    // With Bps empty the keys after it are not read (they would show boxes).
    {.name = "BrimvaleEmptyBps",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleBpsNotANumber",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=96o0\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleBpsOverflow",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=99999999999\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kOverflow)},
     .frameHex = ""},
    {.name = "BrimvaleNegativeBpsRefusedBySettings",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), -9600, 1, 1),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kInvalidPropertyValue)},
     .frameHex = ""},
    {.name = "BrimvalePortNameWithoutDigit",
     .program = "brimvale",
     .setIni = standardSetIni(u("COMX"), 9600, 1, 1),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleEmptyCom",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleMissingCom",
     .program = "brimvale",
     .setIni = ini("[System]\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {keyMissing(), untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleNoSection",
     .program = "brimvale",
     .setIni = ini("[Other]\r\nCom=COM1\r\nBps=9600\r\n"),
     .exitCode = 3,
     .errLines = {keyMissing(), keyMissing(), untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleHeaderEndsFile",
     .program = "brimvale",
     .setIni = ini("[System]"),
     .exitCode = 3,
     .errLines = {sectionMissing(u"Brimvale"), sectionMissing(u"Brimvale"),
                  untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    // A pair outside the table: the port is opened, nothing is written.
    {.name = "BrimvaleLight2",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 4800, 0, 2),
     .exitCode = 4,
     .errLines = {kEmptyFrame},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {},
     .opensWithoutFrame = true},
    {.name = "BrimvaleSound3",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 19200, 3, 1),
     .exitCode = 4,
     .errLines = {kEmptyFrame},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {},
     .opensWithoutFrame = true},
    {.name = "BrimvaleNegativeLight",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 38400, 0, -1),
     .exitCode = 4,
     .errLines = {kEmptyFrame},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {},
     .opensWithoutFrame = true},
    // Failed openings: one "串口错误" box.
    {.name = "BrimvaleDanglingPort",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM2"), 9600, 1, 1),
     .exitCode = 4,
     .errLines = {kNoSuchPort},
     .frameHex = "",
     .baud = 0,
     .prepare = [](Scene &s) { s.link(QStringLiteral("COM2"), s.folder.file(QStringLiteral("unplugged"))); }},
    {.name = "BrimvalePortZero",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM10"), 9600, 1, 1),
     .exitCode = 4,
     .errLines = {kNoSuchPort},
     .frameHex = ""},
    {.name = "BrimvaleNotATerminal",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM3"), 9600, 1, 1),
     .exitCode = 4,
     .errLines = {kNotOpened},
     .frameHex = "",
     .baud = 0,
     .prepare = [](Scene &s) { s.folder.write(QStringLiteral("COM3"), "a plain file"); }},
    {.name = "BrimvalePortHeld",
     .program = "brimvale",
     .setIni = standardSetIni(u("COM1"), 9600, 1, 1),
     .exitCode = 4,
     .errLines = {kPortHeld},
     .frameHex = "",
     .baud = 0,
     .prepare = [](Scene &s) { s.holdLine(); },
     .env = {},
     .opensWithoutFrame = // Whether another program holds the device is asked of the device itself.
     true},
    // A display that cannot be reached: the box still becomes its line.
    {.name = "BrimvaleUnreachableDisplay",
     .program = "brimvale",
     .setIni = std::nullopt,
     .exitCode = 2,
     .errLines = {noSetIni()},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {{QStringLiteral("DISPLAY"), QStringLiteral(":4711")}, {QStringLiteral("QT_QPA_PLATFORM"), QString()}}},
    {.name = "BrimvaleUnreachableWaylandDisplay",
     .program = "brimvale",
     .setIni = std::nullopt,
     .exitCode = 2,
     .errLines = {noSetIni()},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-wayland")},
             {QStringLiteral("QT_QPA_PLATFORM"), QString()}}},
    {.name = "BrimvaleNamedPlatformUnreachable",
     .program = "brimvale",
     .setIni = std::nullopt,
     .exitCode = 2,
     .errLines = {noSetIni()},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {{QStringLiteral("DISPLAY"), QStringLiteral(":4711")},
             {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}}},
    {.name = "QuorrathUnreachableDisplays",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Quorrath", boxes::kTypeMismatch)},
     .frameHex = "",
     .baud = 0,
     .prepare = {},
     .env = {{QStringLiteral("DISPLAY"), QStringLiteral(":4711")},
             {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-wayland")},
             {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland;xcb")}}},
    // Quorrath: always the all-off frame, whatever Light and Sound say.
    {.name = "QuorrathAllOff",
     .program = "quorrath",
     .setIni = standardSetIni(u("COM1"), 9600, 1, 1),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kAllOff,
     .baud = 9600},
    {.name = "QuorrathLight7Sound9",
     .program = "quorrath",
     .setIni = standardSetIni(u("COM1"), 19200, 9, 7),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kAllOff,
     .baud = 19200},
    // Sound and Light decide nothing here: whatever they hold, or when they
    // are missing, the alarm is switched off. The reader's boxes still show.
    {"QuorrathEmptyLight",
     "quorrath",
     ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=\r\n"),
     0,
     {},
     frames::kAllOff,
     9600},
    {"QuorrathLightX",
     "quorrath",
     ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=x\r\n"),
     0,
     {},
     frames::kAllOff},
    {"QuorrathEmptySound",
     "quorrath",
     ini("[System]\r\nCom=COM1\r\nBps=4800\r\nSound=\r\nLight=1\r\n"),
     0,
     {},
     frames::kAllOff,
     4800},
    {"QuorrathSoundBeyond16Bits",
     "quorrath",
     ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=70000\r\nLight=1\r\n"),
     0,
     {},
     frames::kAllOff},
    {"QuorrathBothBad",
     "quorrath",
     ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=loud\r\nLight=-\r\n"),
     0,
     {},
     frames::kAllOff},
    // A missing key: the reader's box for it (answered with its default
    // button, Abort), in the order of the reads, then the frame.
    {.name = "QuorrathSoundMissing",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=9600\r\nLight=1\r\n"),
     .exitCode = 0,
     .errLines = {keyMissing()},
     .frameHex = frames::kAllOff},
    {.name = "QuorrathSoundAndLightMissing",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=1200\r\n"),
     .exitCode = 0,
     .errLines = {keyMissing(), keyMissing()},
     .frameHex = frames::kAllOff,
     .baud = 1200},
    {.name = "QuorrathLfFileLightMissing",
     .program = "quorrath",
     .setIni = ini("[System]\nCom=COM1\nBps=9600\nSound=1\n"),
     .exitCode = 0,
     .errLines = {keyMissing()},
     .frameHex = frames::kAllOff},
    // Com and Bps still end the run before the port is opened.
    {.name = "QuorrathBpsBadSoundBad",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=fast\r\nSound=x\r\nLight=x\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Quorrath", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "QuorrathBpsMissing",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {keyMissing(), untrapped(u"Quorrath", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "QuorrathComMissing",
     .program = "quorrath",
     .setIni = ini("[System]\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {keyMissing(), untrapped(u"Quorrath", boxes::kTypeMismatch)},
     .frameHex = ""},
    // Only blanks are trimmed from the port name: a TAB makes it no name.
    {.name = "QuorrathComWithTab",
     .program = "quorrath",
     .setIni = ini("[System]\r\nCom=COM1\t\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Quorrath", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleComWithTab",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\t\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    // A Set.ini whose lines end in LF alone, as Linux tools write it.
    {.name = "BrimvaleLfFile",
     .program = "brimvale",
     .setIni = ini("[System]\nCom=COM1\nBps=2400\nSound=1\nLight=0\nWorkTime=5\nShutup=quorrath\n"),
     .exitCode = 0,
     .errLines = {},
     .frameHex = frames::kSound1Only,
     .baud = 2400},
    // The start program is unchanged: a bad Light ends its run.
    {.name = "BrimvaleLightX",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=x\r\n"),
     .exitCode = 3,
     .errLines = {untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "BrimvaleSoundMissingLightNotRead",
     .program = "brimvale",
     .setIni = ini("[System]\r\nCom=COM1\r\nBps=9600\r\nLight=1\r\n"),
     .exitCode = 3,
     .errLines = {keyMissing(), untrapped(u"Brimvale", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "QuorrathHeaderEndsFile",
     .program = "quorrath",
     .setIni = ini("[System]\r"),
     .exitCode = 3,
     .errLines = {sectionMissing(u"Quorrath"), sectionMissing(u"Quorrath"),
                  untrapped(u"Quorrath", boxes::kTypeMismatch)},
     .frameHex = ""},
    {.name = "QuorrathPortHeld",
     .program = "quorrath",
     .setIni = standardSetIni(u("COM1"), 9600, 0, 0),
     .exitCode = 4,
     .errLines = {kPortHeld},
     .frameHex = "",
     .baud = 0,
     .prepare = [](Scene &s) { s.holdLine(); },
     .env = {},
     .opensWithoutFrame = // Whether another program holds the device is asked of the device itself.
     true},
};

INSTANTIATE_TEST_SUITE_P(Runs, ProgramRun, ::testing::ValuesIn(kRuns), alarmtest::rowName);

// ---- Another instance of the same program file ----

// A run that must end at once without touching anything.
void expectSilentEnd(const QString &program, PseudoTerminal &line)
{
    DeviceOpenWatch watch(line.slavePath());
    const QString setIni = QFileInfo(program).dir().filePath(QStringLiteral("Set.ini"));
    std::optional<DeviceOpenWatch> setIniWatch;
    if (QFileInfo(setIni).isFile())
        setIniWatch.emplace(setIni);
    const RunResult run = runProgram(program);
    EXPECT_EQ(watch.opens(), 0);
    if (setIniWatch) {
        EXPECT_EQ(setIniWatch->opens(), 0) << "Set.ini is not read";
    }
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QByteArray());
    EXPECT_EQ(run.out, QByteArray());
    EXPECT_EQ(line.readUntilQuiet(kQuiet), QByteArray());
}

TEST(PreviousInstance, RunningInstanceEndsANewRunSilently)
{
    Scene scene;
    scene.folder.writeSetIni(standardSetIni());
    const QString program = scene.program(QStringLiteral("brimvale"));
    {
        HolderProcess instance = alarmtest::instanceLockHolder(program);
        ASSERT_TRUE(instance.taken());
        expectSilentEnd(program, scene.line);
        // Before the file test: no box either when Set.ini is gone.
        QFile::remove(scene.folder.setIni());
        expectSilentEnd(program, scene.line);
    }
    scene.folder.writeSetIni(standardSetIni());
    const RunResult free = runProgram(program);
    EXPECT_EQ(free.exitCode, 0) << free.errText().toStdString();
    EXPECT_EQ(scene.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
}

TEST(PreviousInstance, OtherProgramsAndCopiesElsewhereDoNotCount)
{
    Scene scene;
    Scene elsewhere;
    scene.folder.writeSetIni(standardSetIni());
    elsewhere.folder.writeSetIni(standardSetIni());
    const QString brimvale = scene.program(QStringLiteral("brimvale"));
    const QString quorrath = scene.program(QStringLiteral("quorrath"));
    const QString copy = elsewhere.program(QStringLiteral("brimvale"));
    HolderProcess instance = alarmtest::instanceLockHolder(brimvale);
    ASSERT_TRUE(instance.taken());

    const RunResult stop = runProgram(quorrath);
    EXPECT_EQ(stop.exitCode, 0) << stop.errText().toStdString();
    EXPECT_EQ(scene.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff));

    const RunResult other = runProgram(copy);
    EXPECT_EQ(other.exitCode, 0) << other.errText().toStdString();
    EXPECT_EQ(elsewhere.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
}

// Waits until process `pid` holds a lock made by flock (as /proc/locks lists
// it); false after `timeout`.
bool waitForFlockOf(int pid, std::chrono::milliseconds timeout)
{
    const QByteArray holder = ' ' + QByteArray::number(pid) + ' ';
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        QFile locks(QStringLiteral("/proc/locks"));
        if (locks.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : locks.readAll().split('\n')) {
                if (line.contains("FLOCK") && line.contains(holder))
                    return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

QByteArray mappedFiles(int pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// A real instance, stopped while it holds its instance lock, blocks later
// runs; once it is killed, it blocks nothing. (A FIFO in place of Set.ini no
// longer holds a run: it is refused at once.)
TEST(PreviousInstance, BlockedInstanceThenKilledInstance)
{
    Scene scene;
    const QString program = scene.program(QStringLiteral("brimvale"));
    scene.folder.writeSetIni(standardSetIni());

    BackgroundRun first(program);
    ASSERT_TRUE(waitForFlockOf(first.pid(), 10s)) << "the first instance never took its lock";
    ::kill(first.pid(), SIGSTOP);

    // Short of a box or text beyond ASCII the program has loaded no Qt at all.
    const QByteArray maps = mappedFiles(first.pid());
    EXPECT_TRUE(maps.contains("libc.so")) << maps.toStdString();
    EXPECT_FALSE(maps.contains("libQt6")) << maps.toStdString();
    // The first run may have sent its frame before it was stopped.
    scene.line.readUntilQuiet(kQuiet);

    expectSilentEnd(program, scene.line);
    EXPECT_TRUE(first.running());

    first.terminate(SIGKILL);
    const RunResult killed = first.finish();
    EXPECT_EQ(killed.signal, SIGKILL);

    QFile::remove(scene.folder.setIni());
    scene.folder.writeSetIni(standardSetIni(u("COM1"), 9600, 2, 1));
    const RunResult next = runProgram(program);
    EXPECT_EQ(next.exitCode, 0) << next.errText().toStdString();
    EXPECT_EQ(scene.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound2));
}

// ---- A Set.ini in Chinese where the system gives little ----

constexpr const char *kChineseSetIniHead = "[\xb1\xa8\xbe\xaf]\r\nx=\xc6\xf7\r\n";

// Runs the /bin/sh line `shell` ($0, $1, ... are `args`), in a mount namespace
// of its own when `ownMounts`; nothing when the system gives the test no such
// namespace or the line ends with 77 (what it needs cannot be had).
std::optional<RunResult> runShell(const QString &shell, const QStringList &args, bool ownMounts)
{
    RunOptions options;
    options.arguments = QStringList{QStringLiteral("-c"), shell} + args;
    if (!ownMounts) {
        const RunResult run = runProgram(QStringLiteral("/bin/sh"), options);
        return run.exitCode == 77 ? std::nullopt : std::optional(run);
    }
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        return std::nullopt;
    options.arguments = QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                    QStringLiteral("private"), QStringLiteral("/bin/sh")} +
                        options.arguments;
    const RunResult run = runProgram(unshare, options);
    if (run.exitCode == 77 || (run.exitCode != 0 && run.errText().startsWith(QStringLiteral("unshare"))))
        return std::nullopt;
    return run;
}

// How a run is started: a shell line that ends by starting the program, with
// $0 the program's path, $1 its folder and $2 a folder with a link to it.
struct MeagreStart
{
    const char *name;
    bool emptyProc; // in a mount namespace of its own whose /proc is empty
    const char *shell;
};

class MeagreSystem : public ::testing::TestWithParam<MeagreStart>
{
};

// The code page and the program's folder come from the C library and the
// kernel's start of the program: no /proc, no spare descriptors, no toolkit.
TEST_P(MeagreSystem, AChineseSetIniSendsItsFrame)
{
    const MeagreStart &c = GetParam();
    Scene scene;
    scene.folder.writeSetIni(kChineseSetIniHead + standardSetIni(u("COM1"), 9600, 1, 1));
    const QString program = scene.program(QStringLiteral("brimvale"));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(QFile::link(program, elsewhere.filePath(QStringLiteral("alarm-on"))));
    QString shell = QString::fromLatin1(c.shell);
    if (c.emptyProc)
        shell.prepend(QStringLiteral("mount -t tmpfs none /proc || exit 77; [ -z \"$(ls /proc)\" ] || exit 77; "));
    const auto run = runShell(shell, {program, QFileInfo(program).path(), elsewhere.path()}, c.emptyProc);
    if (!run)
        GTEST_SKIP() << "the system does not give this test what it needs (root, a mount namespace)";
    EXPECT_EQ(run->exitCode, 0) << run->errText().toStdString();
    EXPECT_EQ(run->errText(), QString()) << "no box";
    EXPECT_EQ(scene.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MeagreSystem,
    ::testing::Values(
        MeagreStart{.name = "EmptyProc", .emptyProc = true, .shell = "exec \"$0\""},
        MeagreStart{.name = "EmptyProcRelativePath", .emptyProc = true, .shell = "cd \"$1\" && exec ./brimvale"},
        MeagreStart{
            .name = "EmptyProcThroughALinkElsewhere", .emptyProc = true, .shell = "cd \"$2\" && exec ./alarm-on"},
        // Standard input, output and error, and six more.
        MeagreStart{.name = "SixFreeDescriptors", .emptyProc = false, .shell = "ulimit -n 9 && exec \"$0\""},
        MeagreStart{
            .name = "EmptyProcAndSixFreeDescriptors", .emptyProc = true, .shell = "ulimit -n 9 && exec \"$0\""}),
    alarmtest::rowName);

// A piece of the C library that is missing is named as what it is, never as a
// section or key that is not there.
struct MissingPieceRow
{
    const char *name;
    const char *folders; // the C library's folders the run finds empty
    const char16_t *piece;
};

class MissingPiece : public ::testing::TestWithParam<MissingPieceRow>
{
};

TEST_P(MissingPiece, IsNamedAndNothingIsSent)
{
    const MissingPieceRow &c = GetParam();
    Scene scene;
    scene.folder.writeSetIni(kChineseSetIniHead + standardSetIni(u("COM1"), 9600, 1, 1));
    const auto run = runShell(QStringLiteral("for d in %1; do [ -d \"$d\" ] || continue; "
                                             "mount -t tmpfs none \"$d\" || exit 77; done; exec \"$0\"")
                                  .arg(QString::fromLatin1(c.folders)),
                              {scene.program(QStringLiteral("brimvale"))}, true);
    if (!run)
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    EXPECT_EQ(run->exitCode, 3);
    EXPECT_TRUE(run->errText().startsWith(alarmtest::errLine(boxes::missingPiece(u"Brimvale", c.piece)) + u(": ")))
        << run->errText().toStdString();
    EXPECT_EQ(run->errText().count(QLatin1Char('\n')), 1) << run->errText().toStdString();
    EXPECT_EQ(scene.line.readUntilQuiet(kQuiet), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MissingPiece,
    ::testing::Values(MissingPieceRow{.name = "CodePageConversion",
                                      .folders = "/usr/lib/*/gconv /usr/lib/gconv /usr/lib64/gconv",
                                      .piece = u"代码页 936 的转换（iconv CP936）"},
                      MissingPieceRow{.name = "CaseMappingLocale",
                                      .folders = "/usr/lib/locale",
                                      .piece = u"C 库的 C.UTF-8 区域设置（小写转换）"}),
    alarmtest::rowName);

// ---- Standard error closed or unreadable: still a normal exit ----

enum class ErrSide {
    Closed,     // no file descriptor 2 at all
    BrokenPipe, // a pipe whose reader is gone
};

// Runs `program` with standard error as `side`. A hung program is killed
// after 20 s, which the test then reports.
RunResult runWithBrokenStderr(const QString &program, ErrSide side)
{
    RunOptions options;
    options.standardError = side == ErrSide::Closed ? RunOptions::Stderr::Closed : RunOptions::Stderr::ReaderGone;
    options.timeout = 20s;
    return runProgram(program, options);
}

struct BrokenErrCase
{
    const char *name;
    ErrSide side;
    std::optional<QByteArray> setIni;
    int exitCode;
    const char *frameHex;
};

class BrokenStderr : public ::testing::TestWithParam<BrokenErrCase>
{
};

TEST_P(BrokenStderr, NormalExitAndNothingStrayOnTheLine)
{
    const BrokenErrCase &c = GetParam();
    Scene scene;
    if (c.setIni)
        scene.folder.writeSetIni(*c.setIni);
    const RunResult run = runWithBrokenStderr(scene.program(QStringLiteral("brimvale")), c.side);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << (run.timedOut ? " (hung)" : "");
    EXPECT_EQ(run.exitCode, c.exitCode);
    const QByteArray frame = QByteArray::fromHex(c.frameHex);
    QByteArray onLine = frame.isEmpty() ? QByteArray() : scene.line.readAtLeast(frame.size(), 2s);
    onLine += scene.line.readUntilQuiet(kQuiet);
    EXPECT_EQ(onLine.toHex(' '), frame.toHex(' ')) << "a box line must not reach the device";
}

INSTANTIATE_TEST_SUITE_P(Runs, BrokenStderr,
                         ::testing::Values(BrokenErrCase{.name = "ClosedNoSetIni",
                                                         .side = ErrSide::Closed,
                                                         .setIni = std::nullopt,
                                                         .exitCode = 2,
                                                         .frameHex = ""},
                                           BrokenErrCase{.name = "ClosedEmptyFrame",
                                                         .side = ErrSide::Closed,
                                                         .setIni = standardSetIni(u("COM1"), 9600, 0, 2),
                                                         .exitCode = 4,
                                                         .frameHex = ""},
                                           BrokenErrCase{.name = "ClosedUntrapped",
                                                         .side = ErrSide::Closed,
                                                         .setIni = standardSetIni(u("COMX"), 9600, 1, 1),
                                                         .exitCode = 3,
                                                         .frameHex = ""},
                                           BrokenErrCase{.name = "ClosedSuccess",
                                                         .side = ErrSide::Closed,
                                                         .setIni = standardSetIni(u("COM1"), 9600, 1, 1),
                                                         .exitCode = 0,
                                                         .frameHex = frames::kLightSound1},
                                           BrokenErrCase{.name = "BrokenPipeNoSetIni",
                                                         .side = ErrSide::BrokenPipe,
                                                         .setIni = std::nullopt,
                                                         .exitCode = 2,
                                                         .frameHex = ""},
                                           BrokenErrCase{.name = "BrokenPipeEmptyFrame",
                                                         .side = ErrSide::BrokenPipe,
                                                         .setIni = standardSetIni(u("COM1"), 9600, 0, 2),
                                                         .exitCode = 4,
                                                         .frameHex = ""},
                                           BrokenErrCase{.name = "BrokenPipeKeyBoxes",
                                                         .side = ErrSide::BrokenPipe,
                                                         .setIni = QByteArray("[Other]\r\n"),
                                                         .exitCode = 3,
                                                         .frameHex = ""}),
                         alarmtest::rowName);

// ---- Start-up cost ----

// The command programs must start without any library of Qt: the toolkit is
// loaded only for a box on a display or for text beyond ASCII.
TEST(StartUp, CommandProgramsDoNotNeedQt)
{
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    ASSERT_FALSE(readelf.isEmpty()) << "readelf (binutils) is needed";
    for (const char *name : {"brimvale", "quorrath"}) {
        RunOptions options;
        options.arguments = {QStringLiteral("-d"), QStringLiteral(ALARM_BIN_DIR "/") + QString::fromLatin1(name)};
        const RunResult run = runProgram(readelf, options);
        ASSERT_EQ(run.exitCode, 0) << run.errText().toStdString();
        EXPECT_TRUE(run.out.contains("libc.so")) << name << "\n" << run.out.toStdString();
        EXPECT_FALSE(run.out.contains("libQt6")) << name << "\n" << run.out.toStdString();
    }
}

} // namespace
