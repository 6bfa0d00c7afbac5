// The Debian package, built from a copy of this source by the README's
// command (dpkg-buildpackage): read back with dpkg-deb, checked by lintian,
// and installed, upgraded, removed and purged with dpkg on roots of the
// tests' own, with real operators.
#include "support/local_tcp.h"
#include "support/operators.h"
#include "support/program_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

using namespace alarmtest;

namespace {

RunResult run(const QString &program, const QStringList &arguments,
              std::chrono::seconds timeout = std::chrono::seconds(30))
{
    RunOptions options;
    options.timeout = timeout;
    options.arguments = arguments;
    return runProgram(program, options);
}

QString onePackage(const QString &folder, const QString &pattern)
{
    const QStringList debs = QDir(folder).entryList({pattern}, QDir::Files);
    return debs.size() == 1 ? QDir(folder).filePath(debs.front()) : QString();
}

// The package is built once, by the test that sets up this suite's fixture.
class DebianPackage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_deb = onePackage(QStringLiteral(ALARM_PACKAGE_DIR), QStringLiteral("korvane-alarm_*.deb"));
        s_dbgsym = onePackage(QStringLiteral(ALARM_PACKAGE_DIR), QStringLiteral("korvane-alarm-dbgsym_*.deb"));
        s_old = onePackage(QStringLiteral(ALARM_PACKAGE_DIR "/old"), QStringLiteral("korvane-alarm_1.0.0*.deb"));
        s_previous = onePackage(QStringLiteral(ALARM_PACKAGE_DIR "/previous"), QStringLiteral("korvane-alarm_*.deb"));
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_deb.isEmpty()) << "no single korvane-alarm_*.deb in " ALARM_PACKAGE_DIR
                                         " (tools.package.build makes it; its log: build.log there)";
    }

    static QString field(const QString &deb, const QString &name)
    {
        const RunResult r = run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-f"), deb, name});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        return QString::fromUtf8(r.out).trimmed();
    }
    static QString field(const QString &name) { return field(s_deb, name); }

    // path -> mode text ("-rwxr-xr-x"), from a package's file list.
    static std::map<QString, QString> contents(const QString &deb = s_deb)
    {
        const RunResult r = run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-c"), deb});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        std::map<QString, QString> files;
        for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString entry = line;
            // A link's line ends in " -> target".
            const qsizetype arrow = entry.indexOf(QLatin1String(" -> "));
            if (arrow >= 0)
                entry.truncate(arrow);
            const QStringList parts = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 6)
                files[parts.last()] = parts.first();
        }
        return files;
    }

    // One file of the package's data or control part.
    static QByteArray extracted(const QString &part, const QString &name)
    {
        QTemporaryDir dir;
        const RunResult r = run(QStringLiteral("/usr/bin/dpkg-deb"), {part, s_deb, dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        QFile f(QDir(dir.path()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline QString s_deb;
    static inline QString s_dbgsym;
    static inline QString s_old;
    static inline QString s_previous;
};

} // namespace

TEST_F(DebianPackage, InstallsTheFolderUnderOptAndTheEntryUnderUsrShare)
{
    const auto files = contents();
    const std::map<QString, QString> expected{
        {"./opt/korvane-alarm/", "drwxr-xr-x"},
        {"./opt/korvane-alarm/brimvale", "-rwxr-xr-x"},
        {"./opt/korvane-alarm/quorrath", "-rwxr-xr-x"},
        {"./opt/korvane-alarm/tessaly", "-rwxr-xr-x"},
        {"./opt/korvane-alarm/alarm-port", "-rwxr-xr-x"},
        {"./opt/korvane-alarm/korvane-remote-line.so", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/examples/ser2net.yaml", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/examples/ser2net-tls.yaml", "-rw-r--r--"},
        {"./opt/korvane-alarm/Set.ini", "lrwxrwxrwx"},
        {"./usr/share/korvane-alarm/Set.ini", "-rw-r--r--"},
        {"./opt/korvane-alarm/GUIDE.zh_CN.txt", "-rw-r--r--"},
        {"./opt/korvane-alarm/GUIDE.en.txt", "-rw-r--r--"},
        {"./usr/share/applications/korvane-tessaly.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/16x16/apps/korvane-tessaly.png", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/48x48/apps/korvane-tessaly.png", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/copyright", "-rw-r--r--"},
        {"./opt/korvane-alarm/alarm-mqtt", "-rwxr-xr-x"},
        {"./lib/systemd/system/korvane-alarm-mqtt.service", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/examples/mqtt.conf", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/examples/mosquitto-korvane.conf", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/examples/mosquitto-korvane.acl", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/changelog.gz", "-rw-r--r--"},
        {"./opt/korvane-alarm/alarm-fleet", "-rwxr-xr-x"},
        {"./usr/bin/brimvale", "lrwxrwxrwx"},
        {"./usr/bin/quorrath", "lrwxrwxrwx"},
        {"./usr/bin/tessaly", "lrwxrwxrwx"},
        {"./usr/bin/alarm-fleet", "lrwxrwxrwx"},
        {"./usr/bin/alarm-port", "lrwxrwxrwx"},
        {"./usr/bin/alarm-mqtt", "lrwxrwxrwx"},
        {"./usr/share/man/man1/brimvale.1.gz", "-rw-r--r--"},
        {"./usr/share/man/man1/quorrath.1.gz", "-rw-r--r--"},
        {"./usr/share/man/man1/tessaly.1.gz", "-rw-r--r--"},
        {"./usr/share/man/man8/alarm-fleet.8.gz", "-rw-r--r--"},
        {"./usr/share/man/man8/alarm-port.8.gz", "-rw-r--r--"},
        {"./usr/share/man/man8/alarm-mqtt.8.gz", "-rw-r--r--"},
        {"./usr/share/doc/korvane-alarm/README", "-rw-r--r--"},
    };
    for (const auto &[path, mode] : expected) {
        const auto it = files.find(path);
        ASSERT_NE(it, files.end()) << path.toStdString();
        EXPECT_EQ(it->second, mode) << path.toStdString();
    }
    const QRegularExpression allowed(QStringLiteral(
        "^\\./(|opt/|opt/korvane-alarm/.*|usr/|usr/bin/.*|usr/share/.*|lib/|lib/systemd/|lib/systemd/system/.*)$"));
    for (const auto &[path, mode] : files) {
        EXPECT_TRUE(allowed.match(path).hasMatch()) << "stray " << path.toStdString();
        // Two services, the monitoring hook's and the MQTT bridge's: each run
        // reaches a remote alarm itself.
        if (path.startsWith(QStringLiteral("./lib/systemd/system/")) &&
            path != QStringLiteral("./lib/systemd/system/")) {
            EXPECT_TRUE(path == QStringLiteral("./lib/systemd/system/korvane-alarm-hook.service") ||
                        path == QStringLiteral("./lib/systemd/system/korvane-alarm-mqtt.service"))
                << path.toStdString();
        }
        // The simulator and the build's helpers stay out of the package.
        EXPECT_FALSE(path.contains(QStringLiteral("alarm-sim")) || path.contains(QStringLiteral("icon-gen")))
            << path.toStdString();
    }
}

TEST_F(DebianPackage, DependsOnQtAndTheFontAsThePackagerFoundThem)
{
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("korvane-alarm"));
    EXPECT_EQ(field(QStringLiteral("Version")), QStringLiteral(ALARM_PROJECT_VERSION));
    // The architecture is the build machine's, written nowhere in the source.
    const RunResult arch = run(QStringLiteral("/usr/bin/dpkg"), {QStringLiteral("--print-architecture")});
    EXPECT_EQ(field(QStringLiteral("Architecture")), QString::fromUtf8(arch.out).trimmed());
    EXPECT_FALSE(field(QStringLiteral("Maintainer")).isEmpty());
    EXPECT_FALSE(field(QStringLiteral("Description")).isEmpty());
    const QStringList depends = field(QStringLiteral("Depends")).split(QStringLiteral(", "));
    const auto has = [&depends](const QString &package) {
        return std::any_of(depends.cbegin(), depends.cend(), [&](const QString &d) {
            return d == package || d.startsWith(package + QStringLiteral(" ("));
        });
    };
    for (const char *package :
         {"fonts-arphic-uming", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libc6", "libstdc++6",
          // alarm-port lists the ports through Qt Serial Port; the programs
          // themselves open the line on termios (build.command_programs_need_no_gui
          // shows what they load)
          "libqt6serialport6",
          // the network line's module, which the packager finds linked to gensio
          "libgensio4"})
        EXPECT_TRUE(has(QString::fromLatin1(package))) << package << " in " << depends.join(", ").toStdString();
}

TEST_F(DebianPackage, TheDesktopEntryNamesTessalyInOptAndValidates)
{
    QTemporaryDir dir;
    const QByteArray text =
        extracted(QStringLiteral("-x"), QStringLiteral("usr/share/applications/korvane-tessaly.desktop"));
    const QString entry = QString::fromUtf8(text);
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/korvane-alarm/tessaly\"\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=korvane-tessaly\n")));
    // The validator wants the file's own name.
    QFile file(dir.filePath(QStringLiteral("korvane-tessaly.desktop")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    const RunResult valid = run(QStringLiteral("/usr/bin/desktop-file-validate"), {file.fileName()});
    EXPECT_EQ(valid.exitCode, 0) << valid.out.toStdString() << valid.errText().toStdString();
    EXPECT_EQ(valid.out + valid.err, QByteArray());
}

TEST_F(DebianPackage, SetIniIsALinkToTheDataFolderAndTheScriptsStopOnErrors)
{
    const RunResult listing = run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-c"), s_deb});
    EXPECT_TRUE(listing.out.contains("./opt/korvane-alarm/Set.ini -> /var/opt/korvane-alarm/Set.ini\n"))
        << listing.out.toStdString();
    // Set.ini is made by postinst and kept by it: dpkg does not own it.
    EXPECT_EQ(extracted(QStringLiteral("-e"), QStringLiteral("conffiles")), QByteArray());
    // The shell must be able to read the scripts: a syntax error would leave
    // the package half set up.
    for (const char *name : {"preinst", "postinst", "postrm"}) {
        const QByteArray text = extracted(QStringLiteral("-e"), QLatin1String(name));
        EXPECT_TRUE(text.startsWith("#!/bin/sh\n")) << name;
        EXPECT_TRUE(text.contains("\nset -e\n")) << name;
        QTemporaryDir dir;
        QFile script(QDir(dir.path()).filePath(QLatin1String(name)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(text);
        script.close();
        const RunResult check = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), script.fileName()});
        EXPECT_EQ(check.exitCode, 0) << name << ": " << check.errText().toStdString();
    }
}

