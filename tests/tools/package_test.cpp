// The Debian package, built by CPack from this build tree, read back with
// dpkg-deb: what it installs where, and what it depends on.
#include "support/operators.h"
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The package is built once, by the test that sets up this suite's fixture.
class DebianPackage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const QStringList debs =
            QDir(QStringLiteral(ALARM_PACKAGE_DIR)).entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (debs.size() == 1)
            s_deb = new QString(QDir(QStringLiteral(ALARM_PACKAGE_DIR)).filePath(debs.front()));
    }
    static void TearDownTestSuite()
    {
        delete s_deb;
        s_deb = nullptr;
    }

    void SetUp() override { ASSERT_NE(s_deb, nullptr) << "no single .deb in " ALARM_PACKAGE_DIR; }

    static QString field(const QString &name)
    {
        const RunResult r = run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-f"), *s_deb, name});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        return QString::fromUtf8(r.out).trimmed();
    }

    // path -> mode text ("-rwxr-xr-x"), from the package's file list.
    static std::map<QString, QString> contents()
    {
        const RunResult r = run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-c"), *s_deb});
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
        const RunResult r = run(QStringLiteral("/usr/bin/dpkg-deb"), {part, *s_deb, dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
        QFile f(QDir(dir.path()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline QString *s_deb = nullptr;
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
        {"./opt/korvane-alarm/Set.ini", "lrwxrwxrwx"},
        {"./usr/share/korvane-alarm/Set.ini", "-rw-r--r--"},
        {"./opt/korvane-alarm/GUIDE.zh_CN.txt", "-rw-r--r--"},
        {"./opt/korvane-alarm/GUIDE.en.txt", "-rw-r--r--"},
        {"./usr/share/applications/korvane-tessaly.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/16x16/apps/korvane-tessaly.png", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/48x48/apps/korvane-tessaly.png", "-rw-r--r--"},
    };
    for (const auto &[path, mode] : expected) {
        const auto it = files.find(path);
        ASSERT_NE(it, files.end()) << path.toStdString();
        EXPECT_EQ(it->second, mode) << path.toStdString();
    }
    for (const auto &[path, mode] : files) {
        EXPECT_TRUE(path.startsWith(QStringLiteral("./opt/")) || path.startsWith(QStringLiteral("./usr/share/")) ||
                    path == QStringLiteral("./usr/") || path.startsWith(QStringLiteral("./lib/systemd/system/")) ||
                    path == QStringLiteral("./lib/") || path == QStringLiteral("./lib/systemd/"))
            << "stray " << path.toStdString();
        // The simulator and the build's helpers stay out of the package.
        EXPECT_FALSE(path.contains(QStringLiteral("alarm-sim")) || path.contains(QStringLiteral("icon-gen")))
            << path.toStdString();
    }
}

TEST_F(DebianPackage, DependsOnQtAndTheFontAsThePackagerFoundThem)
{
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("korvane-alarm"));
    EXPECT_EQ(field(QStringLiteral("Version")), QStringLiteral(ALARM_PROJECT_VERSION));
    EXPECT_EQ(field(QStringLiteral("Architecture")), QStringLiteral("amd64"));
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
          "libqt6serialport6"})
        EXPECT_TRUE(has(QString::fromLatin1(package))) << package << " in " << depends.join(", ").toStdString();
}

TEST_F(DebianPackage, TheDesktopEntryNamesTessalyInOpt)
{
    const QString entry = QString::fromUtf8(
        extracted(QStringLiteral("-x"), QStringLiteral("usr/share/applications/korvane-tessaly.desktop")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/korvane-alarm/tessaly\"\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=korvane-tessaly\n")));
}

TEST_F(DebianPackage, SetIniIsALinkToTheDataFolderAndNoConffile)
{
    const RunResult listing = run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-c"), *s_deb});
    EXPECT_TRUE(listing.out.contains("./opt/korvane-alarm/Set.ini -> /var/opt/korvane-alarm/Set.ini\n"))
        << listing.out.toStdString();
    // Set.ini is made by postinst and kept by it: dpkg does not own it.
    EXPECT_EQ(extracted(QStringLiteral("-e"), QStringLiteral("conffiles")), QByteArray());
    // The shell must be able to read the scripts: a syntax error would leave
    // the package half set up.
    // /opt is the system's: a package that lists it gets it removed on purge.
    EXPECT_EQ(contents().count(QStringLiteral("./opt/")), 0u);
    for (const char *name : {"preinst", "postinst", "postrm"}) {
        const QByteArray text = extracted(QStringLiteral("-e"), QLatin1String(name));
        EXPECT_TRUE(text.startsWith("#!/bin/sh\n")) << name;
        QTemporaryDir dir;
        QFile script(QDir(dir.path()).filePath(QLatin1String(name)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(text);
        script.close();
        const RunResult check = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), script.fileName()});
        EXPECT_EQ(check.exitCode, 0) << name << ": " << check.errText().toStdString();
    }
}

