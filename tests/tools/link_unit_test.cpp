// The link service's unit as systemd reads it, and what the Debian package
// ships for the remote alarm and the USB adapters.
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace alarmtest;

namespace {

// Both the unit template and the files the package is compared with are read from the source tree
// here, so the tests that use this path need the sources as well as the build.
const QString kPackaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");

// A file that cannot be opened gives the same empty array as an empty file, so a test that depends
// on the difference has to check that the file exists first.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

RunResult run(const QString &program, const QStringList &arguments)
{
    RunOptions options;
    options.arguments = arguments;
    options.timeout = std::chrono::seconds(60);
    return runProgram(program, options);
}

// "Section/Key" -> values, in the order given (a key may repeat).
std::map<QString, QStringList> unitKeys(const QString &text)
{
    std::map<QString, QStringList> keys;
    QString section;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Takes the name from between the brackets: "[Service]" has 9 characters, so mid(1, 7)
            // gives "Service". It stays in force for the keys below it until the next header.
            section = line.mid(1, line.size() - 2);
            continue;
        }
        // Splits at the first '=', so a value may hold more of them. With eq > 0, a line without
        // '=' (-1) and a line that begins with one (0, no key) are both passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            keys[section + QLatin1Char('/') + line.left(eq).trimmed()].push_back(line.mid(eq + 1).trimmed());
    }
    return keys;
}

// The unit as installed for a program folder, written into `dir`.
QString writeUnit(const QString &dir, const QString &folder, const QByteArray &change = {}, const QByteArray &into = {})
{
    QByteArray unit = readAll(kPackaging + QStringLiteral("/korvane-alarm-link@.service.in"));
    unit.replace("@ALARM_FOLDER@", QFile::encodeName(folder));
    if (!change.isEmpty())
        unit.replace(change, into);
    const QString path = QDir(dir).filePath(QStringLiteral("korvane-alarm-link@.service"));
    QFile f(path);
    // A short or failed write gives an empty path, which callers assert on. The file is closed
    // when f leaves scope, so the whole text is on disk before systemd-analyze is started.
    if (!f.open(QIODevice::WriteOnly) || f.write(unit) != unit.size())
        return {};
    return path;
}

// systemd's own reading of the instance for COM2: its complaints, empty when none.
QString verifyComplaints(const QString &dir)
{
    // No file named for COM2 is written: systemd finds the template korvane-alarm-link@.service in
    // the same folder and fills in %i with COM2.
    const RunResult r = run(QStringLiteral("/usr/bin/systemd-analyze"),
                            {QStringLiteral("verify"), QStringLiteral("--man=no"),
                             QDir(dir).filePath(QStringLiteral("korvane-alarm-link@COM2.service"))});
    QString complaints = r.errText().trimmed();
    // A failure that prints nothing must not pass for a good unit: exit code 1 with no error text
    // still gives " (exit 1)", which is not empty.
    if (r.exitCode != 0)
        complaints += QStringLiteral(" (exit %1)").arg(r.exitCode);
    return complaints;
}

bool haveSystemdAnalyze()
{
    return QFileInfo(QStringLiteral("/usr/bin/systemd-analyze")).isExecutable();
}

} // namespace

TEST(LinkUnit, SystemdReadsItWithoutComplaintAndCatchesABrokenCopy)
{
    if (!haveSystemdAnalyze())
        GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir dir;
    // The packaging folder can play the program folder because it holds the alarm-link script, so
    // the command in ExecStart exists when systemd looks for it.
    ASSERT_FALSE(writeUnit(dir.path(), kPackaging).isEmpty());
    EXPECT_EQ(verifyComplaints(dir.path()).toStdString(), "");

    // The same check sees a key systemd does not know and a command that is not there.
    QTemporaryDir misspelt;
    // The leading newline ties the change to the start of a line, so the same words inside a
    // comment stay as they are. If the template lost this setting, nothing would be replaced and
    // the search for "Restrat" below would fail.
    ASSERT_FALSE(writeUnit(misspelt.path(), kPackaging, "\nRestart=always", "\nRestrat=always").isEmpty());
    EXPECT_TRUE(verifyComplaints(misspelt.path()).contains(QStringLiteral("Restrat")));
    QTemporaryDir elsewhere;
    ASSERT_FALSE(writeUnit(elsewhere.path(), QStringLiteral("/nonexistent/korvane-alarm")).isEmpty());
    EXPECT_FALSE(verifyComplaints(elsewhere.path()).isEmpty());
}