// lintian as a Debian packager runs it: every tag shown; what is left over
// is overridden in debian/korvane-alarm.lintian-overrides with its reason.
TEST_F(DebianPackage, LintianFindsNoErrorAndNoWarningInEitherPackage)
{
    ASSERT_FALSE(s_dbgsym.isEmpty()) << "no korvane-alarm-dbgsym_*.deb in " ALARM_PACKAGE_DIR;
    const RunResult lintian = run(QStringLiteral("/usr/bin/lintian"),
                                  {QStringLiteral("-i"), QStringLiteral("-I"), QStringLiteral("-E"),
                                   QStringLiteral("--pedantic"), QStringLiteral("--no-cfg"), s_deb, s_dbgsym},
                                  std::chrono::seconds(240));
    ASSERT_TRUE(lintian.exited) << lintian.errText().toStdString();
    QStringList faults;
    for (const QString &line : QString::fromUtf8(lintian.out + lintian.err).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
            faults << line;
    }
    EXPECT_EQ(faults, QStringList()) << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lintian.exitCode, 0) << lintian.errText().left(2000).toStdString();
}

// The debug symbols package holds each program's symbols under its build ID.
TEST_F(DebianPackage, TheDebugSymbolsPackageHasTheProgramsSymbols)
{
    ASSERT_FALSE(s_dbgsym.isEmpty()) << "no korvane-alarm-dbgsym_*.deb in " ALARM_PACKAGE_DIR;
    const auto symbols = contents(s_dbgsym);
    QTemporaryDir dir;
    ASSERT_EQ(run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-x"), s_deb, dir.path()}).exitCode, 0);
    for (const char *program : {"brimvale", "quorrath", "tessaly", "alarm-port"}) {
        const RunResult notes =
            run(QStringLiteral("/usr/bin/readelf"),
                {QStringLiteral("-n"), dir.filePath(QStringLiteral("opt/korvane-alarm/")) + QLatin1String(program)});
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]{2})([0-9a-f]+)"))
                                               .match(QString::fromUtf8(notes.out));
        ASSERT_TRUE(id.hasMatch()) << program << ": " << notes.out.toStdString();
        const QString debug =
            QStringLiteral("./usr/lib/debug/.build-id/%1/%2.debug").arg(id.captured(1), id.captured(2));
        EXPECT_EQ(symbols.count(debug), 1u) << program << ": no " << debug.toStdString();
    }
}

// ---- Installed on a root of its own, with real operators ----

