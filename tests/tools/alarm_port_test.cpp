// alarm-port, the built program: linking COMn to a device by its stable
// name, and the listing of ports and links. The devices are pseudo-terminals;
// the stable names are a by-id folder of the test's (--by-id).
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace alarmtest;

namespace {

using alarmtest::PrintTo;

// A test that never calls giveStableName runs with an adapter that has no entry under this name,
// which is how the fallback to the plain terminal path is reached.
const QString kStableName = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10KZ3QX-if00-port0");

// Tests run the tool as a separate process and judge it by exit status, its two output streams and
// what the folder holds afterwards. GoogleTest builds a new fixture object per test, so links and
// files from one row can't reach the next.
class AlarmPort : public ::testing::Test
{
protected:
    RunResult run(const QStringList &arguments, const QString &program = QStringLiteral(ALARM_BIN_DIR "/alarm-port"))
    {
        RunOptions options;
        // The test's by-id folder goes first on the command line, so adapters plugged into the
        // host can't change what link finds. Rows that give --by-id themselves therefore pass it a
        // second time. No --folder is added here; callers that need one put it in their arguments.
        options.arguments = QStringList{QStringLiteral("--by-id"), m_byId.path()} + arguments;
        return runProgram(program, options);
    }
    // N is a string, not a number, so that refused values such as "0", "10" and "COM2" can reach
    // the program as typed.
    RunResult link(const QString &n, const QString &device)
    {
        return run({QStringLiteral("--folder"), m_folder.path(), QStringLiteral("link"), n, device});
    }
    QString com(int n) const { return m_folder.file(QStringLiteral("COM%1").arg(n)); }
    // Builds the path only. The entry exists once giveStableName has run, and tests compare link
    // targets with this path without resolving it further.
    QString stable() const { return QDir(m_byId.path()).filePath(kStableName); }
    // The adapter appears under its stable name, as udev makes it.
    void giveStableName() const { ASSERT_TRUE(QFile::link(m_adapter.slavePath(), stable())); }
    QStringList leftovers() const
    {
        // Hidden is needed to catch a temporary name that starts with a dot. System is needed
        // because QDir otherwise leaves out links whose target is missing and links to device
        // files, which are the entries these tests create.
        return QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    ProgramFolder m_folder;
    QTemporaryDir m_byId;
    PseudoTerminal m_adapter;
    // A second live terminal, used as the old target when a row checks that an existing link is
    // replaced.
    PseudoTerminal m_other;
};

// ---- link: what COMn names afterwards, or why nothing changed ----

enum class Before { Nothing, LinkToOther, DanglingLink, File, Folder };
// AdapterWithStableName still passes the plain terminal path, so the tool has to find the stable
// name by itself. StableNameItself passes the by-id path, which must be kept as given.
enum class Device { Adapter, AdapterWithStableName, StableNameItself, Missing, RegularFile };
enum class After { StableName, AdapterPath, Untouched };

// The defaults describe one complete successful run: no COM2 yet, an adapter without a stable
// name, N of 2, exit status 0 and a link to the terminal path. A row states just what differs, in
// the order of the fields, as designated initializers require.
struct LinkCase
{
    const char *name;
    Before before = Before::Nothing;
    Device device = Device::Adapter;
    const char *n = "2";
    int status = 0;
    After after = After::AdapterPath;
    const char *says = ""; // part of the one line on standard error, in both languages
};

class AlarmPortLink : public AlarmPort, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(AlarmPortLink, NamesTheStableNameWhenThereIsOneAndReplacesOnlyLinks)
{
    const LinkCase &c = GetParam();
    // The entry watched is COM2 even in the rows that pass another N. For "0" or "10" the checks
    // below then show that COM2 did not appear.
    const QString entry = com(2);
    switch (c.before) {
    case Before::Nothing:
        break;
    case Before::LinkToOther:
        ASSERT_TRUE(QFile::link(m_other.slavePath(), entry));
        break;
    case Before::DanglingLink:
        // A symbolic link can be made without its target. A check that follows links would call
        // COM2 absent although the name is taken, so replacing it is a case apart from making a
        // new link.
        ASSERT_TRUE(QFile::link(QStringLiteral("/run/korvane-alarm/COM2"), entry));
        break;
    case Before::File:
        // The content is read back after the run, which tells a file left alone from one replaced
        // by another file.
        m_folder.write(QStringLiteral("COM2"), "keep");
        break;
    case Before::Folder:
        ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("COM2")));
        break;
    }
    QString device = m_adapter.slavePath();
    switch (c.device) {
    case Device::Adapter:
        break;
    case Device::AdapterWithStableName:
        // ASSERT_TRUE inside the helper returns from the helper alone. Without this wrapper the
        // test would carry on after a failed setup and report misleading mismatches.
        ASSERT_NO_FATAL_FAILURE(giveStableName());
        break;
    case Device::StableNameItself:
        ASSERT_NO_FATAL_FAILURE(giveStableName());
        device = stable();
        break;
    case Device::Missing:
        device = QStringLiteral("/dev/ttyUSB-none-here");
        break;
    case Device::RegularFile:
        device = m_folder.file(QStringLiteral("Set.ini"));
        // The file is written before the folder is listed below, so Set.ini belongs to the
        // expected entries and doesn't look like something the tool left.
        m_folder.writeSetIni("x");
        break;
    }
    // Both snapshots must come after the setup and before the run. The target is empty when COM2
    // is absent, a file or a folder, so comparing it later also shows that none of these turned
    // into a link.
    const QString before = QFileInfo(entry).symLinkTarget();
    const QStringList beforeEntries = leftovers();