TEST(LinkUnit, RunsTheFolderScriptForItsPortAndRestartsItWhateverTheEnd)
{
    // This is the raw template, before writeUnit fills in the folder, so ExecStart is expected
    // with @ALARM_FOLDER@ still in it.
    const auto keys =
        unitKeys(QString::fromUtf8(readAll(kPackaging + QStringLiteral("/korvane-alarm-link@.service.in"))));
    // A missing key gives an empty list, so it shows as a failed comparison. Whole lists are
    // compared, so a key given twice fails too, even when one of its values is right.
    const auto value = [&keys](const char *key) {
        const auto it = keys.find(QString::fromLatin1(key));
        return it == keys.end() ? QStringList() : it->second;
    };
    EXPECT_EQ(value("Service/ExecStart"), QStringList{QStringLiteral("@ALARM_FOLDER@/alarm-link %i")});
    EXPECT_EQ(value("Service/Restart"), QStringList{QStringLiteral("always")});
    // This has to stop the test when it fails, since front() on an empty list is undefined.
    ASSERT_EQ(value("Service/RestartSec").size(), 1);
    // toInt() gives 0 for text that is not a plain number, so "5s" would fail the check below just
    // as 0 does: the unit has to state bare seconds.
    const int restartSec = value("Service/RestartSec").front().toInt();
    EXPECT_GT(restartSec, 0);
    EXPECT_LE(restartSec, 30);
    // Never given up on, however often the remote refuses.
    EXPECT_EQ(value("Unit/StartLimitIntervalSec"), QStringList{QStringLiteral("0")});
    // No user: root makes the link in the program folder.
    EXPECT_TRUE(value("Service/User").isEmpty());
    EXPECT_EQ(value("Service/ExecStopPost"), QStringList{QStringLiteral("/bin/rm -f /run/korvane-alarm/%i")});
    EXPECT_EQ(value("Install/WantedBy"), QStringList{QStringLiteral("multi-user.target")});
    // The script's own default run folder is the one the unit cleans.
    EXPECT_TRUE(readAll(kPackaging + QStringLiteral("/alarm-link")).contains("KORVANE_ALARM_RUN:-/run/korvane-alarm}"));
}

// ---- The package ----

class RemotePackage : public ::testing::Test
{
protected:
    // Runs once for the suite, so its tests share one unpacked tree and should not change it. When
    // there is no package, or more than one, s_deb stays null and SetUp reports it.
    static void SetUpTestSuite()
    {
        const QDir out(QStringLiteral(ALARM_PACKAGE_DIR));
        const QStringList debs = out.entryList({QStringLiteral("korvane-alarm_*.deb")}, QDir::Files);
        if (debs.size() != 1)
            return;
        s_deb = new QString(out.filePath(debs.front()));
        s_root = new QTemporaryDir;
        // dpkg-deb -x only unpacks the files: no maintainer script runs and the system's package
        // records are untouched.
        s_unpacked =
            run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-x"), *s_deb, s_root->path()}).exitCode == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_deb;
        delete s_root;
        s_deb = nullptr;
        s_root = nullptr;
    }
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so the bodies can use s_deb
        // and s_root without checking them.
        ASSERT_NE(s_deb, nullptr) << "no single .deb in " ALARM_PACKAGE_DIR;
        ASSERT_TRUE(s_unpacked);
    }
    static QString installed(const QString &path) { return s_root->path() + path; }

    // Pointers, so that the temporary folder is deleted with the suite in TearDownTestSuite and
    // not at program exit.
    static inline QString *s_deb = nullptr;
    static inline QTemporaryDir *s_root = nullptr;
    static inline bool s_unpacked = false;
};