namespace {

// dpkg --root on a fresh root folder (package_root.sh binds the system's
// programs in, in a mount namespace of each command), with an empty /opt and
// /var/opt as Debian has them.
class InstalledPackage : public DebianPackage
{
protected:
    void SetUp() override
    {
        DebianPackage::SetUp();
        if (!operatorsAvailable())
            GTEST_SKIP() << "needs root and the operators (fixture operators)";
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            GTEST_SKIP() << "no unshare to make a mount namespace";
        ASSERT_TRUE(m_root.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
        for (const char *dir : {"opt", "var", "var/opt", "var/backups", "run"})
            ASSERT_TRUE(QDir(m_root.path()).mkpath(QLatin1String(dir)));
        // /usr/share is never empty on a system: a file stands for its own.
        {
            ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("usr/share/base-files")));
            QFile own(path(QStringLiteral("/usr/share/base-files/info")));
            ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        }
        const RunResult probe = inRoot({QStringLiteral("/bin/true")});
        if (probe.exitCode != 0)
            GTEST_SKIP() << "no mount namespace to be had here: " << probe.errText().toStdString();
        // The saver, where the operators can run it inside the root.
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("usr/local/bin")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ALARM_BIN_DIR "/hardening_driver"), path("/usr/local/bin/saver")));
        ASSERT_EQ(::chmod(QFile::encodeName(path("/usr/local/bin/saver")).constData(), 0755), 0);
    }

    QString path(const QString &inside) const { return m_root.path() + inside; }

    RunResult inRoot(const QStringList &command, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        return run(QStringLiteral(ALARM_SOURCE_DIR "/tests/tools/package_root.sh"),
                   QStringList{m_root.path()} + command, timeout);
    }
    RunResult dpkg(const QStringList &arguments)
    {
        return inRoot(QStringList{QStringLiteral("dpkg"), QStringLiteral("--root=") + m_root.path(),
                                  QStringLiteral("--force-depends")} +
                      arguments);
    }
    RunResult install(const QString &deb) { return dpkg({QStringLiteral("-i"), deb}); }
    // A command as `user` (empty: root) inside the root.
    QStringList asUserCommand(const QString &user, const QStringList &command) const
    {
        QStringList chroot{QStringLiteral("chroot")};
        if (!user.isEmpty()) {
            const QString groups = user == kGuest ? user : user + QStringLiteral(",dialout");
            chroot << QStringLiteral("--userspec=%1:%1").arg(user) << QStringLiteral("--groups=") + groups;
        }
        return chroot + QStringList{m_root.path()} + command;
    }
    RunResult asUser(const QString &user, const QStringList &command) { return inRoot(asUserCommand(user, command)); }
    RunResult shell(const QString &user, const QString &script)
    {
        return asUser(user, {QStringLiteral("/bin/sh"), QStringLiteral("-ec"), script});
    }
    // Tessaly as `user` on a screen of Qt's own (offscreen, which it takes
    // only where no display is set) for a few seconds: long enough to load
    // its platform plugin.
    void tessaly(const QString &user, const QString &program)
    {
        inRoot(QStringList{QStringLiteral("timeout"), QStringLiteral("3"), QStringLiteral("env"),
                           QStringLiteral("QT_QPA_PLATFORM=offscreen")} +
               asUserCommand(user, {program}));
    }
    RunResult save(const QString &user, const QString &com)
    {
        return asUser(user, {QStringLiteral("/usr/local/bin/saver"), QStringLiteral("save-once"),
                             QStringLiteral("/opt/korvane-alarm/Set.ini"), com, QStringLiteral("9600"),
                             QStringLiteral("1"), QStringLiteral("1")});
    }
    RunResult postinst()
    {
        return asUser({}, {QStringLiteral("/var/lib/dpkg/info/korvane-alarm.postinst"), QStringLiteral("configure")});
    }
    QByteArray read(const QString &inside) const
    {
        QFile f(path(inside));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    struct Entry
    {
        bool exists = false;
        bool link = false;
        bool dir = false;
        unsigned mode = 0;
        int uid = -1;
        int gid = -1;
    };
    Entry entry(const QString &inside) const
    {
        struct stat st
        {
        };
        Entry e;
        if (::lstat(QFile::encodeName(path(inside)).constData(), &st) != 0)
            return e;
        e = {true,
             S_ISLNK(st.st_mode),
             S_ISDIR(st.st_mode),
             st.st_mode & 07777u,
             static_cast<int>(st.st_uid),
             static_cast<int>(st.st_gid)};
        return e;
    }

    // Every entry of the root but dpkg's own records, as "path type mode
    // owner:group [-> target]": what a file list before and after shows.
    std::set<QString> fileList() const
    {
        std::set<QString> list;
        QDirIterator it(m_root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString inside = it.next().mid(m_root.path().size());
            if (inside.startsWith(QLatin1String("/var/lib/dpkg")) || inside.startsWith(QLatin1String("/var/log")) ||
                inside.startsWith(QLatin1String("/tmp/")))
                continue;
            // The caches of the desktop's tools (gtk, desktop-file-utils),
            // which their triggers and hooks rebuild: theirs, not the package's.
            if (inside == QLatin1String("/usr/share/icons/hicolor/icon-theme.cache") ||
                inside == QLatin1String("/usr/share/applications/mimeinfo.cache"))
                continue;
            struct stat st
            {
            };
            if (::lstat(QFile::encodeName(it.filePath()).constData(), &st) != 0)
                continue;
            const char type = S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : '?';
            QString line = QStringLiteral("%1 %2 %3 %4:%5")
                               .arg(inside)
                               .arg(QLatin1Char(type))
                               .arg(st.st_mode & 07777u, 4, 8, QLatin1Char('0'))
                               .arg(st.st_uid)
                               .arg(st.st_gid);
            if (type == 'l')
                line += QStringLiteral(" -> ") + QFile::symLinkTarget(it.filePath());
            list.insert(line);
        }
        return list;
    }

    QTemporaryDir m_root;
};

// What is in one list and not in the other, one line each, for a failure.
QString difference(const std::set<QString> &expected, const std::set<QString> &actual)
{
    QStringList lines;
    for (const QString &e : expected)
        if (!actual.count(e))
            lines << QStringLiteral("missing: ") + e;
    for (const QString &a : actual)
        if (!expected.count(a))
            lines << QStringLiteral("extra:   ") + a;
    return lines.join(QLatin1Char('\n'));
}

const QString kFolder = QStringLiteral("/opt/korvane-alarm");
const QString kData = QStringLiteral("/var/opt/korvane-alarm");
const QString kDataSetIni = QStringLiteral("/var/opt/korvane-alarm/Set.ini");
const QString kSaveLock = QStringLiteral("/var/opt/korvane-alarm/Set.ini.lock");
// Where the plant leaves its mark, inside the root.
const QString kPlantMark = QStringLiteral("/tmp/planted-code-ran");
const QString kWants = QStringLiteral("/.system/etc-systemd-system/multi-user.target.wants");

} // namespace

TEST_F(InstalledPackage, LaysOutAFolderOfRootsAndSettingsTheGroupSaves)
{
    const RunResult installed = install(s_deb);
    ASSERT_EQ(installed.exitCode, 0) << installed.errText().toStdString();

    const int dialout = gidOf(QStringLiteral("dialout"));
    const Entry folder = entry(kFolder);
    EXPECT_TRUE(folder.dir);
    EXPECT_EQ(folder.mode, 0755u);
    EXPECT_EQ(folder.uid, 0);
    EXPECT_EQ(folder.gid, 0);
    for (const char *program : {"brimvale", "quorrath", "tessaly"}) {
        const Entry e = entry(QStringLiteral("/opt/korvane-alarm/") + QLatin1String(program));
        EXPECT_EQ(e.mode, 0755u) << program;
        EXPECT_EQ(e.uid, 0) << program;
    }
    const Entry link = entry(QStringLiteral("/opt/korvane-alarm/Set.ini"));
    EXPECT_TRUE(link.link);
    EXPECT_EQ(link.uid, 0);
    const Entry data = entry(kData);
    EXPECT_TRUE(data.dir);
    EXPECT_EQ(data.mode, 02775u);
    EXPECT_EQ(data.uid, 0);
    EXPECT_EQ(data.gid, dialout);
    const Entry setIni = entry(kDataSetIni);
    EXPECT_FALSE(setIni.link);
    EXPECT_EQ(setIni.mode, 0664u);
    EXPECT_EQ(setIni.gid, dialout);
    const QByteArray templateText = read(QStringLiteral("/usr/share/korvane-alarm/Set.ini"));
    EXPECT_TRUE(templateText.startsWith("[System]\r\n"));
    EXPECT_EQ(read(kDataSetIni), templateText);
    // The saves' lock: root's, and only the group may open it.
    const Entry lock = entry(kSaveLock);
    EXPECT_FALSE(lock.link);
    EXPECT_FALSE(lock.dir);
    EXPECT_EQ(lock.mode, 0660u);
    EXPECT_EQ(lock.uid, 0);
    EXPECT_EQ(lock.gid, dialout);

    // Two members save one after the other, through the link; a user outside
    // the group cannot.
    EXPECT_EQ(save(kOperator1, QStringLiteral("COM3")).exitCode, 0);
    const RunResult second = save(kOperator2, QStringLiteral("COM4"));
    EXPECT_EQ(second.exitCode, 0) << second.errText().toStdString();
    EXPECT_TRUE(read(kDataSetIni).contains("Com=COM4\r\n"));
    EXPECT_EQ(read(QStringLiteral("/var/opt/korvane-alarm/System.tmp")), read(kDataSetIni));
    EXPECT_EQ(entry(kDataSetIni).mode, 0664u);
    EXPECT_NE(save(kGuest, QStringLiteral("COM5")).exitCode, 0);

    // A reinstall keeps the operators' settings.
    const QByteArray saved = read(kDataSetIni);
    ASSERT_EQ(install(s_deb).exitCode, 0);
    EXPECT_EQ(read(kDataSetIni), saved);
    EXPECT_EQ(entry(kFolder).mode, 0755u);

    // Nothing but the package's files in the folder: remove takes it (and
    // dpkg the empty /opt, which postrm makes again: it is the system's).
    ASSERT_EQ(dpkg({QStringLiteral("--remove"), QStringLiteral("korvane-alarm")}).exitCode, 0);
    EXPECT_FALSE(entry(kFolder).exists);
    EXPECT_EQ(read(kDataSetIni), saved);
    ASSERT_EQ(dpkg({QStringLiteral("--purge"), QStringLiteral("korvane-alarm")}).exitCode, 0);
    const Entry opt = entry(QStringLiteral("/opt"));
    EXPECT_TRUE(opt.dir);
    EXPECT_EQ(opt.mode, 0755u);
    EXPECT_FALSE(entry(kData).exists);
}