    const RunResult r = link(QString::fromLatin1(c.n), device);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, c.status) << r.errText().toStdString();
    if (c.status != 0) {
        EXPECT_TRUE(r.errText().startsWith(QStringLiteral("alarm-port: "))) << r.errText().toStdString();
        // One newline means one message, so a refusal that also printed the usage or a second
        // error would fail here.
        EXPECT_EQ(r.err.count('\n'), 1) << r.errText().toStdString();
        EXPECT_TRUE(r.errText().contains(QString::fromUtf8(c.says))) << r.errText().toStdString();
    }

    switch (c.after) {
    case After::StableName:
        // symLinkTarget follows one step only. The stable name is itself a link to the terminal,
        // so this tells a COM2 that leads to the stable name from one that leads straight to the
        // terminal, though both open the same device.
        EXPECT_EQ(QFileInfo(entry).symLinkTarget(), stable());
        EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("COM2 -> %1\n").arg(stable()));
        break;
    case After::AdapterPath:
        EXPECT_EQ(QFileInfo(entry).symLinkTarget(), m_adapter.slavePath());
        EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral("COM2 -> %1\n").arg(m_adapter.slavePath()));
        break;
    case After::Untouched:
        EXPECT_EQ(QFileInfo(entry).symLinkTarget(), before);
        EXPECT_TRUE(r.out.isEmpty());
        // A file and a folder both give an empty link target, so the comparison above can't tell
        // them apart. The content and the kind are checked separately.
        if (c.before == Before::File) {
            EXPECT_EQ(m_folder.read(QStringLiteral("COM2")), QByteArray("keep"));
        }
        if (c.before == Before::Folder) {
            EXPECT_TRUE(QFileInfo(entry).isDir());
        }
        break;
    }
    // No temporary name is left behind, and nothing else appears.
    QStringList expected = beforeEntries;
    // COM2 is added only when it was absent and the run succeeded. NewLinkTakesTheStableName goes
    // from no entries to COM2; ReplacesALinkToAnotherDevice has COM2 before and after, so the list
    // stays as it was.
    if (!expected.contains(QStringLiteral("COM2")) && c.status == 0)
        expected.push_back(QStringLiteral("COM2"));
    expected.sort();
    QStringList now = leftovers();
    now.sort();
    EXPECT_EQ(now, expected);
}

