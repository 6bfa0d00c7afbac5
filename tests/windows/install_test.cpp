// The Windows programs as a Windows site gets them, under Wine: the installer
// run silently into a folder of the test's (files, the "Apps and features"
// entry, the Start menu, the event sources, an upgrade, an upgrade while a
// program runs, the uninstall); --help reaching a pipe and the console of the
// cmd.exe that started the program; and DLLs planted beside the programs.
#include "wine_session.h"
#include "support/test_files.h"

#include "program_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using alarmtest::ProgramFolder;
using alarmtest::RunResult;
using alarmtest::standardSetIni;
using alarmtest::WineSession;
using namespace std::chrono_literals;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

using alarmtest::readAll;

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The folder as Windows names it under Wine: drive Z: is the root.
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

class WineTest : public testing::Test
{
public:
    static void SetUpTestSuite() { s_session = std::make_unique<WineSession>(); }
    static void TearDownTestSuite() { s_session.reset(); }

protected:
    void SetUp() override { ASSERT_TRUE(s_session->problem().isEmpty()) << s_session->problem().toStdString(); }
    WineSession &wine() { return *s_session; }
    static QString wineProgram() { return QStandardPaths::findExecutable(QStringLiteral("wine")); }

    RunResult wineRun(const QStringList &arguments, bool display = false, const std::map<QString, QString> &extra = {},
                      std::chrono::milliseconds timeout = 60s)
    {
        alarmtest::RunOptions options;
        options.env = wine().environment(display);
        for (const auto &[name, value] : extra)
            options.env[name] = value;
        options.arguments = arguments;
        options.timeout = timeout;
        return alarmtest::runProgram(wineProgram(), options);
    }

    static std::unique_ptr<WineSession> s_session;
};

std::unique_ptr<WineSession> WineTest::s_session;

// ---------------------------------------------------------------------------
// The installer

const char *const kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KorvaneAlarm";
const char *const kPrograms[] = {"brimvale.exe", "quorrath.exe", "tessaly.exe"};

class installer : public WineTest
{
protected:
    void SetUp() override
    {
        WineTest::SetUp();
        m_installer = QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_INSTALLER"));
        if (!QFileInfo::exists(m_installer))
            GTEST_SKIP() << "no installer was built (NSIS is not installed)";
        m_target = m_folder.file(QStringLiteral("Korvane"));
        uninstall();
    }
    void TearDown() override { uninstall(); }

