// The Windows programs of the cross build, run under Wine (wine_session.h):
// the frames and the line settings that reach a pseudo-terminal behind COM1,
// the boxes on the virtual display by title and text, answered with keys, and
// the exit statuses. Runs that show no box run without a display: a box there
// would become its line on standard error, and the test would see it.
#include "wine_session.h"

#include "expected_boxes.h"
#include "frames.h"
#include "named_rows.h"
#include "program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

using alarmtest::PrintTo;

using alarmtest::ProgramFolder;
using alarmtest::PseudoTerminal;
using alarmtest::RunResult;
using alarmtest::standardSetIni;
using alarmtest::WineSession;
namespace frames = alarmtest::frames;
using namespace std::chrono_literals;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class WindowsPrograms : public testing::Test
{
public:
    static void SetUpTestSuite() { s_session = std::make_unique<WineSession>(); }
    static void TearDownTestSuite() { s_session.reset(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_session->problem().isEmpty()) << s_session->problem().toStdString();
        s_session->pointPortAt(1, m_line);
    }
    void TearDown() override { s_session->removePort(1); }

    WineSession &wine() { return *s_session; }

    // The program copied alone into the folder, beside the given Set.ini.
    QString place(const char *program, const std::optional<QByteArray> &setIni)
    {
        const QString copy = m_folder.file(QString::fromLatin1(program) + QStringLiteral(".exe"));
        EXPECT_TRUE(QFile::copy(wine().builtProgram(QString::fromLatin1(program)), copy));
        if (setIni)
            m_folder.writeSetIni(*setIni);
        return copy;
    }

    // A run that shows no box: what reached the line, with its settings while
    // the port was open (seen before the program's wait after the frame ends).
    struct Seen
    {
        RunResult run;
        QByteArray bytes;
        termios line{};
    };
    Seen runQuietly(const char *program, const QByteArray &setIni)
    {
        Seen seen;
        const auto run = wine().start(place(program, setIni), false);
        seen.bytes = m_line.readAtLeast(9, 20s);
        seen.line = m_line.lineSettings();
        seen.run = run->finish(20s);
        seen.bytes += m_line.readUntilQuiet(100ms);
        return seen;
    }

    // A run whose box comes on screen: the box as shown, answered with Return.
    struct Answered
    {
        std::optional<alarmtest::ScreenBox> box;
        RunResult run;
    };
    Answered runAnswering(const char *program, const std::optional<QByteArray> &setIni, const QString &title)
    {
        Answered answered;
        const auto run = wine().start(place(program, setIni));
        answered.box = wine().box(title);
        EXPECT_TRUE(wine().press(title, {QStringLiteral("Return")}));
        answered.run = run->finish(20s);
        return answered;
    }

    static std::unique_ptr<WineSession> s_session;
    ProgramFolder m_folder;
    PseudoTerminal m_line;
};

std::unique_ptr<WineSession> WindowsPrograms::s_session;

struct FrameRow
{
    const char *name;
    const char *program;
    int light;
    int sound;
    const char *frameHex;
};

constexpr FrameRow kFrameRows[] = {
    {"brimvale_off_off", "brimvale", 0, 0, frames::kAllOff},
    {"brimvale_light_sound1", "brimvale", 1, 1, frames::kLightSound1},
    {"brimvale_light_only", "brimvale", 1, 0, frames::kLightOnly},
    {"brimvale_sound1_only", "brimvale", 0, 1, frames::kSound1Only},
    {"brimvale_light_sound2", "brimvale", 1, 2, frames::kLightSound2},
    {"brimvale_sound2_only", "brimvale", 0, 2, frames::kSound2Only},
    {"quorrath_whatever_is_chosen", "quorrath", 1, 1, frames::kAllOff},
    {"quorrath_numbers_outside_the_table", "quorrath", 7, 9, frames::kAllOff},
};

class Frames : public WindowsPrograms, public testing::WithParamInterface<FrameRow>
{
};