// Refusals are told apart by status: 1 for a bad N, 3 for an entry that is not a link, 4 for a
// device that is missing or of the wrong kind. DeviceThatIsNoDevice ends its text at the colon
// because the path that follows lies in the test's folder and can't be written in the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmPortLink,
    ::testing::Values(
        LinkCase{.name = "NewLinkToAnAdapterWithoutStableName"},
        LinkCase{
            .name = "NewLinkTakesTheStableName", .device = Device::AdapterWithStableName, .after = After::StableName},
        LinkCase{.name = "StableNameGivenStays", .device = Device::StableNameItself, .after = After::StableName},
        LinkCase{.name = "ReplacesALinkToAnotherDevice",
                 .before = Before::LinkToOther,
                 .device = Device::AdapterWithStableName,
                 .after = After::StableName},
        LinkCase{.name = "ReplacesADanglingLink", .before = Before::DanglingLink},
        LinkCase{.name = "LeavesAFileAlone",
                 .before = Before::File,
                 .status = 3,
                 .after = After::Untouched,
                 .says = "已存在且不是链接，未替换 / exists and is not a link, left alone"},
        LinkCase{.name = "LeavesAFolderAlone",
                 .before = Before::Folder,
                 .status = 3,
                 .after = After::Untouched,
                 .says = "已存在且不是链接，未替换 / exists and is not a link, left alone"},
        LinkCase{.name = "MissingDevice",
                 .before = Before::LinkToOther,
                 .device = Device::Missing,
                 .status = 4,
                 .after = After::Untouched,
                 .says = "找不到设备 / no such device: /dev/ttyUSB-none-here"},
        LinkCase{.name = "DeviceThatIsNoDevice",
                 .device = Device::RegularFile,
                 .status = 4,
                 .after = After::Untouched,
                 .says = "不是串口设备 / not a character device: "},
        LinkCase{.name = "PortZero", .n = "0", .status = 1, .after = After::Untouched, .says = "N must be 1 to 9: 0"},
        LinkCase{.name = "PortTen", .n = "10", .status = 1, .after = After::Untouched, .says = "N must be 1 to 9: 10"},
        LinkCase{.name = "PortNotANumber",
                 .n = "COM2",
                 .status = 1,
                 .after = After::Untouched,
                 .says = "端口号须为 1 到 9 / N must be 1 to 9: COM2"}),
    alarmtest::rowName);

// ---- Arguments ----

struct ArgumentCase
{
    const char *name;
    // These words follow the --by-id pair that run puts in front. NoCommand thus tests a command
    // line with an option and no command, not an entirely empty one.
    QStringList arguments;
    int status;
    const char *says; // what was wrong, in both languages
};

class AlarmPortArguments : public AlarmPort, public ::testing::WithParamInterface<ArgumentCase>
{
};

// One line on standard error that says what was wrong and points to the
// usage; the usage itself is not repeated.
TEST_P(AlarmPortArguments, BadInputIsRefusedInOneLineWithItsStatus)
{
    const RunResult r = run(GetParam().arguments);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, GetParam().status) << r.errText().toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    const QString err = r.errText();
    EXPECT_TRUE(err.startsWith(QStringLiteral("alarm-port: "))) << err.toStdString();
    // Together with the count of one below, ending in a newline proves that the output is exactly
    // one complete line.
    EXPECT_TRUE(err.endsWith(QLatin1Char('\n'))) << err.toStdString();
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(GetParam().says))) << err.toStdString();
    // Only usage errors point to the help. The rows with status 2 are well-formed commands that
    // name a folder which isn't there, so the hint is not required of them.
    if (GetParam().status == 1) {
        EXPECT_TRUE(err.contains(QStringLiteral("alarm-port --help"))) << err.toStdString();
    }
}

// ByIdWithoutValue and ByIdEmpty show that the valid --by-id given earlier doesn't make up for a
// later one without a value. ListWithExtraWord expects "list" to be reported as unknown, since the
// command takes no further word. LinkInAMissingFolder names /dev/null, a character device, so the
// folder is the one thing wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmPortArguments,
    ::testing::Values(ArgumentCase{.name = "NoCommand", .arguments = {}, .status = 1, .says = "缺少命令 / no command"},
                      ArgumentCase{.name = "UnknownCommand",
                                   .arguments = {"show"},
                                   .status = 1,
                                   .says = "未知命令 / unknown command: show"},
                      ArgumentCase{.name = "UnknownOption",
                                   .arguments = {"--port", "1", "list"},
                                   .status = 1,
                                   .says = "未知选项 / unknown option: --port"},
                      ArgumentCase{.name = "FolderWithoutValue",
                                   .arguments = {"list", "--folder"},
                                   .status = 1,
                                   .says = "--folder 缺少文件夹 / --folder needs a folder"},
                      ArgumentCase{.name = "ByIdWithoutValue",
                                   .arguments = {"list", "--by-id"},
                                   .status = 1,
                                   .says = "--by-id 缺少文件夹 / --by-id needs a folder"},
                      ArgumentCase{.name = "ByIdEmpty",
                                   .arguments = {"--by-id=", "list"},
                                   .status = 1,
                                   .says = "--by-id 缺少文件夹 / --by-id needs a folder"},
                      ArgumentCase{.name = "LinkWithoutDevice",
                                   .arguments = {"link", "1"},
                                   .status = 1,
                                   .says = "link 需要端口号 N 与设备或网络地址 / link needs N and DEVICE or ADDRESS"},
                      ArgumentCase{.name = "ListWithExtraWord",
                                   .arguments = {"list", "all"},
                                   .status = 1,
                                   .says = "未知命令 / unknown command: list"},
                      ArgumentCase{.name = "ListOfAMissingFolder",
                                   .arguments = {"--folder", "/nonexistent/korvane", "list"},
                                   .status = 2,
                                   .says = "找不到程序文件夹 / no such program folder: /nonexistent/korvane"},
                      ArgumentCase{.name = "LinkInAMissingFolder",
                                   .arguments = {"--folder", "/nonexistent/korvane", "link", "1", "/dev/null"},
                                   .status = 2,
                                   .says = "找不到程序文件夹 / no such program folder: /nonexistent/korvane"}),
    alarmtest::rowName);

