// `cmake --install` lays out a program folder that works where it lands,
// with the desktop entry and icons beside it.
#include "sim_process.h"

#include "setup/view_qt/images.h"

#include "support/test_files.h"
#include "support/program_folder.h"
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace alarmtest;

namespace {

using alarmtest::readAll;

// Installs the build once into a temporary prefix and lets the tests examine the result: names,
// permissions and bytes of the program folder, the guides' text, the desktop entry, the icons, and
// finally a real run against the simulator. The install's outcome and prefix are shared by the
// whole suite, and each test first checks that the install succeeded. A test that changes the
// folder must therefore put it back, as the one with the simulator does by stopping it and
// checking that its link is gone. Set.ini is compared as bytes, so its CRLF line ends count.
const QByteArray kTemplateSetIni =
    "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n";

class InstallLayout : public ::testing::Test
{
protected:
    // Runs once for the suite, since one install serves all the tests: cmake --install BUILD
    // --prefix TMP. Its result is stored here and judged in SetUp, where a failure stops each test
    // and shows cmake's output.
    static void SetUpTestSuite()
    {
        s_prefix = new QTemporaryDir;
        RunOptions options;
        options.timeout = std::chrono::seconds(60);
        options.arguments = {QStringLiteral("--install"), QStringLiteral(ALARM_BUILD_DIR), QStringLiteral("--prefix"),
                             s_prefix->path()};
        s_run = new RunResult(runProgram(QStringLiteral(ALARM_CMAKE_COMMAND), options));
    }
    // Deleting the QTemporaryDir removes the installed tree, so this has to wait until the last
    // test is over.
    static void TearDownTestSuite()
    {
        delete s_run;
        delete s_prefix;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_run->exited && s_run->exitCode == 0) << s_run->out.toStdString() << s_run->err.toStdString();
    }

    static QString path(const QString &relative) { return QDir(s_prefix->path()).filePath(relative); }
    static QString folder() { return path(QStringLiteral("korvane-alarm")); }

    static inline QTemporaryDir *s_prefix = nullptr;
    static inline RunResult *s_run = nullptr;
};

} // namespace