TEST_F(InstalledPackage, PostinstFollowsNoLinkRecreatesSetIniAndNeverFails)
{
    ASSERT_EQ(install(s_deb).exitCode, 0);
    const QByteArray templateText = read(QStringLiteral("/usr/share/korvane-alarm/Set.ini"));

    // A member removed Set.ini: it comes back from the template, the group's.
    ASSERT_EQ(asUser(kAttacker, {QStringLiteral("rm"), kDataSetIni}).exitCode, 0);
    RunResult r = postinst();
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_EQ(read(kDataSetIni), templateText);
    EXPECT_EQ(entry(kDataSetIni).mode, 0664u);
    EXPECT_EQ(entry(kDataSetIni).gid, gidOf(QStringLiteral("dialout")));

    // A member replaced it by a link to a file of root's: that file keeps
    // its owner, group and bits, and the link stays as it is.
    {
        QFile secret(path(QStringLiteral("/var/secret")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("root only\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("/var/secret"))).constData(), 0600), 0);
    ASSERT_EQ(shell(kAttacker, QStringLiteral("rm %1 && ln -s /var/secret %1").arg(kDataSetIni)).exitCode, 0);
    r = postinst();
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    const Entry secret = entry(QStringLiteral("/var/secret"));
    EXPECT_EQ(secret.mode, 0600u);
    EXPECT_EQ(secret.gid, 0);
    EXPECT_TRUE(entry(kDataSetIni).link);
    // And no save goes through the member's link.
    EXPECT_NE(save(kOperator1, QStringLiteral("COM2")).exitCode, 0);
    EXPECT_EQ(read(QStringLiteral("/var/secret")), QByteArray("root only\n"));

    // A member put a folder there: the package is still configured.
    ASSERT_EQ(shell(kAttacker, QStringLiteral("rm %1 && mkdir %1").arg(kDataSetIni)).exitCode, 0);
    r = postinst();
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(entry(kDataSetIni).dir);
    const RunResult again = install(s_deb);
    EXPECT_EQ(again.exitCode, 0) << again.errText().toStdString();
}

// The root's whole file list before and after each step: an install adds the
// package's files and the settings, a remove keeps only the settings (and
// /opt, the system's), a purge leaves the root as it found it.
TEST_F(InstalledPackage, InstallRemoveAndPurgeLeaveTheFileListsTheyShould)
{
    const std::set<QString> before = fileList();
    ASSERT_EQ(install(s_deb).exitCode, 0);
    const std::set<QString> installed = fileList();
    std::set<QString> added;
    std::set_difference(installed.begin(), installed.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    // Each path of the package, and the settings, is there; nothing else came.
    std::set<QString> addedPaths;
    for (const QString &line : added)
        addedPaths.insert(line.section(QLatin1Char(' '), 0, 0));
    // deb-systemd-helper's notes that the units are known and not enabled,
    // which it keeps until the purge.
    const QString helperState = QStringLiteral("/var/lib/systemd/deb-systemd-helper-enabled");
    const QString helperNote = helperState + QStringLiteral("/korvane-alarm-hook.service.dsh-also");
    const QString unitState = helperState + QStringLiteral("/korvane-alarm-mqtt.service.dsh-also");
    std::set<QString> expectedPaths{kData, kDataSetIni, kSaveLock, helperNote, unitState};
    for (const auto &[p, mode] : contents()) {
        QString inside = p.mid(1);
        if (inside.endsWith(QLatin1Char('/')))
            inside.chop(1);
        // lib/ is usr/lib here (the root's merged /usr), bound to .system/.
        inside.replace(QRegularExpression(QStringLiteral("^/lib/systemd")), QStringLiteral("/.system/lib-systemd"));
        // usr/bin is the system's, with the package's commands in .system/.
        inside.replace(QRegularExpression(QStringLiteral("^/usr/bin/")), QStringLiteral("/.system/usr-bin/"));
        if (!inside.isEmpty() && inside != QLatin1String("/lib") &&
            !before.count(QStringLiteral("%1 d 0755 0:0").arg(inside)))
            expectedPaths.insert(inside);
    }
    EXPECT_TRUE(addedPaths == expectedPaths) << difference(expectedPaths, addedPaths).toStdString();

    // The administrator's link to a device, and a save.
    ASSERT_EQ(::symlink("/dev/ttyS0", QFile::encodeName(path(QStringLiteral("/opt/korvane-alarm/COM1"))).constData()),
              0);
    ASSERT_EQ(save(kOperator1, QStringLiteral("COM2")).exitCode, 0);
    const QByteArray saved = read(kDataSetIni);

    const RunResult removed = dpkg({QStringLiteral("--remove"), QStringLiteral("korvane-alarm")});
    ASSERT_EQ(removed.exitCode, 0) << removed.errText().toStdString();
    std::set<QString> expected = before;
    for (const QString &line : installed)
        if (line.startsWith(kData + QLatin1Char(' ')) || line.startsWith(kDataSetIni + QLatin1Char(' ')) ||
            line.startsWith(kSaveLock + QLatin1Char(' ')) || line.startsWith(helperState + QLatin1Char(' ')) ||
            line.startsWith(helperNote + QLatin1Char(' ')) || line.startsWith(unitState + QLatin1Char(' ')))
            expected.insert(line);
    expected.insert(QStringLiteral("/var/opt/korvane-alarm/System.tmp f 0664 %1:%2")
                        .arg(uidOf(kOperator1))
                        .arg(gidOf(QStringLiteral("dialout"))));
    expected.insert(QStringLiteral("/opt/korvane-alarm d 0755 0:0"));
    expected.insert(QStringLiteral("/opt/korvane-alarm/COM1 l 0777 0:0 -> /dev/ttyS0"));
    // The save made a new file: its owner is the saver.
    std::set<QString> afterRemove = fileList();
    for (auto it = afterRemove.begin(); it != afterRemove.end();) {
        it = it->startsWith(kDataSetIni + QLatin1Char(' ')) ? afterRemove.erase(it) : std::next(it);
    }
    for (auto it = expected.begin(); it != expected.end();) {
        it = it->startsWith(kDataSetIni + QLatin1Char(' ')) ? expected.erase(it) : std::next(it);
    }
    EXPECT_TRUE(afterRemove == expected) << difference(expected, afterRemove).toStdString();
    EXPECT_EQ(read(kDataSetIni), saved);

    const RunResult purged = dpkg({QStringLiteral("--purge"), QStringLiteral("korvane-alarm")});
    ASSERT_EQ(purged.exitCode, 0) << purged.errText().toStdString();
    // The administrator's COM1 stays, and with it the folder and /opt, which
    // dpkg removes once empty after the purge's script (no package owns it).
    std::set<QString> purgedExpected = before;
    purgedExpected.insert(QStringLiteral("/opt/korvane-alarm d 0755 0:0"));
    purgedExpected.insert(QStringLiteral("/opt/korvane-alarm/COM1 l 0777 0:0 -> /dev/ttyS0"));
    // deb-systemd-helper takes its folder away with the last unit's note in it.
    purgedExpected.erase(QStringLiteral("/var/lib/systemd/deb-systemd-helper-enabled d 0755 0:0"));
    const std::set<QString> afterPurge = fileList();
    EXPECT_TRUE(afterPurge == purgedExpected) << difference(purgedExpected, afterPurge).toStdString();
    ASSERT_TRUE(entry(QStringLiteral("/opt")).dir);
    EXPECT_TRUE(purged.err.contains("korvane-alarm: kept /opt/korvane-alarm/COM1 ")) << purged.errText().toStdString();
}

// Version 1.0.0 as operators have it: saved settings, root's COM1 link to a
// device, and a remote port COM2 with its service enabled (its .wants link,
// its pseudo-terminal's name in /run/korvane-alarm). The upgrade keeps the
// settings, stops and disables the remote link's service, which this version
// no longer ships, removes what it left, and ends with the file list of a
// fresh install.
TEST_F(InstalledPackage, AnUpgradeFromOneZeroZeroKeepsTheSettingsAndEndsAsAFreshInstall)
{
    ASSERT_FALSE(s_old.isEmpty()) << "no 1.0.0 package in " ALARM_PACKAGE_DIR "/old";
    // The file list of a fresh install of this version, for comparison.
    ASSERT_EQ(install(s_deb).exitCode, 0);
    ASSERT_EQ(::symlink("/dev/ttyS0", QFile::encodeName(path(QStringLiteral("/opt/korvane-alarm/COM1"))).constData()),
              0);
    const std::set<QString> fresh = fileList();
    ASSERT_EQ(dpkg({QStringLiteral("--purge"), QStringLiteral("korvane-alarm")}).exitCode, 0);

    const RunResult old = install(s_old);
    ASSERT_EQ(old.exitCode, 0) << old.errText().toStdString();
    // The purge kept root's COM1.
    ASSERT_EQ(QFile::symLinkTarget(path(QStringLiteral("/opt/korvane-alarm/COM1"))), QStringLiteral("/dev/ttyS0"));
    ASSERT_EQ(save(kOperator1, QStringLiteral("COM5")).exitCode, 0);
    const QByteArray settings = read(kDataSetIni);
    ASSERT_TRUE(settings.contains("Com=COM5\r\n"));
    ASSERT_EQ(shell({}, QStringLiteral("mkdir -p %1 /run/korvane-alarm && ln -s /dev/pts/7 /run/korvane-alarm/COM2 &&"
                                       " ln -s /run/korvane-alarm/COM2 %2/COM2 &&"
                                       " ln -s /lib/systemd/system/korvane-alarm-link@.service"
                                       " %1/korvane-alarm-link@COM2.service")
                            .arg(QStringLiteral("/etc/systemd/system/multi-user.target.wants"), kFolder))
                  .exitCode,
              0);
    // A running systemd, as the scripts see it: its folder in /run, and
    // stand-ins for its tools (first on the scripts' PATH) that note each call.
    ASSERT_EQ(shell({}, QStringLiteral("mkdir -p /run/systemd/system /usr/local/sbin; for t in systemctl"
                                       " deb-systemd-invoke; do printf '#!/bin/sh\\necho \"${0##*/} $*\" >>"
                                       " /tmp/systemd-calls\\n' > /usr/local/sbin/$t; chmod 0755 /usr/local/sbin/$t;"
                                       " done"))
                  .exitCode,
              0);

    const RunResult upgraded = install(s_deb);
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.errText().toStdString();
    EXPECT_EQ(read(kDataSetIni), settings);
    // The link service of 1.0.0 is gone: its instances stopped, systemd told,
    // its .wants link, its COMn link and /run/korvane-alarm removed.
    ASSERT_EQ(contents().count(QStringLiteral("./lib/systemd/system/korvane-alarm-link@.service")), 0u);
    // Then the units of the hook and of the MQTT bridge: systemd told of them,
    // and restarted where they are enabled (deb-systemd-invoke starts no
    // disabled unit).
    EXPECT_EQ(read(QStringLiteral("/tmp/systemd-calls")).toStdString(),
              std::string("deb-systemd-invoke stop korvane-alarm-link@*.service\nsystemctl daemon-reload\n"
                          "systemctl --system daemon-reload\ndeb-systemd-invoke restart korvane-alarm-hook.service\n"
                          "systemctl --system daemon-reload\ndeb-systemd-invoke restart korvane-alarm-mqtt.service\n"));
    EXPECT_FALSE(entry(kWants + QStringLiteral("/korvane-alarm-link@COM2.service")).exists);
    EXPECT_FALSE(entry(QStringLiteral("/opt/korvane-alarm/COM2")).exists);
    EXPECT_FALSE(entry(QStringLiteral("/run/korvane-alarm")).exists);
    EXPECT_TRUE(upgraded.err.contains("disabled korvane-alarm-link@COM2.service")) << upgraded.errText().toStdString();
    // As a fresh install, but for the settings and the lock (the saver's), the folder
    // that held the .wants link and the stand-ins for systemd.
    std::set<QString> upgradedList;
    for (const QString &line : fileList()) {
        if (line.startsWith(kDataSetIni + QLatin1Char(' ')) || line.startsWith(kData + QStringLiteral("/System.tmp")) ||
            line.startsWith(kSaveLock + QLatin1Char(' ')) ||
            line.startsWith(QLatin1String("/.system/etc-systemd-system/multi-user")) ||
            line.startsWith(QLatin1String("/usr/local/sbin")) || line.startsWith(QLatin1String("/run/systemd")))
            continue;
        upgradedList.insert(line);
    }
    std::set<QString> freshList;
    for (const QString &line : fresh)
        if (!line.startsWith(kDataSetIni + QLatin1Char(' ')) && !line.startsWith(kSaveLock + QLatin1Char(' ')))
            freshList.insert(line);
    // The saves' lock is the one the member's save made under 1.0.0 (the
    // saver here is this version's), which the upgrade keeps: the group's.
    const Entry lock = entry(kSaveLock);
    EXPECT_EQ(lock.mode, 0660u);
    EXPECT_EQ(lock.gid, gidOf(QStringLiteral("dialout")));
    EXPECT_TRUE(upgradedList == freshList) << difference(freshList, upgradedList).toStdString();
}

// The layout of earlier versions: the program folder the group's (2775), a
// regular Set.ini in it, the System.tmp of its saves, and what a hostile
// member put there: a qt.conf naming a plugin folder of the member's, a
// platforms/ folder, a COMn link of the member's. While dpkg runs, the
// member swaps Set.ini between a file and a link to /etc/shadow. The upgrade
// keeps the operators' settings, never copies the shadow file, and leaves in
// the folder only the package's files and root's COM1; the rest is moved,
// root's and closed, to /var/backups/korvane-alarm/, and named.
TEST_F(InstalledPackage, AnUpgradeFromTheGroupsFolderCopiesNoLinkAndMovesThePlantsAside)
{
    ASSERT_FALSE(s_old.isEmpty()) << "no 1.0.0 package in " ALARM_PACKAGE_DIR "/old";
    ASSERT_EQ(install(s_old).exitCode, 0);
    const QByteArray settings = "[System]\r\nCom=COM5\r\nBps=4800\r\nSound=2\r\nLight=0\r\n";
    const RunResult layout = shell(
        {}, QStringLiteral("f=%1; rm -rf %2; rm $f/Set.ini; printf '%3' > $f/Set.ini; : > $f/System.tmp;"
                           " chown %4:dialout $f/Set.ini; chgrp dialout $f; chmod 2775 $f; chmod 0664 $f/Set.ini;"
                           " ln -s /dev/ttyS0 $f/COM1")
                .arg(kFolder, kData, QString::fromLatin1(QByteArray(settings).replace("\r\n", "\\r\\n")), kOperator1));
    ASSERT_EQ(layout.exitCode, 0) << layout.errText().toStdString();
    // The plant is real code that Tessaly runs when its own user points Qt
    // at the plant's folder (QT_PLUGIN_PATH) and names its platform: shown
    // first in a folder of root's, where root put it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ALARM_PLANT_MODULE), path(QStringLiteral("/tmp/plant.so"))));
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("/tmp/plant.so"))).constData(), 0755), 0);
    const RunResult control =
        shell({}, QStringLiteral("mkdir -p /var/control/plugins/platforms; cp %1/tessaly /var/control/;"
                                 " cp /tmp/plant.so /var/control/plugins/platforms/libqplanted.so")
                      .arg(kFolder));
    ASSERT_EQ(control.exitCode, 0) << control.errText().toStdString();
    inRoot(QStringList{QStringLiteral("timeout"), QStringLiteral("3"), QStringLiteral("env"),
                       QStringLiteral("QT_QPA_PLATFORM=korvaneplant"),
                       QStringLiteral("QT_PLUGIN_PATH=/var/control/plugins")} +
           asUserCommand({}, {QStringLiteral("/var/control/tessaly")}));
    ASSERT_TRUE(QFileInfo::exists(path(kPlantMark))) << "the plant did not run where root put it";
    ASSERT_TRUE(QFile::remove(path(kPlantMark)));
    ASSERT_TRUE(QDir(path(QStringLiteral("/var/control"))).removeRecursively());

    const RunResult plants =
        shell(kAttacker,
              QStringLiteral("f=%1; mkdir -p /tmp/mine/platforms; cp /tmp/plant.so /tmp/mine/platforms/libqplanted.so;"
                             " printf '[Paths]\\nPlugins=/tmp/mine\\n' > $f/qt.conf; mkdir $f/platforms;"
                             " cp /tmp/plant.so $f/platforms/libqplanted.so; ln -s /dev/tty $f/COM4")
                  .arg(kFolder));
    ASSERT_EQ(plants.exitCode, 0) << plants.errText().toStdString();

    // The member's loop: Set.ini a file, then a link to /etc/shadow, swapped
    // by rename, until the test says stop (or a minute has passed).
    RunOptions loopOptions;
    loopOptions.discardOutput = true;
    loopOptions.arguments =
        QStringList{m_root.path()} +
        asUserCommand(kAttacker,
                      {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("cd %1; end=$(($(date +%s) + 60));"
                                      " while [ ! -e /tmp/stop ] && [ $(date +%s) -lt $end ]; do"
                                      " ln -sf /etc/shadow l 2>/dev/null; mv -T l Set.ini 2>/dev/null;"
                                      " printf '%2' > s 2>/dev/null; mv -T s Set.ini 2>/dev/null;"
                                      " : > /tmp/swapping; done")
                           .arg(kFolder, QString::fromLatin1(QByteArray(settings).replace("\r\n", "\\r\\n")))});
    loopOptions.timeout = std::chrono::seconds(90);
    BackgroundRun loop(QStringLiteral(ALARM_SOURCE_DIR "/tests/tools/package_root.sh"), loopOptions);
    // dpkg starts once the loop has swapped at least once.
    for (int i = 0; i < 200 && !QFileInfo::exists(path(QStringLiteral("/tmp/swapping"))); ++i)
        ::usleep(25000);
    ASSERT_TRUE(QFileInfo::exists(path(QStringLiteral("/tmp/swapping")))) << "the member's loop did not start";

    const RunResult upgraded = install(s_deb);
    QFile stop(path(QStringLiteral("/tmp/stop")));
    ASSERT_TRUE(stop.open(QIODevice::WriteOnly));
    stop.close();
    loop.finish(std::chrono::seconds(30));
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.errText().toStdString();

    // The shadow file's content is nowhere in the root (its /etc is the
    // system's, bound in only while a command runs).
    QFile shadowFile(QStringLiteral("/etc/shadow"));
    ASSERT_TRUE(shadowFile.open(QIODevice::ReadOnly));
    const QByteArray shadow = shadowFile.readLine();
    ASSERT_FALSE(shadow.isEmpty());
    QDirIterator all(m_root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        QFile f(all.next());
        if (!QFileInfo(f.fileName()).isSymLink() && f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains(shadow)) << f.fileName().toStdString();
        }
    }
    // The settings are the operators' (the loop writes the same content) or
    // the template's, when the folder was closed on a link.
    const QByteArray now = read(kDataSetIni);
    EXPECT_TRUE(now == settings || now == read(QStringLiteral("/usr/share/korvane-alarm/Set.ini")))
        << now.toStdString();
    EXPECT_EQ(entry(kDataSetIni).mode, 0664u);
    EXPECT_EQ(entry(kDataSetIni).gid, gidOf(QStringLiteral("dialout")));

    // The folder: root's, and only the package's files and root's COM1.
    const Entry folder = entry(kFolder);
    EXPECT_EQ(folder.mode, 0755u);
    EXPECT_EQ(folder.uid, 0);
    EXPECT_EQ(folder.gid, 0);
    QStringList expected{QStringLiteral("COM1")};
    for (const auto &[p, mode] : contents())
        if (p.startsWith(QLatin1String("./opt/korvane-alarm/")) && p.size() > 20)
            expected << p.mid(20);
    expected.sort();
    QStringList inFolder =
        QDir(path(kFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    inFolder.sort();
    EXPECT_EQ(inFolder, expected);

    // The rest is root's, closed, and named on the terminal.
    const QStringList kept =
        QDir(path(QStringLiteral("/var/backups/korvane-alarm"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1) << upgraded.errText().toStdString();
    const QString keptFolder = QStringLiteral("/var/backups/korvane-alarm/") + kept.front();
    EXPECT_TRUE(upgraded.err.contains(keptFolder.toUtf8())) << upgraded.errText().toStdString();
    EXPECT_EQ(entry(QStringLiteral("/var/backups/korvane-alarm")).mode, 0700u);
    for (const char *name : {"qt.conf", "platforms", "COM4", "System.tmp", "Set.ini"}) {
        const Entry moved = entry(keptFolder + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(moved.exists) << name;
        EXPECT_EQ(moved.uid, 0) << name;
        if (!moved.link) {
            EXPECT_EQ(moved.mode & 077u, 0u) << name;
        }
    }
    EXPECT_NE(asUser(kAttacker, {QStringLiteral("ls"), keptFolder}).exitCode, 0);

    // Root's Tessaly and a member's start with the folder as the upgrade
    // left it: the plant's code never runs.
    tessaly({}, kFolder + QStringLiteral("/tessaly"));
    tessaly(kOperator1, kFolder + QStringLiteral("/tessaly"));
    EXPECT_FALSE(QFileInfo::exists(path(kPlantMark)));
}

// A member's name in the group's folder of earlier versions that would act
// on root's terminal: retitle it, pose as a line of the upgrade's own, clear
// the screen. The upgrade names it with its control characters and its
// backslash as \ooo, on one line.
TEST_F(InstalledPackage, AnUpgradeNamesWhatItMovesWithItsControlCharactersEscaped)
{
    ASSERT_FALSE(s_old.isEmpty()) << "no 1.0.0 package in " ALARM_PACKAGE_DIR "/old";
    ASSERT_EQ(install(s_old).exitCode, 0);
    ASSERT_EQ(shell({}, QStringLiteral("chgrp dialout %1; chmod 2775 %1").arg(kFolder)).exitCode, 0);
    const RunResult planted =
        shell(kAttacker, QStringLiteral(R"sh(cd %1; : > "$(printf 'x\033]2;owned\007\nkorvane-alarm: nothing was )sh"
                                        R"sh(moved\033[2J\\')")sh")
                             .arg(kFolder));
    ASSERT_EQ(planted.exitCode, 0) << planted.errText().toStdString();

    const RunResult upgraded = install(s_deb);
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.errText().toStdString();
    const QByteArray said = upgraded.out + upgraded.err;
    EXPECT_FALSE(said.contains('\033')) << said.toStdString();
    EXPECT_FALSE(said.contains('\007')) << said.toStdString();
    EXPECT_FALSE(said.contains("\nkorvane-alarm: nothing was moved")) << said.toStdString();
    EXPECT_TRUE(upgraded.err.contains(
        "\nkorvane-alarm:     x\\033]2;owned\\007\\012korvane-alarm: nothing was moved\\033[2J\\134\n"))
        << said.toStdString();
    EXPECT_TRUE(upgraded.err.contains("korvane-alarm: they are kept, root's alone, in /var/backups/korvane-alarm/"))
        << said.toStdString();
}

// The guides' copy of the folder: the links as links (COM1 stays a link to
// the device, never a copy of the device), the settings as a file of the
// copier's, who then saves there.
TEST_F(InstalledPackage, TheGuidesCopyOfTheFolderWorksWithAPortLink)
{
    ASSERT_EQ(install(s_deb).exitCode, 0);
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(path(QStringLiteral("/opt/korvane-alarm/COM1"))).constData()),
              0);
    const QString guide = QString::fromUtf8(read(QStringLiteral("/opt/korvane-alarm/GUIDE.en.txt")));
    const QRegularExpressionMatch copy =
        QRegularExpression(QStringLiteral("\n +(cp -a /opt/korvane-alarm ~/alarm)\n +(cp [^\n]*~/alarm/Set.ini)\n"))
            .match(guide);
    ASSERT_TRUE(copy.hasMatch()) << guide.toStdString();
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("tmp/home")));
    ASSERT_EQ(
        ::chown(QFile::encodeName(path(QStringLiteral("/tmp/home"))).constData(), uidOf(kOperator1), gidOf(kOperator1)),
        0);
    const RunResult copied =
        shell(kOperator1, QStringLiteral("HOME=/tmp/home; %1; %2").arg(copy.captured(1), copy.captured(2)));
    ASSERT_EQ(copied.exitCode, 0) << copied.errText().toStdString();
    const Entry com1 = entry(QStringLiteral("/tmp/home/alarm/COM1"));
    EXPECT_TRUE(com1.link);
    EXPECT_EQ(QFile::symLinkTarget(path(QStringLiteral("/tmp/home/alarm/COM1"))), QStringLiteral("/dev/null"));
    const Entry setIni = entry(QStringLiteral("/tmp/home/alarm/Set.ini"));
    EXPECT_FALSE(setIni.link);
    EXPECT_EQ(setIni.uid, uidOf(kOperator1));
    EXPECT_EQ(read(QStringLiteral("/tmp/home/alarm/Set.ini")), read(kDataSetIni));
    EXPECT_EQ(asUser(kOperator1, {QStringLiteral("/usr/local/bin/saver"), QStringLiteral("save-once"),
                                  QStringLiteral("/tmp/home/alarm/Set.ini"), QStringLiteral("COM1"),
                                  QStringLiteral("9600"), QStringLiteral("1"), QStringLiteral("1")})
                  .exitCode,
              0);
    EXPECT_TRUE(read(QStringLiteral("/tmp/home/alarm/Set.ini")).contains("Com=COM1\r\n"));
}

// The monitoring hook's unit as the package ships it: installed, not
// enabled. A purge while it runs (systemd's tools as stand-ins that note each
// call and stop the unit as systemd does: its processes, then its runtime
// folder) stops it, and leaves nothing of it running or on disk. dpkg runs in
// the root itself (chroot), as on a machine of its own: debhelper's scripts
// leave the units alone for an installation elsewhere (dpkg --root).
TEST_F(InstalledPackage, APurgeWhileTheHooksUnitRunsStopsItAndLeavesNothing)
{
    for (const char *tool : {"/usr/bin/webhook", "/usr/sbin/nginx"})
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed (Debian: webhook, nginx)";
    std::set<QString> before = fileList();
    ASSERT_EQ(install(s_deb).exitCode, 0);
    const QString unit = QStringLiteral("/.system/lib-systemd/system/korvane-alarm-hook.service");
    ASSERT_TRUE(entry(unit).exists);
    EXPECT_FALSE(entry(kWants + QStringLiteral("/korvane-alarm-hook.service")).exists) << "enabled by the package";

    ASSERT_EQ(
        shell({},
              QStringLiteral(
                  "mkdir -p /run/systemd/system /usr/local/sbin\n"
                  "printf '#!/bin/sh\\necho \"systemctl $*\" >> /tmp/systemd-calls\\n' > /usr/local/sbin/systemctl\n"
                  "cat > /usr/local/sbin/deb-systemd-invoke <<'EOF'\n"
                  "#!/bin/sh\n"
                  "echo \"deb-systemd-invoke $*\" >> /tmp/systemd-calls\n"
                  "if [ \"$*\" = 'stop korvane-alarm-hook.service' ] && [ -e /tmp/hook.pid ]; then\n"
                  "    pid=$(cat /tmp/hook.pid); kill -TERM \"$pid\"\n"
                  "    for i in $(seq 200); do kill -0 \"$pid\" 2>/dev/null || break; sleep 0.05; done\n"
                  "    rm -rf /run/korvane-alarm-hook\n"
                  "fi\n"
                  "EOF\n"
                  "chmod 0755 /usr/local/sbin/systemctl /usr/local/sbin/deb-systemd-invoke\n"))
            .exitCode,
        0);

    // The unit's own command line, with the test's ports and hooks file,
    // as root with the credential and runtime folders systemd would make.
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^ExecStart=(.+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(read(unit)));
    ASSERT_TRUE(exec.hasMatch());
    const quint16 port = freeTcpPort();
    const quint16 inner = freeTcpPort();
    QString command = exec.captured(1).trimmed();
    for (const auto &[from, to] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("-port 9070"), QStringLiteral("-port %1").arg(port)},
             {QStringLiteral("-inner-port 9071"), QStringLiteral("-inner-port %1").arg(inner)},
             {QStringLiteral("/etc/korvane-alarm/alarm-hook.yaml"), QStringLiteral("/tmp/hook/alarm-hook.yaml")}}) {
        ASSERT_TRUE(command.contains(from)) << command.toStdString();
        command.replace(from, to);
    }
    const RunResult started =
        shell({}, QStringLiteral("mkdir -p -m 0700 /tmp/hook/credentials /run/korvane-alarm-hook\n"
                                 "echo k0rvane-test-token-6f1c2a9e > /tmp/hook/credentials/token\n"
                                 "cp /usr/share/doc/korvane-alarm/examples/alarm-hook.yaml /tmp/hook/\n"
                                 "CREDENTIALS_DIRECTORY=/tmp/hook/credentials RUNTIME_DIRECTORY=/run/korvane-alarm-hook"
                                 " %1 </dev/null >/tmp/hook/log 2>&1 &\n"
                                 "echo $! > /tmp/hook.pid\n")
                      .arg(command));
    ASSERT_EQ(started.exitCode, 0) << started.errText().toStdString();
    const int pid = read(QStringLiteral("/tmp/hook.pid")).trimmed().toInt();
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening(port) && ::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);
    ASSERT_TRUE(listening(port)) << read(QStringLiteral("/tmp/hook/log")).toStdString();

    const RunResult purged =
        asUser({}, {QStringLiteral("dpkg"), QStringLiteral("--purge"), QStringLiteral("korvane-alarm")});
    ASSERT_EQ(purged.exitCode, 0) << purged.errText().toStdString();
    EXPECT_TRUE(
        read(QStringLiteral("/tmp/systemd-calls")).contains("deb-systemd-invoke stop korvane-alarm-hook.service\n"))
        << read(QStringLiteral("/tmp/systemd-calls")).toStdString();
    EXPECT_NE(::kill(pid, 0), 0) << "the hook still runs";
    EXPECT_FALSE(listening(port));
    EXPECT_FALSE(listening(inner));

    // As before the install, but for the stand-ins for systemd; deb-systemd-helper
    // takes its folder away with the last unit's note in it.
    before.erase(QStringLiteral("/var/lib/systemd/deb-systemd-helper-enabled d 0755 0:0"));
    std::set<QString> after;
    for (const QString &line : fileList())
        if (!line.startsWith(QLatin1String("/usr/local/sbin")) && !line.startsWith(QLatin1String("/run/systemd")))
            after.insert(line);
    EXPECT_TRUE(after == before) << difference(before, after).toStdString();
}