// Help counts as success: it goes to standard output with status 0, unlike the usage errors above,
// which leave standard output empty.
TEST_F(AlarmPort, HelpNamesBothCommandsInBothLanguagesAndTheStatuses)
{
    const RunResult r = run({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    const QString help = QString::fromUtf8(r.out);
    for (const char *part :
         {"alarm-port [--folder DIR] [--by-id DIR] list", "alarm-port [--folder DIR] [--by-id DIR] link N DEVICE",
          "--by-id DIR\n", "(default: /dev/serial/by-id)", "退出状态 / exit status", "找不到设备或不是串口设备"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(part))) << part;
    // The stable names' folder is an option, not a variable of the environment.
    EXPECT_FALSE(help.contains(QStringLiteral("ALARM_"))) << help.toStdString();
}

// Like the programs, the tool works on its own folder unless told otherwise.
TEST_F(AlarmPort, WithoutFolderItLinksInItsOwnFolder)
{
    // The copy lies in the test's folder and is run without --folder, so COM3 can only appear
    // there if the tool takes the folder from its own location. The program in the build folder
    // would make the link beside itself.
    const QString copy = m_folder.copyProgram(QStringLiteral("alarm-port"));
    const RunResult r = run({QStringLiteral("link"), QStringLiteral("3"), m_adapter.slavePath()}, copy);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(QFileInfo(com(3)).symLinkTarget(), m_adapter.slavePath());
}

// ---- list ----

TEST_F(AlarmPort, ListShowsEveryPortAndWhereEachComLeads)
{
    // The setup gives the list one entry of each kind: COM1 leads to a device through the stable
    // name, COM2 leads nowhere, COM3 is a plain file, COM4 and COM5 are network lines, and COM6
    // holds an address without a port.
    ASSERT_NO_FATAL_FAILURE(giveStableName());
    ASSERT_TRUE(QFile::link(stable(), com(1)));
    ASSERT_TRUE(QFile::link(QStringLiteral("/run/korvane-alarm/COM2"), com(2)));
    m_folder.write(QStringLiteral("COM3"), "");
    ASSERT_EQ(link(QStringLiteral("4"), QStringLiteral("rfc2217://192.0.2.20:3002")).exitCode, 0);
    ASSERT_EQ(link(QStringLiteral("5"), QStringLiteral("tcp://192.0.2.20:3004")).exitCode, 0);
    // Made directly, because the tool's link command refuses an address without a port. The list
    // still has to cope with such a link when something else made it.
    ASSERT_TRUE(QFile::link(QStringLiteral("tcp://192.0.2.20"), com(6)));
    const RunResult r = run({QStringLiteral("--folder"), m_folder.path(), QStringLiteral("list")});
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));

    // Every port the system knows is a line of its own, location first.
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    // The ports come from the machine running the test. On a machine with none the loop body
    // doesn't run, and the checks of the COM lines below still do.
    for (const QSerialPortInfo &port : ports) {
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QString &l) {
            // The tab is part of the match so that one location can't match a longer one:
            // /dev/ttyS1 must not be found in the line of /dev/ttyS10.
            return l.startsWith(port.systemLocation() + QLatin1Char('\t'));
        });
        // This must be fatal, since the next check dereferences the iterator. Five tabs there mean
        // six fields.
        ASSERT_NE(line, lines.cend()) << port.systemLocation().toStdString();
        EXPECT_EQ(line->count(QLatin1Char('\t')), 5) << line->toStdString();
    }

    const auto folderLine = lines.indexOf(QStringLiteral("程序文件夹 / program folder: %1").arg(m_folder.path()));
    // indexOf gives -1 when the heading is missing, and the slice below would then start at the
    // first line of the output and compare unrelated text.
    ASSERT_GE(folderLine, 0) << r.out.constData();
    QStringList expected{
        QStringLiteral("COM1\t-> %1\t存在 / present").arg(stable()),
        QStringLiteral("COM2\t-> /run/korvane-alarm/COM2\t目标不存在 / target missing"),
        QStringLiteral("COM3\t不是链接 / not a link"),
        QStringLiteral("COM4\t-> rfc2217://192.0.2.20:3002\t网络线路（RFC 2217），每次运行设定串口参数 / network "
                       "line (RFC 2217), each run sets the line"),
        QStringLiteral("COM5\t-> tcp://192.0.2.20:3004\t网络线路（原始 TCP），不能传递串口参数：远端按 ser2net "
                       "的设置运行 / network line (raw TCP), carries no line settings: the far line runs at ser2net's"),
        QStringLiteral(
            "COM6\t-> tcp://192.0.2.20\t无效的网络地址，运行报 8002 / not a valid network address, runs fail "
            "with 8002"),
    };
    // Ports without an entry fall back to a device numbered one lower, so COM7 names /dev/ttyS6
    // and COM9 names /dev/ttyS8.
    for (int n = 7; n <= 9; ++n)
        expected.push_back(
            QStringLiteral("COM%1\t无 / none（程序改用 / the programs use /dev/ttyS%2）").arg(n).arg(n - 1));
    // Takes the nine lines right after the heading, so the order COM1 to COM9 and the absence of
    // lines between them are checked as well as the wording.
    EXPECT_EQ(lines.mid(folderLine + 1, 9), expected);
}