TEST_F(InstallLayout, TheProgramFolderHoldsProgramsTemplateAndGuides)
{
    // Sorting by name puts capitals before small letters, which is why the guides and Set.ini lead
    // the expected list. Subfolders are left out by the filter.
    const QStringList entries = QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected{QStringLiteral("GUIDE.en.txt"),
                         QStringLiteral("GUIDE.zh_CN.txt"),
                         QStringLiteral("Set.ini"),
                         QStringLiteral("alarm-fleet"),
                         QStringLiteral("alarm-hook"),
                         QStringLiteral("alarm-port"),
                         QStringLiteral("brimvale"),
                         QStringLiteral("korvane-alarm-box.so"),
                         QStringLiteral("korvane-remote-line.so"),
                         QStringLiteral("quorrath"),
                         QStringLiteral("tessaly")};
#ifdef ALARM_MQTT_BUILT
    // Built where libmosquitto is there.
    expected.insert(5, QStringLiteral("alarm-mqtt"));
#endif
    EXPECT_EQ(entries, expected);
    for (const char *program : {"brimvale", "quorrath", "tessaly", "korvane-alarm-box.so"}) {
        const QString installed = QDir(folder()).filePath(QString::fromLatin1(program));
        // The box piece is loaded, not run; nobody else may write either.
        EXPECT_EQ(QFileInfo(installed).isExecutable(), !QByteArray(program).endsWith(".so")) << program;
        // Either write bit makes the result non-zero, so both the group and others must lack it.
        EXPECT_FALSE(QFileInfo(installed).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
            << program;
        EXPECT_EQ(readAll(installed), readAll(QStringLiteral(ALARM_BIN_DIR "/") + QString::fromLatin1(program)))
            << program;
    }
    EXPECT_EQ(readAll(QDir(folder()).filePath(QStringLiteral("Set.ini"))), kTemplateSetIni);
}

TEST_F(InstallLayout, TheGuidesCoverLinksGroupExitStatusesAndScripts)
{
    const QString zh = QString::fromUtf8(readAll(QDir(folder()).filePath(QStringLiteral("GUIDE.zh_CN.txt"))));
    const QString en = QString::fromUtf8(readAll(QDir(folder()).filePath(QStringLiteral("GUIDE.en.txt"))));
    for (const QString &guide : {zh, en}) {
        EXPECT_TRUE(guide.contains(QStringLiteral("ln -s /dev/ttyUSB0 COM1")));
        EXPECT_TRUE(guide.contains(QStringLiteral("dialout")));
        // The copy keeps the links as links and then takes the settings
        // themselves (the package test runs it with a COM1 link).
        EXPECT_TRUE(guide.contains(QStringLiteral("cp -a /opt/korvane-alarm ")));
        EXPECT_TRUE(guide.contains(QStringLiteral("cp --remove-destination /var/opt/korvane-alarm/Set.ini ")));
        EXPECT_TRUE(guide.contains(QStringLiteral("/var/opt/korvane-alarm/        root:dialout 2775")));
        EXPECT_TRUE(guide.contains(QStringLiteral("<TAB>")));
        // Each status needs a table row of its own: for 3 the text looked for is a line that
        // starts with three blanks, then "3", then two blanks.
        for (int status = 0; status <= 5; ++status)
            EXPECT_TRUE(guide.contains(QStringLiteral("\n   %1  ").arg(status))) << "status " << status;
    }
    EXPECT_TRUE(zh.contains(QStringLiteral("串口打不开")));
    EXPECT_TRUE(en.contains(QStringLiteral("the port could not be opened")));
}

TEST_F(InstallLayout, TheDesktopEntryStartsTheInstalledTessalyWithItsIcon)
{
    const QString entry =
        QString::fromUtf8(readAll(path(QStringLiteral("share/applications/korvane-tessaly.desktop"))));
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The prefix is a fresh temporary path, so this line can match only if the install wrote the
    // real folder into the entry. The quotes keep a path with blanks in one piece.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + folder() + QStringLiteral("/tessaly\"\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=korvane-tessaly\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nName[zh_CN]=")));
}

TEST_F(InstallLayout, TheIconsAreTheWindowIconAtEachSize)
{
    const QImage window = tessaly::beaconImage();
    for (const int size : {16, 22, 24, 32, 48}) {
        // One arg() call fills both places of %1, so 16 gives the folder 16x16.
        const QString file = path(QStringLiteral("share/icons/hicolor/%1x%1/apps/korvane-tessaly.png").arg(size));
        QImage icon(file);
        ASSERT_FALSE(icon.isNull()) << file.toStdString();
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
        // The size equal to the window image's is taken unscaled; the others must match Qt's
        // smooth scaling pixel for pixel.
        const QImage expected =
            size == window.width() ? window : window.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Images of different formats compare as unequal even when their pixels agree, so both
        // sides are brought to ARGB32 first.
        EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32)) << size;
    }
}

TEST_F(InstallLayout, TheInstalledFolderDrivesTheAlarmOnceCom1IsLinked)
{
    // The simulator provides the COM1 link in the installed folder. Brimvale must not start before
    // the link is there, or it has no port to open.
    SimProcess sim({QStringLiteral("--folder"), folder()});
    ASSERT_TRUE(sim.waitUntilLinked()) << sim.errText().toStdString();
    const RunResult start = runProgram(QDir(folder()).filePath(QStringLiteral("brimvale")));
    EXPECT_EQ(start.exitCode, 0) << start.errText().toStdString();
    const auto line = sim.nextLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->endsWith(QStringLiteral("\tmode 1: light on, sound 1"))) << line->toStdString();
    // Stopping comes before the check of the link, since the simulator removes it as it ends. The
    // folder is then as the install left it.
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(QFileInfo(QDir(folder()).filePath(QStringLiteral("COM1"))).isSymLink());
}