TEST_F(RemotePackage, ShipsTheUnitTheLinkScriptThePortToolAndTheExamples)
{
    const QString unit = installed(QStringLiteral("/lib/systemd/system/korvane-alarm-link@.service"));
    ASSERT_TRUE(QFileInfo::exists(unit));
    const auto keys = unitKeys(QString::fromUtf8(readAll(unit)));
    // Checked before at(), which throws when the key is missing.
    ASSERT_EQ(keys.count(QStringLiteral("Service/ExecStart")), 1u);
    EXPECT_EQ(keys.at(QStringLiteral("Service/ExecStart")),
              QStringList{QStringLiteral("/opt/korvane-alarm/alarm-link %i")});

    const QString script = installed(QStringLiteral("/opt/korvane-alarm/alarm-link"));
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    EXPECT_EQ(readAll(script).toStdString(), readAll(kPackaging + QStringLiteral("/alarm-link")).toStdString());
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("/opt/korvane-alarm/alarm-port"))).isExecutable());
    // The package's alarm-port runs and answers.
    const RunResult help = run(installed(QStringLiteral("/opt/korvane-alarm/alarm-port")), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.errText().toStdString();

    EXPECT_EQ(readAll(installed(QStringLiteral("/usr/share/doc/korvane-alarm/examples/ser2net.yaml"))),
              readAll(kPackaging + QStringLiteral("/ser2net.yaml.example")));
    EXPECT_EQ(readAll(installed(QStringLiteral("/usr/share/doc/korvane-alarm/examples/link-COM2.conf"))),
              readAll(kPackaging + QStringLiteral("/link-COM2.conf.example")));
    // Nothing stays behind under /opt but the program folder.
    EXPECT_EQ(QDir(installed(QStringLiteral("/opt"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("korvane-alarm")});

    const RunResult recommends =
        run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-f"), *s_deb, QStringLiteral("Recommends")});
    // The list is split into whole entries, so a package whose name merely contains "socat" does
    // not count, and neither would an entry with a version, such as "socat (>= 1)".
    EXPECT_TRUE(
        QString::fromUtf8(recommends.out).trimmed().split(QStringLiteral(", ")).contains(QStringLiteral("socat")))
        << recommends.out.constData();
}

// The guides give the recipe the remote test runs: the same ser2net lines, the
// same settings file, the same service.
TEST(LinkGuides, BothGuidesGiveTheTestedRecipeAndNameTheUnitAndTheTool)
{
    const QByteArray example = readAll(kPackaging + QStringLiteral("/ser2net.yaml.example"));
    QStringList yaml;
    // Comments and blank lines are dropped, but the kept lines hold their own indentation, which
    // carries meaning in YAML.
    for (const QByteArray &line : example.split('\n'))
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
            yaml.push_back(QString::fromUtf8(line));
    // Guards the search below: an empty list would join to nothing, and a line of spaces in the
    // guide would then be enough to match.
    ASSERT_GE(yaml.size(), 5);
    for (const char *name : {"GUIDE.en.txt", "GUIDE.zh_CN.txt"}) {
        const QString guide = QString::fromUtf8(readAll(kPackaging + QLatin1Char('/') + QString::fromLatin1(name)));
        // The example's lines, in order, indented as one block.
        EXPECT_TRUE(
            guide.contains(QStringLiteral("       ") + yaml.join(QStringLiteral("\n       ")) + QLatin1Char('\n')))
            << name;
        for (const char *part : {"korvane-alarm-link@COM2.service", "/etc/korvane-alarm/link-COM2.conf",
                                 "/usr/share/doc/korvane-alarm/examples/link-COM2.conf", "HOST=", "PORT=",
                                 "/run/korvane-alarm/COM2", "alarm-port list", "alarm-port link 1 /dev/ttyUSB0",
                                 "/dev/serial/by-id/", "SYMLINK+=\"korvane-alarm\"", "8002", "8005"})
            EXPECT_TRUE(guide.contains(QString::fromUtf8(part))) << name << ": " << part;
    }
}