// A link's text is anyone's bytes: shown with its control characters,
// backslashes and bytes that are no UTF-8 as \ooo, it can neither retitle
// the terminal nor pose as another COMn's line.
TEST_F(AlarmPort, ListShowsALinksControlCharactersEscaped)
{
    // The text holds a terminal title sequence, a newline followed by a made-up COM2 line, valid
    // Chinese characters, a backslash, the byte FF, which is never valid in UTF-8, and C2 9B,
    // which is valid UTF-8 but encodes a control character. The Chinese must come through readable
    // and the rest escaped.
    const QByteArray text =
        "/dev/x\033]2;owned\007\nCOM2\t-> /dev/null\t\xE5\xAD\x98\xE5\x9C\xA8 / present\\\xFF\xC2\x9B";
    // The system call takes the bytes as they are. QFile::link takes a QString, which can't be
    // relied on to carry the FF byte through unchanged.
    ASSERT_EQ(::symlink(text.constData(), QFile::encodeName(com(1)).constData()), 0);
    const RunResult r = run({QStringLiteral("--folder"), m_folder.path(), QStringLiteral("list")});
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    // These checks look at the raw bytes, before decoding to QString can replace anything invalid.
    EXPECT_FALSE(r.out.contains('\033')) << r.out.constData();
    EXPECT_FALSE(r.out.contains('\007')) << r.out.constData();
    EXPECT_FALSE(r.out.contains("\xC2\x9B")) << r.out.constData();
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    // Escapes are three octal digits per byte: newline is \012, tab \011, backslash \134, and C2
    // 9B becomes \302\233. The tabs left in the line are the tool's own separators, so the whole
    // link text stays in one field of COM1's line.
    EXPECT_TRUE(lines.contains(QStringLiteral("COM1\t-> /dev/x\\033]2;owned\\007\\012COM2\\011-> /dev/null\\011存在 / "
                                              "present\\134\\377\\302\\233\t目标不存在 / target missing")))
        << r.out.constData();
    // No COM2 was made, so its real line must say none. The made-up line inside COM1's text must
    // not stand in for it.
    EXPECT_TRUE(lines.contains(QStringLiteral("COM2\t无 / none（程序改用 / the programs use /dev/ttyS1）")))
        << r.out.constData();
}