    // Wine's menu builder would turn each shortcut into a desktop entry in the
    // home folder: off for the installer's runs (and only for them: on a
    // display its absence stalls the start of Wine's desktop).
    static std::map<QString, QString> noMenuBuilder()
    {
        return {{QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d")}};
    }
    RunResult install()
    {
        return wineRun({m_installer, QStringLiteral("/S"), QStringLiteral("/D=") + windowsPath(m_target)}, false,
                       noMenuBuilder());
    }
    // What an earlier run left in the prefix (the Start menu, the entry) goes
    // with it. Run where it lies (_?=), the uninstaller waits for its end and
    // keeps its own file.
    RunResult uninstall()
    {
        const QString uninstaller = m_target + QStringLiteral("/uninstall.exe");
        if (!QFileInfo::exists(uninstaller))
            return {};
        // _?= runs the uninstaller where it is and waits for it.
        return wineRun({uninstaller, QStringLiteral("/S"), QStringLiteral("_?=") + windowsPath(m_target)}, false,
                       noMenuBuilder());
    }
    QString installed(const char *name) const { return m_target + QLatin1Char('/') + QString::fromUtf8(name); }

    // The values of a registry key (reg export: UTF-16, every character kept).
    std::map<QString, QString> registryValues(const QString &key)
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("key.reg"));
        const RunResult exported =
            wineRun({QStringLiteral("reg"), QStringLiteral("export"), key, windowsPath(file), QStringLiteral("/y")});
        std::map<QString, QString> values;
        if (exported.exitCode != 0)
            return values;
        const QByteArray bytes = readAll(file);
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        for (QString line : text.split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (!line.startsWith(QLatin1Char('"')))
                continue;
            const qsizetype eq = line.indexOf(QStringLiteral("\"="));
            QString value = line.mid(eq + 2);
            if (value.startsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            values[line.mid(1, eq - 1)] = value;
        }
        return values;
    }

    // The user's Start menu folder of the installation in the prefix.
    QString startMenu() const
    {
        const QString users = QString::fromLocal8Bit(qgetenv("ALARM_WINE_PREFIX")) + QStringLiteral("/drive_c/users");
        for (const QString &user : QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString menu = users + QLatin1Char('/') + user +
                                 QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Korvane");
            if (QFileInfo(menu).isDir())
                return menu;
        }
        return {};
    }

    QString m_installer;
    ProgramFolder m_folder;
    QString m_target;
};

// A shortcut names its target and its icon by path: UTF-16 in the link.
bool linkNames(const QByteArray &link, const QString &path)
{
    const QString name = QFileInfo(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    const QByteArray wide(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    return link.contains(wide) || link.contains(name.toLocal8Bit());
}

TEST_F(installer, installs_the_folder_the_apps_entry_start_menu_and_event_sources_and_uninstalls_keeping_set_ini)
{
    ASSERT_EQ(install().exitCode, 0);
    const QString built = QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_BIN")) + QStringLiteral("/../korvane-alarm/");
    for (const char *name :
         {"brimvale.exe", "quorrath.exe", "tessaly.exe", "GUIDE.windows.zh_CN.txt", "GUIDE.windows.en.txt"})
        EXPECT_TRUE(readAll(installed(name)) == readAll(built + QString::fromLatin1(name))) << name;
    EXPECT_TRUE(QFileInfo::exists(installed("uninstall.exe")));
    EXPECT_FALSE(QFileInfo::exists(installed("GUIDE.en.txt"))) << "the Linux guide";
    EXPECT_EQ(readAll(installed("Set.ini")), standardSetIni());
    // System.tmp is there before the first save, so that its rights are.
    EXPECT_EQ(readAll(installed("System.tmp")), standardSetIni());
    // And the saves' lock, empty, for the same reason.
    EXPECT_TRUE(QFileInfo::exists(installed("Set.ini.lock")));
    EXPECT_EQ(readAll(installed("Set.ini.lock")), QByteArray());

    // "Apps and features" of the user who installed.
    const auto entry = registryValues(QString::fromLatin1(kUninstallKey));
    const auto value = [&](const char *name) {
        const auto it = entry.find(QString::fromLatin1(name));
        return it == entry.end() ? QStringLiteral("(none)") : it->second;
    };
    EXPECT_EQ(value("DisplayName"), u("Korvane 报警器"));
    EXPECT_EQ(value("DisplayVersion"), QStringLiteral(ALARM_PROJECT_VERSION));
    EXPECT_EQ(value("Publisher"), QStringLiteral("Korvane"));
    EXPECT_EQ(value("UninstallString"),
              QStringLiteral("\\\"") + windowsPath(installed("uninstall.exe")) + QStringLiteral("\\\""));
    EXPECT_EQ(value("DisplayIcon"), windowsPath(installed("tessaly.exe")) + QStringLiteral(",0"));
    EXPECT_EQ(value("NoModify"), QStringLiteral("dword:00000001"));
    EXPECT_EQ(value("InstallLocation"), windowsPath(m_target));

    // The Start menu: each program with its own icon.
    const QString menu = startMenu();
    ASSERT_FALSE(menu.isEmpty());
    const std::map<QString, const char *> shortcuts = {{u("Tessaly 报警设置.lnk"), "tessaly.exe"},
                                                       {u("启动报警.lnk"), "brimvale.exe"},
                                                       {u("停止报警.lnk"), "quorrath.exe"}};
    for (const auto &[name, program] : shortcuts) {
        const QByteArray link = readAll(menu + QLatin1Char('/') + name);
        ASSERT_FALSE(link.isEmpty()) << name.toStdString();
        EXPECT_TRUE(linkNames(link, QString::fromLatin1(program))) << name.toStdString();
    }

    // Wine runs the installer with an administrator's rights: the sources are registered.
    for (const char *program : {"brimvale", "quorrath", "tessaly"}) {
        const auto source =
            registryValues(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
                           QString::fromLatin1(program));
        EXPECT_EQ(source.count(QStringLiteral("EventMessageFile")), 1u) << program;
        EXPECT_EQ(source.count(QStringLiteral("TypesSupported")), 1u) << program;
    }

    // An upgrade over a site's own settings keeps them.
    const QByteArray own = standardSetIni(QStringLiteral("COM4"), 115200, 0, 1);
    ASSERT_TRUE(writeAll(installed("Set.ini"), own));
    ASSERT_TRUE(writeAll(installed("quorrath.exe"), "old"));
    ASSERT_EQ(install().exitCode, 0);
    EXPECT_EQ(readAll(installed("Set.ini")), own);
    EXPECT_TRUE(readAll(installed("quorrath.exe")) == readAll(built + QStringLiteral("quorrath.exe")));

    // The uninstall takes the programs, the entry and the Start menu; the settings stay.
    const RunResult removed = uninstall();
    EXPECT_EQ(removed.exitCode, 0) << removed.errText().toStdString();
    for (const char *name : {"brimvale.exe", "quorrath.exe", "tessaly.exe", "GUIDE.windows.zh_CN.txt"})
        EXPECT_FALSE(QFileInfo::exists(installed(name))) << name;
    EXPECT_EQ(readAll(installed("Set.ini")), own);
    EXPECT_TRUE(QFileInfo::exists(installed("System.tmp")));
    EXPECT_TRUE(registryValues(QString::fromLatin1(kUninstallKey)).empty());
    EXPECT_TRUE(startMenu().isEmpty());
}

// A program that runs holds its file. The upgrade says so and gives up before
// it writes anything: never a success over old files, never half the new ones.
TEST_F(installer, an_upgrade_while_tessaly_runs_fails_and_changes_no_file)
{
    ASSERT_EQ(install().exitCode, 0);
    // Files that an upgrade would replace, marked, so that a write shows.
    ASSERT_TRUE(writeAll(installed("brimvale.exe"), "old brimvale"));
    ASSERT_TRUE(writeAll(installed("GUIDE.windows.en.txt"), "old guide"));
    const QByteArray tessaly = readAll(installed("tessaly.exe"));

    const auto running = wine().start(installed("tessaly.exe"));
    ASSERT_FALSE(wine().windowOf(QStringLiteral("Korvane TessalyV1.0")).isEmpty()) << "Tessaly's window never came";
    const RunResult refused = install();
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(readAll(installed("brimvale.exe")), QByteArray("old brimvale"));
    EXPECT_EQ(readAll(installed("GUIDE.windows.en.txt")), QByteArray("old guide"));
    EXPECT_TRUE(readAll(installed("tessaly.exe")) == tessaly);

    // The uninstaller, too, leaves nothing half done beside a running program.
    EXPECT_EQ(uninstall().exitCode, 2);
    EXPECT_TRUE(QFileInfo::exists(installed("brimvale.exe")));

    // Closed, the program lets go of its file: the upgrade goes through.
    running->terminate(SIGTERM);
    running->finish(20s);
    ASSERT_EQ(install().exitCode, 0);
    const QString built = QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_BIN")) + QStringLiteral("/../korvane-alarm/");
    EXPECT_TRUE(readAll(installed("brimvale.exe")) == readAll(built + QStringLiteral("brimvale.exe")));
    EXPECT_TRUE(readAll(installed("GUIDE.windows.en.txt")) == readAll(built + QStringLiteral("GUIDE.windows.en.txt")));
}

// ---------------------------------------------------------------------------
// --help

class help : public WineTest
{
protected:
    void SetUp() override
    {
        WineTest::SetUp();
        m_program = m_folder.file(QStringLiteral("brimvale.exe"));
        ASSERT_TRUE(QFile::copy(wine().builtProgram(QStringLiteral("brimvale")), m_program));
    }
    ProgramFolder m_folder;
    QString m_program;
};

TEST_F(help, reaches_a_pipe_with_windows_names_of_the_settings_file_and_the_event_log)
{
    const RunResult r = wineRun({m_program, QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    // The C library's text mode ends the lines in CR LF, as Windows tools do.
    EXPECT_EQ(r.out.count("\n"), r.out.count("\r\n"));
    const QString out = QString::fromUtf8(r.out).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(out.startsWith(u("Brimvale 报警器启动程序"))) << out.toStdString();
    EXPECT_TRUE(out.contains(u("设置文件 / settings: ") + windowsPath(m_folder.setIni()) + QLatin1Char('\n')))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Event Viewer > Windows Logs > Application, source brimvale")));
    EXPECT_FALSE(out.contains(QStringLiteral("journalctl")));
    EXPECT_TRUE(out.contains(u("  4 串口无法打开或写出失败")));
    EXPECT_TRUE(r.err.isEmpty()) << r.errText().toStdString();
}

// A desktop program started from cmd.exe has no standard output of its own:
// the text goes to cmd's console, which Wine draws on a terminal here.
TEST_F(help, started_from_cmd_in_a_console_prints_there)
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        GTEST_SKIP() << "no script(1) for a terminal";
    alarmtest::RunOptions options;
    options.env = wine().environment(false);
    options.env[QStringLiteral("LANG")] = QStringLiteral("C.UTF-8");
    options.arguments = {QStringLiteral("-qec"),
                         QStringLiteral("wine cmd /c \"%1 --help\"").arg(windowsPath(m_program)),
                         QStringLiteral("/dev/null")};
    options.timeout = 60s;
    const RunResult r = alarmtest::runProgram(script, options);
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    // The terminal shows the console's lines among its control sequences.
    EXPECT_TRUE(r.out.contains("usage: brimvale [--help | --version]")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Event Viewer > Windows Logs > Application, source brimvale")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(u("串口无法打开或写出失败").toUtf8())) << r.out.toStdString();
}

// ---------------------------------------------------------------------------
// DLLs planted beside the programs

class loading : public WineTest
{
protected:
    // Copies of a DLL that leaves "<name>.loaded" beside itself when it is
    // loaded, under the names given; Wine is told to take a DLL of those names
    // from the search path before its own, as Windows takes any DLL that is no
    // KnownDLL.
    void plant(const QStringList &names)
    {
        m_overrides = QStringLiteral("mscoree,mshtml=;");
        for (const QString &name : names) {
            ASSERT_TRUE(QFile::copy(wine()
                                        .builtProgram(QStringLiteral("planted-dll"))
                                        .replace(QStringLiteral(".exe"), QStringLiteral(".dll")),
                                    m_folder.file(name)));
            m_overrides += QFileInfo(name).completeBaseName() +
                           (name.endsWith(QStringLiteral(".drv")) ? QStringLiteral(".drv") : QString()) +
                           QLatin1Char(',');
        }
        m_overrides.chop(1);
        m_overrides += QStringLiteral("=n,b");
    }
    std::map<QString, QString> overrides() const { return {{QStringLiteral("WINEDLLOVERRIDES"), m_overrides}}; }
    QStringList loaded() const { return QDir(m_folder.path()).entryList({QStringLiteral("*.loaded")}, QDir::Files); }
    QString place(const char *program)
    {
        const QString copy = m_folder.file(QString::fromLatin1(program) + QStringLiteral(".exe"));
        EXPECT_TRUE(QFile::copy(wine().builtProgram(QString::fromLatin1(program)), copy));
        return copy;
    }

    ProgramFolder m_folder;
    QString m_overrides;
};

// The programs' first step, seen in a probe that loads a library by its plain
// name, as system libraries do on a program's behalf: without the step the
// planted DLL loads (the threat is real under these settings), with it the
// system's own does.
TEST_F(loading, a_load_by_plain_name_after_the_first_step_takes_the_system_folders_dll)
{
    plant({QStringLiteral("uxtheme.dll")});
    const QString probe = place("load-probe");
    const RunResult plain = wineRun({probe, QStringLiteral("uxtheme.dll")}, false, overrides());
    EXPECT_EQ(loaded(), QStringList{QStringLiteral("uxtheme.dll.loaded")}) << "the planted DLL is no threat here";
    ASSERT_TRUE(QFile::remove(m_folder.file(QStringLiteral("uxtheme.dll.loaded"))));
    const RunResult guarded =
        wineRun({probe, QStringLiteral("uxtheme.dll"), QStringLiteral("--system-only")}, false, overrides());
    EXPECT_EQ(guarded.exitCode, 0) << "the system's uxtheme.dll did not load";
    EXPECT_TRUE(loaded().isEmpty()) << loaded().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(plain.exitCode, 1) << "the planted DLL refuses to load";
}

// Brimvale and Quorrath showing a box load the theme, the display driver and
// the common controls by name once they run: none from the program's folder.
// (Wine resolves what those import in turn from the folder all the same, and
// its comctl32 in Tessaly loads the theme and the driver while the DLLs
// initialise, before any code of the program: names that Wine cannot show
// are the import tables' and the manifest's business, windows.files.)
TEST_F(loading, a_box_of_brimvale_and_quorrath_loads_no_dll_planted_beside_them)
{
    plant({QStringLiteral("uxtheme.dll"), QStringLiteral("comctl32.dll"), QStringLiteral("winex11.drv"),
           QStringLiteral("dwmapi.dll")});
    for (const char *program : {"brimvale", "quorrath"}) {
        SCOPED_TRACE(program);
        // No Set.ini: the box "系统出错！" comes on the display, answered with Return.
        alarmtest::RunOptions options;
        options.env = wine().environment(true);
        options.env[QStringLiteral("WINEDLLOVERRIDES")] = m_overrides;
        options.arguments = {place(program)};
        alarmtest::BackgroundRun run(wineProgram(), options);
        EXPECT_TRUE(wine().box(u("系统出错！"))) << "no box came";
        EXPECT_TRUE(wine().press(u("系统出错！"), {QStringLiteral("Return")}));
        EXPECT_EQ(run.finish(20s).exitCode, 2);
        EXPECT_TRUE(loaded().isEmpty()) << loaded().join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