TEST_P(Frames, one_frame_at_9600_8n1_and_status_0)
{
    const FrameRow &row = GetParam();
    const Seen seen = runQuietly(row.program, standardSetIni(QStringLiteral("COM1"), 9600, row.sound, row.light));
    EXPECT_TRUE(seen.run.exited);
    EXPECT_EQ(seen.run.exitCode, 0) << seen.run.errText().toStdString();
    EXPECT_EQ(seen.run.err, QByteArray());
    EXPECT_EQ(seen.bytes.toHex().toUpper(), QByteArray(row.frameHex));
    EXPECT_EQ(alarmtest::baudOf(seen.line), 9600);
    EXPECT_EQ(seen.line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
}

INSTANTIATE_TEST_SUITE_P(States, Frames, testing::ValuesIn(kFrameRows), alarmtest::rowName);

class Rates : public WindowsPrograms, public testing::WithParamInterface<int>
{
};

TEST_P(Rates, the_line_runs_at_the_rate_of_bps_8n1_without_flow_control)
{
    const Seen seen = runQuietly("brimvale", standardSetIni(QStringLiteral("COM1"), GetParam(), 1, 1));
    EXPECT_EQ(seen.run.exitCode, 0) << seen.run.errText().toStdString();
    EXPECT_EQ(seen.bytes.toHex().toUpper(), QByteArray(frames::kLightSound1));
    EXPECT_EQ(alarmtest::baudOf(seen.line), GetParam());
    EXPECT_EQ(seen.line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    EXPECT_EQ(seen.line.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

INSTANTIATE_TEST_SUITE_P(Bps, Rates, testing::Values(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200),
                         [](const auto &info) { return std::to_string(info.param); });

TEST_F(WindowsPrograms, a_set_ini_in_code_page_936_with_chinese_and_stray_bytes_is_read)
{
    // A section and a value in Chinese before and in System, and a byte that
    // is no character of the code page.
    const QByteArray setIni =
        "[\xCF\xB5\xCD\xB3]\r\nName=\xCB\xCE\xCC\xE5\xFF\r\n"
        "[system]\r\nCom= COM1 \r\nBps=19200\r\nSound=0\r\nLight=1\r\nShutup=\xCD\xA3\xD6\xB9\r\n";
    const Seen seen = runQuietly("brimvale", setIni);
    EXPECT_EQ(seen.run.exitCode, 0) << seen.run.errText().toStdString();
    EXPECT_EQ(seen.bytes.toHex().toUpper(), QByteArray(frames::kLightOnly));
    EXPECT_EQ(alarmtest::baudOf(seen.line), 19200);
}

// A user-defined double-byte character (GBK 0xAA 0xA1) after "]" and a lone
// CR: the character and the CR are the header's end, and the first key is
// found, as in the Linux build (its ProgramRun rows).
TEST_F(WindowsPrograms, a_user_defined_character_after_the_header_is_one_character)
{
    const Seen seen = runQuietly("brimvale", "[System]\xAA\xA1\rCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\n");
    EXPECT_EQ(seen.run.exitCode, 0) << seen.run.errText().toStdString();
    EXPECT_EQ(seen.bytes.toHex().toUpper(), QByteArray(frames::kLightSound1));
}

using alarmtest::ExpectedBox;
namespace boxes = alarmtest::boxes;

struct BoxRow
{
    const char *name;
    const char *program;
    std::optional<QByteArray> setIni; // nullopt: none beside the program
    ExpectedBox (*box)();             // made when the test runs: the shared texts are ready by then
    int exitCode;
};

const BoxRow kBoxRows[] = {
    {"no_set_ini", "brimvale", std::nullopt, boxes::noSetIni, 2},
    {"no_set_ini_quorrath", "quorrath", std::nullopt, boxes::noSetIni, 2},
    // Port 0 names no port.
    {"two_digit_port", "brimvale", standardSetIni(QStringLiteral("COM10")),
     [] { return boxes::portError(boxes::kNoSuchPort); }, 4},
    // Wine hands out a handle for a COMn whose link leads nowhere, and the
    // line then has no state: the device was not opened. (On Windows a port
    // that is not there fails its opening with 8002: the fake's test.)
    {"port_behind_nothing", "quorrath", standardSetIni(QStringLiteral("COM7")),
     [] { return boxes::portError(boxes::kNotOpened); }, 4},
    {"pair_outside_the_table", "brimvale", standardSetIni(QStringLiteral("COM1"), 9600, 3, 1),
     [] { return boxes::portError(boxes::otherError(9)); }, 4},
    {"bps_no_number", "brimvale", "[System]\r\nCom=COM1\r\nBps=fast\r\nSound=1\r\nLight=1\r\n",
     [] { return boxes::untrapped(u"Brimvale", boxes::kTypeMismatch); }, 3},
    {"com_without_digit", "quorrath", standardSetIni(QStringLiteral("COMX")),
     [] { return boxes::untrapped(u"Quorrath", boxes::kTypeMismatch); }, 3},
};

class Boxes : public WindowsPrograms, public testing::WithParamInterface<BoxRow>
{
};

TEST_P(Boxes, one_box_by_title_and_text_then_the_end_without_a_frame)
{
    const BoxRow &row = GetParam();
    const ExpectedBox expected = row.box();
    const QString title = QString::fromStdU16String(expected.title);
    const Answered answered = runAnswering(row.program, row.setIni, title);
    ASSERT_TRUE(answered.box) << "no box titled " << title.toStdString();
    EXPECT_EQ(answered.box->text, QString::fromStdU16String(expected.text));
    EXPECT_EQ(answered.box->buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(answered.box->defaultButton, 1);
    EXPECT_EQ(answered.run.exitCode, row.exitCode) << answered.run.errText().toStdString();
    EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray());
}

// Without a display Wine's MessageBoxW fails, as it does on a desktop-less
// Windows session: each box becomes its line on standard error (CR LF, as
// Windows writes text) and counts as answered with its default button.
TEST_P(Boxes, without_a_display_the_box_is_its_line_on_standard_error)
{
    const BoxRow &row = GetParam();
    const RunResult run = wine().run(place(row.program, row.setIni), false);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(
        QString::fromUtf8(run.err),
        QString::fromUtf8(alarmtest::errOutput({row.box()})).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(Failures, Boxes, testing::ValuesIn(kBoxRows), alarmtest::rowName);

TEST_F(WindowsPrograms, a_missing_key_asks_abort_retry_ignore_and_abort_gives_up)
{
    const auto run = wine().start(place("brimvale", "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\n"));
    const auto asked = wine().box(u("错误信息"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text, u("在文件中没有找到所要查找的字段"));
    EXPECT_EQ(asked->buttonIds, (QStringList{QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
    EXPECT_EQ(asked->defaultButton, 3) << "Abort is the default";
    ASSERT_TRUE(wine().press(u("错误信息"), {QStringLiteral("Return")}));
    // Abort returns empty text for Light, which does not convert.
    const auto untrapped = wine().box(QStringLiteral("Brimvale"));
    ASSERT_TRUE(untrapped);
    EXPECT_EQ(untrapped->text, u("运行时错误 '13'：类型不匹配"));
    ASSERT_TRUE(wine().press(QStringLiteral("Brimvale"), {QStringLiteral("Return")}));
    EXPECT_EQ(run->finish(20s).exitCode, 3);
    EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray());
}

TEST_F(WindowsPrograms, a_second_run_beside_one_that_shows_a_box_ends_at_once_silently)
{
    const QString program = place("quorrath", std::nullopt);
    const auto first = wine().start(program);
    ASSERT_TRUE(wine().box(u("系统出错！")));
    // Set.ini is there now: the second run would switch the alarm off, were
    // it not for the first.
    m_folder.writeSetIni(standardSetIni());
    const RunResult second = wine().run(program, false);
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, QByteArray());
    EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray());
    // Another program is not the same program: Brimvale runs beside it.
    const Seen other = runQuietly("brimvale", standardSetIni());
    EXPECT_EQ(other.run.exitCode, 0);
    EXPECT_EQ(other.bytes.toHex().toUpper(), QByteArray(frames::kLightSound1));
    ASSERT_TRUE(wine().press(u("系统出错！"), {QStringLiteral("Return")}));
    EXPECT_EQ(first->finish(20s).exitCode, 2);
}

} // namespace

namespace {

TEST_F(WindowsPrograms, the_zipped_folder_runs_where_it_is_unpacked)
{
    // Unpacked as a site would, into a folder whose name has a blank and Chinese.
    const QString site = m_folder.file(u("报警 site"));
    ASSERT_TRUE(QDir().mkpath(site));
    alarmtest::RunOptions unpack;
    unpack.workingDirectory = site;
    unpack.arguments = {QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("xf"),
                        QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_ZIP"))};
    const RunResult unpacked = alarmtest::runProgram(QStandardPaths::findExecutable(QStringLiteral("cmake")), unpack);
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.errText().toStdString();
    const QString folder = site + QStringLiteral("/korvane-alarm/");
    for (const char *name :
         {"brimvale.exe", "quorrath.exe", "tessaly.exe", "GUIDE.windows.zh_CN.txt", "GUIDE.windows.en.txt"})
        EXPECT_TRUE(QFileInfo::exists(folder + QString::fromLatin1(name))) << name;
    QFile template_(folder + QStringLiteral("Set.ini"));
    ASSERT_TRUE(template_.open(QIODevice::ReadOnly));
    EXPECT_EQ(template_.readAll(), standardSetIni());

    // The template's COM1, 9600 baud, light on, sound 1.
    const auto run = wine().start(folder + QStringLiteral("brimvale.exe"), false);
    EXPECT_EQ(m_line.readAtLeast(9, 20s).toHex().toUpper(), QByteArray(frames::kLightSound1));
    EXPECT_EQ(alarmtest::baudOf(m_line.lineSettings()), 9600);
    EXPECT_EQ(run->finish(20s).exitCode, 0);
}

} // namespace

namespace {

TEST_F(WindowsPrograms, the_installer_puts_the_folder_in_place_and_keeps_the_settings)
{
    const QString installer = QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_INSTALLER"));
    if (!QFileInfo::exists(installer))
        GTEST_SKIP() << "no installer was built (NSIS is not installed)";
    const QString target = m_folder.file(QStringLiteral("Korvane"));
    // The folder as Windows names it under Wine: drive Z: is the root.
    const QString windowsTarget = QStringLiteral("Z:") + QString(target).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const auto install = [&] {
        alarmtest::RunOptions options;
        options.env = wine().environment(false);
        // No desktop entries in the home folder from the installer's shortcuts.
        options.env[QStringLiteral("WINEDLLOVERRIDES")] = QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d");
        options.arguments = {installer, QStringLiteral("/S"), QStringLiteral("/D=") + windowsTarget};
        options.timeout = 60s;
        return alarmtest::runProgram(QStandardPaths::findExecutable(QStringLiteral("wine")), options);
    };
    ASSERT_EQ(install().exitCode, 0);
    for (const char *name : {"brimvale.exe", "quorrath.exe", "tessaly.exe", "GUIDE.windows.zh_CN.txt",
                             "GUIDE.windows.en.txt", "uninstall.exe"})
        EXPECT_TRUE(QFileInfo::exists(target + QLatin1Char('/') + QString::fromLatin1(name))) << name;
    QFile settings(target + QStringLiteral("/Set.ini"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), standardSetIni());
    settings.close();

    // The site's own settings stay through a second installation.
    const QByteArray own = standardSetIni(QStringLiteral("COM4"), 115200, 0, 1);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(own);
    settings.close();
    ASSERT_EQ(install().exitCode, 0);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), own);
    settings.close();

    // Its Start menu entries and "Apps and features" entry leave the prefix
    // with it: shortcuts to a folder that is gone slow the next desktop's start.
    alarmtest::RunOptions options;
    options.env = wine().environment(false);
    options.env[QStringLiteral("WINEDLLOVERRIDES")] = QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d");
    options.arguments = {target + QStringLiteral("/uninstall.exe"), QStringLiteral("/S"),
                         QStringLiteral("_?=") + windowsTarget};
    options.timeout = 60s;
    EXPECT_EQ(alarmtest::runProgram(QStandardPaths::findExecutable(QStringLiteral("wine")), options).exitCode, 0);
}

} // namespace