// ---- link to a network line: the link's text is the address ----

struct NetworkCase
{
    const char *name;
    const char *address; // %1: a file that is there
    int status = 0;
    const char *names = ""; // COM2's text afterwards; "" when nothing was made
    const char *says = "";  // part of the line on standard error
};

class AlarmPortNetwork : public AlarmPort, public ::testing::WithParamInterface<NetworkCase>
{
};

TEST_P(AlarmPortNetwork, MakesALinkWhoseTextIsTheCheckedAddress)
{
    const NetworkCase &c = GetParam();
    // The Tls row succeeds with this text as certificate and key, so linking asks that the files
    // be there and doesn't depend on their content.
    m_folder.write(QStringLiteral("tls.pem"), "a file");
    const QString file = m_folder.file(QStringLiteral("tls.pem"));
    // arg replaces each %1, so ca, cert and key all name the same file in the Tls row.
    const RunResult r = link(QStringLiteral("2"), QString::fromUtf8(c.address).arg(file));
    EXPECT_EQ(r.exitCode, c.status) << r.errText().toStdString();
    EXPECT_TRUE(r.errText().contains(QString::fromUtf8(c.says))) << r.errText().toStdString();
    // isSymLink looks at the entry itself and not its target, so a link whose text is an address
    // counts although no such file exists.
    EXPECT_EQ(QFileInfo(com(2)).isSymLink(), *c.names != '\0');
    char text[4096];
    // The text is read raw because symLinkTarget would treat an address as a relative path and put
    // the folder in front of it. readlink adds no terminating zero, so the length n bounds the
    // text, and a negative n means there was no link to read.
    const ssize_t n = ::readlink(QFile::encodeName(com(2)).constData(), text, sizeof text);
    EXPECT_EQ(n < 0 ? QString() : QString::fromUtf8(text, n), QString::fromUtf8(c.names).arg(file));
    // Nothing but COM2 and what the test put there.
    QStringList expected{QStringLiteral("tls.pem")};
    // COM2 goes in front because leftovers returns names in QDir's default name order and this
    // comparison does no sorting of its own.
    if (*c.names)
        expected.push_front(QStringLiteral("COM2"));
    EXPECT_EQ(leftovers(), expected);
}

// All refused addresses share status 6, so the text in says shows which part was rejected.
// TlsFileMissing gives existing files for ca and key, leaving cert as the one fault.
// PortOutOfRange uses 65536, one above the highest TCP port. The brackets in Ipv6 keep the colons
// of the address apart from the one before the port.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmPortNetwork,
    ::testing::Values(
        NetworkCase{.name = "Rfc2217", .address = "rfc2217://192.0.2.20:3002", .names = "rfc2217://192.0.2.20:3002"},
        NetworkCase{.name = "RawTcpByName",
                    .address = "tcp://alarm-host.example:3004",
                    .names = "tcp://alarm-host.example:3004"},
        NetworkCase{
            .name = "Ipv6", .address = "rfc2217://[2001:db8::20]:3002", .names = "rfc2217://[2001:db8::20]:3002"},
        NetworkCase{.name = "Tls",
                    .address = "rfc2217+tls://192.0.2.20:3003?ca=%1&cert=%1&key=%1",
                    .names = "rfc2217+tls://192.0.2.20:3003?ca=%1&cert=%1&key=%1"},
        NetworkCase{.name = "TlsFileMissing",
                    .address = "rfc2217+tls://192.0.2.20:3003?ca=%1&cert=/nonexistent/c.pem&key=%1",
                    .status = 6,
                    .says = "/nonexistent/c.pem"},
        NetworkCase{.name = "TlsWithoutKey",
                    .address = "rfc2217+tls://192.0.2.20:3003?ca=%1&cert=%1",
                    .status = 6,
                    .says = "key="},
        NetworkCase{.name = "NoPort", .address = "rfc2217://192.0.2.20", .status = 6, .says = ":PORT"},
        NetworkCase{.name = "PortOutOfRange", .address = "tcp://192.0.2.20:65536", .status = 6, .says = "65536"},
        NetworkCase{.name = "HostWithGensioSyntax", .address = "tcp://a,b:3002", .status = 6, .says = "a,b"},
        NetworkCase{.name = "UnknownKind", .address = "telnet://192.0.2.20:23", .status = 6, .says = "telnet"}),
    alarmtest::rowName);

} // namespace