// ---- Installed on a root of its own, with real operators ----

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
        for (const char *dir : {"opt", "var", "var/opt"})
            ASSERT_TRUE(QDir(m_root.path()).mkpath(QLatin1String(dir)));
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
        return run(QStringLiteral(ALARM_SOURCE_DIR "/tests/tools/package_root.sh"), QStringList{m_root.path()} + command,
                   timeout);
    }
    RunResult dpkg(const QStringList &arguments)
    {
        return inRoot(QStringList{QStringLiteral("dpkg"), QStringLiteral("--root=") + m_root.path(),
                                  QStringLiteral("--force-depends")} +
                      arguments);
    }
    // A command run as `user` (empty: root) inside the root.
    RunResult asUser(const QString &user, const QStringList &command)
    {
        QStringList chroot{QStringLiteral("chroot")};
        if (!user.isEmpty()) {
            const QString groups = user == kGuest ? user : user + QStringLiteral(",dialout");
            chroot << QStringLiteral("--userspec=%1:%1").arg(user) << QStringLiteral("--groups=") + groups;
        }
        return inRoot(chroot + QStringList{m_root.path()} + command);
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
        struct stat st{};
        Entry e;
        if (::lstat(QFile::encodeName(path(inside)).constData(), &st) != 0)
            return e;
        e = {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), st.st_mode & 07777u, static_cast<int>(st.st_uid),
             static_cast<int>(st.st_gid)};
        return e;
    }

    QTemporaryDir m_root;
};

const QString kData = QStringLiteral("/var/opt/korvane-alarm");
const QString kDataSetIni = QStringLiteral("/var/opt/korvane-alarm/Set.ini");

TEST_F(InstalledPackage, LaysOutAFolderOfRootsAndSettingsTheGroupSaves)
{
    const RunResult installed = dpkg({QStringLiteral("-i"), *s_deb});
    ASSERT_EQ(installed.exitCode, 0) << installed.errText().toStdString();

    const int dialout = gidOf(QStringLiteral("dialout"));
    const Entry folder = entry(QStringLiteral("/opt/korvane-alarm"));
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
    ASSERT_EQ(dpkg({QStringLiteral("-i"), *s_deb}).exitCode, 0);
    EXPECT_EQ(read(kDataSetIni), saved);
    EXPECT_EQ(entry(QStringLiteral("/opt/korvane-alarm")).mode, 0755u);
}

TEST_F(InstalledPackage, PostinstFollowsNoLinkRecreatesSetIniAndNeverFails)
{
    ASSERT_EQ(dpkg({QStringLiteral("-i"), *s_deb}).exitCode, 0);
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
    ASSERT_EQ(asUser(kAttacker, {QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("rm %1 && ln -s /var/secret %1").arg(kDataSetIni)})
                  .exitCode,
              0);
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
    ASSERT_EQ(asUser(kAttacker, {QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("rm %1 && mkdir %1").arg(kDataSetIni)})
                  .exitCode,
              0);
    r = postinst();
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(entry(kDataSetIni).dir);
    const RunResult again = dpkg({QStringLiteral("-i"), *s_deb});
    EXPECT_EQ(again.exitCode, 0) << again.errText().toStdString();
}

// The layout of earlier versions: the program folder the group's (2775), a
// regular Set.ini in it, and the System.tmp of its saves. An upgrade keeps
// the operators' settings and closes the folder again.
TEST_F(InstalledPackage, AnUpgradeFromTheGroupsProgramFolderKeepsTheSettings)
{
    ASSERT_EQ(dpkg({QStringLiteral("-i"), *s_deb}).exitCode, 0);
    const QByteArray settings = "[System]\r\nCom=COM5\r\nBps=4800\r\nSound=2\r\nLight=0\r\n";
    const RunResult old = inRoot(
        {QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("set -e; f=%1/opt/korvane-alarm; rm -rf %1/var/opt/korvane-alarm; rm $f/Set.ini;"
                        " printf '%2' > $f/Set.ini; : > $f/System.tmp; chgrp dialout $f $f/Set.ini;"
                        " chmod 2775 $f; chmod 0664 $f/Set.ini")
             .arg(m_root.path(), QString::fromLatin1(QByteArray(settings).replace("\r\n", "\\r\\n")))});
    ASSERT_EQ(old.exitCode, 0) << old.errText().toStdString();

    const RunResult upgraded = dpkg({QStringLiteral("-i"), *s_deb});
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.errText().toStdString();
    EXPECT_EQ(read(kDataSetIni), settings);
    EXPECT_EQ(entry(kDataSetIni).gid, gidOf(QStringLiteral("dialout")));
    EXPECT_TRUE(entry(QStringLiteral("/opt/korvane-alarm/Set.ini")).link);
    const Entry folder = entry(QStringLiteral("/opt/korvane-alarm"));
    EXPECT_EQ(folder.mode, 0755u);
    EXPECT_EQ(folder.gid, 0);
    EXPECT_FALSE(entry(QStringLiteral("/opt/korvane-alarm/System.tmp")).exists);
}

TEST_F(InstalledPackage, PurgeRemovesTheSettingsAndTheLinksAndLeavesOpt)
{
    ASSERT_EQ(dpkg({QStringLiteral("-i"), *s_deb}).exitCode, 0);
    ASSERT_EQ(save(kOperator1, QStringLiteral("COM2")).exitCode, 0);
    // The administrator's link to a serial device.
    ASSERT_EQ(::symlink("/dev/ttyS0", QFile::encodeName(path(QStringLiteral("/opt/korvane-alarm/COM1"))).constData()),
              0);
    const RunResult purged = dpkg({QStringLiteral("--purge"), QStringLiteral("korvane-alarm")});
    ASSERT_EQ(purged.exitCode, 0) << purged.errText().toStdString();
    EXPECT_FALSE(entry(kData).exists);
    EXPECT_FALSE(entry(QStringLiteral("/opt/korvane-alarm")).exists);
    // /opt was empty, and dpkg removes an empty folder of a package's list
    // that no other package owns: it must be there all the same.
    const Entry opt = entry(QStringLiteral("/opt"));
    EXPECT_TRUE(opt.dir);
    EXPECT_EQ(opt.mode, 0755u);
    EXPECT_TRUE(entry(QStringLiteral("/var/opt")).dir);
}