// ---- Many alarms ----

// The alarms that alarm-fleet made from the version before: an upgrade puts
// the new programs into every one and keeps their settings; the commands on
// the PATH are the package folder's; removal takes the alarms and says so,
// keeping their settings in the backups, which a purge keeps too.
TEST_F(InstalledPackage, AnUpgradeRefreshesEveryAlarmAndRemovalTakesThemKeepingTheirSettings)
{
    ASSERT_FALSE(s_previous.isEmpty()) << "no previous package in " ALARM_PACKAGE_DIR "/previous";
    const RunResult previous = install(s_previous);
    ASSERT_EQ(previous.exitCode, 0) << previous.errText().toStdString();
    const QString fleet = QStringLiteral("/usr/bin/alarm-fleet");
    for (const char *name : {"line-1", "line-2"}) {
        const RunResult added = asUser({}, {fleet, QStringLiteral("add"), QLatin1String(name)});
        ASSERT_EQ(added.exitCode, 0) << added.errText().toStdString();
    }
    const RunResult set = asUser(kOperator1, {fleet, QStringLiteral("set"), QStringLiteral("line-2"),
                                              QStringLiteral("Com"), QStringLiteral("COM4")});
    ASSERT_EQ(set.exitCode, 0) << set.errText().toStdString();
    const QByteArray settings = read(QStringLiteral("/var/opt/korvane-alarm/alarms/line-2/Set.ini"));
    ASSERT_TRUE(settings.contains("Com=COM4\r\n"));
    ASSERT_TRUE(read(QStringLiteral("/opt/korvane-alarm/alarms/line-1/brimvale")).contains("~1\n"));

    const RunResult upgraded = install(s_deb);
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.errText().toStdString();
    for (const char *name : {"line-1", "line-2"}) {
        for (const char *file :
             {"brimvale", "quorrath", "tessaly", "korvane-alarm-box.so", "korvane-remote-line.so", "alarm-hook"}) {
            const QString copy =
                QStringLiteral("/opt/korvane-alarm/alarms/%1/%2").arg(QLatin1String(name), QLatin1String(file));
            EXPECT_EQ(read(copy), read(QStringLiteral("/opt/korvane-alarm/") + QLatin1String(file)))
                << copy.toStdString();
            EXPECT_FALSE(read(copy).contains("~1\n")) << copy.toStdString();
        }
        EXPECT_TRUE(upgraded.err.contains(QByteArray("refreshed ") + name)) << upgraded.errText().toStdString();
    }
    EXPECT_EQ(read(QStringLiteral("/var/opt/korvane-alarm/alarms/line-2/Set.ini")), settings);
    EXPECT_FALSE(entry(QStringLiteral("/var/backups/korvane-alarm")).exists) << "the upgrade moved something aside";

    // The commands on the PATH lead to the package's folder.
    const RunResult listed = asUser(kGuest, {QStringLiteral("alarm-fleet"), QStringLiteral("list")});
    EXPECT_EQ(listed.exitCode, 0) << listed.errText().toStdString();
    EXPECT_TRUE(listed.out.startsWith("default\t/opt/korvane-alarm\t/var/opt/korvane-alarm/Set.ini\n"))
        << listed.out.toStdString();
    const RunResult resolved =
        shell(kGuest, QStringLiteral("for c in brimvale quorrath tessaly alarm-fleet alarm-port; do readlink -f "
                                     "\"$(command -v $c)\"; done"));
    EXPECT_EQ(resolved.out, QByteArray("/opt/korvane-alarm/brimvale\n/opt/korvane-alarm/quorrath\n"
                                       "/opt/korvane-alarm/tessaly\n/opt/korvane-alarm/alarm-fleet\n"
                                       "/opt/korvane-alarm/alarm-port\n"))
        << resolved.errText().toStdString();

    const RunResult removed = dpkg({QStringLiteral("--remove"), QStringLiteral("korvane-alarm")});
    ASSERT_EQ(removed.exitCode, 0) << removed.errText().toStdString();
    EXPECT_TRUE(removed.err.contains("removing the alarms of /opt/korvane-alarm/alarms"))
        << removed.errText().toStdString();
    EXPECT_FALSE(entry(QStringLiteral("/opt/korvane-alarm/alarms")).exists);
    EXPECT_FALSE(entry(QStringLiteral("/usr/local/share/applications/korvane-tessaly-line-1.desktop")).exists);
    const QString backups = path(QStringLiteral("/var/backups/korvane-alarm"));
    QStringList kept = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(kept.size(), 2) << kept.join(QLatin1Char(' ')).toStdString();
    const QString line2 = kept[0].endsWith(QStringLiteral("-line-2")) ? kept[0] : kept[1];
    EXPECT_TRUE(line2.endsWith(QStringLiteral("-line-2")));
    EXPECT_EQ(read(QStringLiteral("/var/backups/korvane-alarm/") + line2 + QStringLiteral("/Set.ini")), settings);
    EXPECT_TRUE(removed.err.contains(QFile::encodeName(QStringLiteral("/var/backups/korvane-alarm/") + line2)))
        << removed.errText().toStdString();

    const RunResult purged = dpkg({QStringLiteral("--purge"), QStringLiteral("korvane-alarm")});
    ASSERT_EQ(purged.exitCode, 0) << purged.errText().toStdString();
    EXPECT_FALSE(entry(QStringLiteral("/opt/korvane-alarm")).exists);
    EXPECT_FALSE(entry(QStringLiteral("/var/opt/korvane-alarm")).exists);
    EXPECT_EQ(QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), kept);
}
