// The Debian package, built by CPack from this build tree, read back with
// dpkg-deb: what it installs where, and what it depends on.
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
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
        {"./opt/korvane-alarm/Set.ini", "-rw-r--r--"},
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

TEST_F(DebianPackage, SetIniIsKeptOnUpgradeAndMadeWritableForDialout)
{
    EXPECT_EQ(extracted(QStringLiteral("-e"), QStringLiteral("conffiles")), QByteArray("/opt/korvane-alarm/Set.ini\n"));
    const QString postinst = QString::fromUtf8(extracted(QStringLiteral("-e"), QStringLiteral("postinst")));
    EXPECT_TRUE(postinst.startsWith(QStringLiteral("#!/bin/sh\n")));
    EXPECT_TRUE(postinst.contains(QStringLiteral("folder=/opt/korvane-alarm\n")));
    EXPECT_TRUE(postinst.contains(QStringLiteral("chgrp dialout \"$folder\" \"$folder/Set.ini\"")));
    EXPECT_TRUE(postinst.contains(QStringLiteral("chmod 2775 \"$folder\"")));
    EXPECT_TRUE(postinst.contains(QStringLiteral("chmod 0664 \"$folder/Set.ini\"")));
    // The shell must be able to read it: a syntax error would leave the package half set up.
    QTemporaryDir dir;
    QFile script(QDir(dir.path()).filePath(QStringLiteral("postinst")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(postinst.toUtf8());
    script.close();
    const RunResult check = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), script.fileName()});
    EXPECT_EQ(check.exitCode, 0) << check.errText().toStdString();
}
