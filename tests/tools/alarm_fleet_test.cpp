// alarm-fleet, the built program, in a package root of the test's: the
// package's folder laid out as the package lays it out, alarms made, set up,
// refreshed and removed by root and by the operators, and their state read
// back from the real rsyslogd on a socket and a file of the test's.
#include "support/frames.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;
using alarmtest::RunOptions;
using alarmtest::RunResult;
using namespace std::chrono_literals;

// The tests compare whole files with these bytes, so the CRLF line ends and the key order matter.
// With Sound=1 and Light=1 a start sends the frame kLightSound1, which the test of the PATH links
// relies on.
const QByteArray kTemplate =
    "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n";
// What an alarm's own folder holds besides its Set.ini link. SetUp installs these in the package
// folder, and the add and refresh tests compare an alarm's copies with them; alarm-fleet and
// alarm-port belong to the package folder alone and are not listed.
const char *const kFolderFiles[] = {
    "brimvale", "quorrath", "tessaly", "korvane-alarm-box.so", "korvane-remote-line.so", "alarm-hook"};

// A file that cannot be opened gives a marker text instead of empty bytes, so a missing file does
// not pass for an empty one. The marker has no newline, which Rsyslog::hasLines needs while the
// log file is not there yet.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// What lstat tells about a name. The defaults describe a name that is not there: its uid and gid
// are -1, so it cannot be taken for something that root (uid 0) owns.
struct Entry
{
    bool exists = false;
    unsigned type = 0;
    unsigned mode = 0;
    int uid = -1;
    int gid = -1;
};

// Uses lstat, not stat, so a symbolic link is described itself and not its target; that is how the
// tests tell that Set.ini is still a link.
Entry entryOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Splits st_mode into the file type and the twelve permission bits, the setuid, setgid and
    // sticky bits included. A folder with st_mode 042775 gives type S_IFDIR and mode 02775.
    return {true, st.st_mode & S_IFMT, st.st_mode & 07777u, static_cast<int>(st.st_uid), static_cast<int>(st.st_gid)};
}

// Copies a file and gives it exactly this mode: chmod is not subject to the umask, as the mode of
// a newly created file would be.
bool copyAs(const QString &from, const QString &to, unsigned mode)
{
    // QFile::copy refuses to overwrite, so an older copy has to go first.
    QFile::remove(to);
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), mode) == 0;
}

// A package root: /opt/korvane-alarm with the built programs and pieces and
// the Set.ini link, the data folder of group dialout, the template, and the
// tool itself; operators can reach all of it.
class Fleet : public ::testing::Test
{
protected:
    // Lays the package root out from the top down. A skip or a failed ASSERT in here keeps the
    // test's body from running, so the bodies can rely on the whole layout.
    void SetUp() override
    {
        if (!alarmtest::operatorsAvailable())
            GTEST_SKIP() << "needs root and the operators fixture";
        // An ignored signal stays ignored across fork and exec. If the test was started with one
        // of these ignored, its children would inherit that, so the defaults are put back before a
        // program is run.
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, SIG_DFL);
        ASSERT_TRUE(m_root.isValid());
        // QTemporaryDir makes its folder 0700; without this the operators and the guest could not
        // pass through it to the programs.
        ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
        for (const char *dir : {"opt/korvane-alarm", "usr/share/korvane-alarm", "var/opt", "var/backups"})
            ASSERT_TRUE(QDir(m_root.path()).mkpath(QLatin1String(dir)));
        for (const char *name : kFolderFiles) {
            // alarm-hook is taken from the packaging folder of the sources, the other files from
            // the build folder.
            const QString built = QLatin1String(name) == QLatin1String("alarm-hook")
                                      ? QStringLiteral(ALARM_SOURCE_DIR "/packaging/alarm-hook")
                                      : QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name);
            // One file has mode 0644 among others with 0755. The tests that compare modes would
            // therefore notice if add or refresh gave all copies the same mode.
            const unsigned mode = QLatin1String(name) == QLatin1String("korvane-remote-line.so") ? 0644 : 0755;
            ASSERT_TRUE(copyAs(built, package(QLatin1String(name)), mode)) << name;
        }
        ASSERT_TRUE(copyAs(QStringLiteral(ALARM_BIN_DIR "/alarm-fleet"), package(QStringLiteral("alarm-fleet")), 0755));
        ASSERT_TRUE(copyAs(QStringLiteral(ALARM_BIN_DIR "/alarm-port"), package(QStringLiteral("alarm-port")), 0755));
        write(path("/usr/share/korvane-alarm/Set.ini"), kTemplate, 0644);
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("var/opt/korvane-alarm")));
        const QByteArray data = QFile::encodeName(path("/var/opt/korvane-alarm"));
        ASSERT_EQ(::chown(data.constData(), 0, static_cast<gid_t>(alarmtest::gidOf(QStringLiteral("dialout")))), 0);
        // The setgid bit makes new entries in this folder take its group, dialout, and not the
        // group of the process that makes them.
        ASSERT_EQ(::chmod(data.constData(), 02775), 0);
        write(path("/var/opt/korvane-alarm/Set.ini"), kTemplate, 0664);
        ASSERT_EQ(::chown(QFile::encodeName(path("/var/opt/korvane-alarm/Set.ini")).constData(), 0,
                          static_cast<gid_t>(alarmtest::gidOf(QStringLiteral("dialout")))),
                  0);
        // The default alarm has the same shape as an added one: Set.ini in the program folder is a
        // link, and the settings themselves are in the data folder.
        ASSERT_TRUE(QFile::link(path("/var/opt/korvane-alarm/Set.ini"), package(QStringLiteral("Set.ini"))));
        ASSERT_TRUE(m_temp.isValid());
        // Programs of several users get this folder as TMPDIR, so it is open to all and sticky:
        // users can make files in it but cannot remove one another's.
        ASSERT_EQ(::chmod(QFile::encodeName(m_temp.path()).constData(), 01777), 0);
    }

    // The argument starts with a slash and is simply appended, so an absolute path of an installed
    // system lands below the temporary root: "/usr/bin" becomes the root's path followed by
    // "/usr/bin".
    QString path(const QString &inside) const { return m_root.path() + inside; }
    QString path(const char *inside) const { return path(QLatin1String(inside)); }
    QString package(const QString &name) const { return path("/opt/korvane-alarm/") + name; }
    // The alarm's program folder, which is root's. An empty name gives the folder of all alarms,
    // which the test of the names has to allow for.
    QString alarm(const QString &name) const { return path("/opt/korvane-alarm/alarms/") + name; }
    // The alarm's settings folder, which the dialout group may write to. It is the counterpart of
    // alarm() for the same name, and the link Set.ini leads from one to the other.
    QString data(const QString &name) const { return path("/var/opt/korvane-alarm/alarms/") + name; }

    // Truncates and rewrites in place, so a file that exists keeps its owner and its group, and a
    // symbolic link would be followed. It returns void because ASSERT needs that; a failed ASSERT
    // leaves this helper, not the test that called it.
    void write(const QString &file, const QByteArray &bytes, unsigned mode)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        f.write(bytes);
        // Closing flushes Qt's buffer, so a program started next finds all the bytes.
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
    }

    // The tool as `user` (empty: root) on the test's package root.
    RunResult fleet(const QStringList &arguments, const QString &user = {}, const std::map<QString, QString> &env = {})
    {
        // Runs the installed copy in the package root, not the one in the build folder. The --root
        // option goes before the command and its arguments, so a test passes just what a person
        // would type after alarm-fleet.
        RunOptions options;
        options.user = user;
        options.env = env;
        // Set after the caller's environment is copied, so the test's folder wins over a TMPDIR
        // passed in.
        options.env[QStringLiteral("TMPDIR")] = m_temp.path();
        // All the users can enter the root folder. It also holds none of the test's files, so a
        // program that looked in its working directory for its folder would not find them there.
        options.workingDirectory = QStringLiteral("/");
        options.arguments = QStringList{QStringLiteral("--root"), m_root.path()} + arguments;
        return alarmtest::runProgram(package(QStringLiteral("alarm-fleet")), options);
    }

    // Runs a program of an alarm as this user. Unlike fleet() it passes no --root: the program has
    // to find its folder by itself, from where its own file is.
    RunResult runAs(const QString &program, const QString &user, const std::map<QString, QString> &env = {})
    {
        RunOptions options;
        options.user = user;
        options.env = env;
        options.env[QStringLiteral("TMPDIR")] = m_temp.path();
        options.workingDirectory = QStringLiteral("/");
        return alarmtest::runProgram(program, options);
    }

    // For tests that need an alarm as their starting point; the ones that check how add itself
    // ends call fleet(). More arguments follow the name, as in a call by hand.
    void add(const QString &name, const QStringList &more = {})
    {
        const RunResult made = fleet(QStringList{QStringLiteral("add"), name} + more);
        ASSERT_EQ(made.exitCode, 0) << made.errText().toStdString();
    }

    // Google Test makes a new fixture object for each test, so no alarms are carried from one test
    // to another, and both folders are removed with the object.
    QTemporaryDir m_root;
    QTemporaryDir m_temp;
};

TEST_F(Fleet, AddMakesTheFolderItsSettingsAndItsDesktopEntry)
{
    add(QStringLiteral("line-2"));
    const Entry folder = entryOf(alarm(QStringLiteral("line-2")));
    EXPECT_EQ(folder.type, S_IFDIR);
    EXPECT_EQ(folder.mode, 0755u);
    EXPECT_EQ(folder.uid, 0);
    // Contents and modes are compared with the package's own files, not with fixed values, so the
    // check follows whatever SetUp installed.
    for (const char *name : kFolderFiles) {
        const QString copy = alarm(QStringLiteral("line-2/")) + QLatin1String(name);
        EXPECT_EQ(readAll(copy), readAll(package(QLatin1String(name)))) << name;
        EXPECT_EQ(entryOf(copy).mode, entryOf(package(QLatin1String(name))).mode) << name;
        EXPECT_EQ(entryOf(copy).uid, 0) << name;
    }
    const QString link = alarm(QStringLiteral("line-2/Set.ini"));
    EXPECT_EQ(entryOf(link).type, S_IFLNK);
    EXPECT_EQ(entryOf(link).uid, 0);
    // symLinkTarget gives the target as an absolute path, so this compares where the link leads
    // and not how its text is written.
    EXPECT_EQ(QFile::symLinkTarget(link), data(QStringLiteral("line-2/Set.ini")));
    const int dialout = alarmtest::gidOf(QStringLiteral("dialout"));
    // The settings folder repeats the owner, group and mode of the data folder that SetUp made: an
    // operator of the group can write in it, and new files keep the group.
    const Entry settingsFolder = entryOf(data(QStringLiteral("line-2")));
    EXPECT_EQ(settingsFolder.mode, 02775u);
    EXPECT_EQ(settingsFolder.uid, 0);
    EXPECT_EQ(settingsFolder.gid, dialout);
    const Entry settings = entryOf(data(QStringLiteral("line-2/Set.ini")));
    EXPECT_EQ(settings.type, S_IFREG);
    EXPECT_EQ(settings.mode, 0664u);
    EXPECT_EQ(settings.gid, dialout);
    EXPECT_EQ(readAll(data(QStringLiteral("line-2/Set.ini"))), kTemplate);
    // Nobody but root can add a name beside the alarms' folders.
    EXPECT_EQ(entryOf(path("/var/opt/korvane-alarm/alarms")).mode, 0755u);
    // The folder above is setgid with group dialout, so a folder made in it would take that group
    // by itself. The group here must be root's nevertheless.
    EXPECT_EQ(entryOf(path("/var/opt/korvane-alarm/alarms")).gid, 0);
    const QByteArray desktop = readAll(path("/usr/local/share/applications/korvane-tessaly-line-2.desktop"));
    // The newlines at both ends make this match a whole line, so a longer name or another key that
    // ends in Name would not pass.
    EXPECT_TRUE(desktop.contains("\nName=Tessaly — line-2\n")) << desktop.toStdString();
    // The path stands in double quotes and points to the alarm's own tessaly, not to the
    // package's.
    EXPECT_TRUE(desktop.contains(("\nExec=\"" + alarm(QStringLiteral("line-2/tessaly")) + "\"\n").toUtf8()))
        << desktop.toStdString();
    // The validator is optional: where it is not installed, the two checks above have to do.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        RunOptions options;
        options.arguments = {path("/usr/local/share/applications/korvane-tessaly-line-2.desktop")};
        const RunResult valid = alarmtest::runProgram(validator, options);
        EXPECT_EQ(valid.exitCode, 0) << valid.out.toStdString() << valid.errText().toStdString();
    }

    // The guest runs this, so listing must need neither root nor the group.
    const RunResult listed = fleet({QStringLiteral("list")}, alarmtest::kGuest);
    EXPECT_EQ(listed.exitCode, 0);
    // The default alarm comes first, with the package folder as its program folder. The four paths
    // go in with two calls of arg, and each call fills its two places at once.
    EXPECT_EQ(QString::fromUtf8(listed.out),
              QStringLiteral("default\t%1\t%2\nline-2\t%3\t%4\n")
                  .arg(path("/opt/korvane-alarm"), path("/var/opt/korvane-alarm/Set.ini"),
                       alarm(QStringLiteral("line-2")), data(QStringLiteral("line-2/Set.ini"))));

    // A name that is taken gets an exit code of its own, 6, apart from the 1 for a name that is
    // not allowed.
    const RunResult again = fleet({QStringLiteral("add"), QStringLiteral("line-2")});
    EXPECT_EQ(again.exitCode, 6) << again.errText().toStdString();
}

// The new alarm runs: its programs read its own settings and drive its own line.
TEST_F(Fleet, AnAlarmFromAnotherWithItsPortDrivesItsOwnLine)
{
    add(QStringLiteral("a"));
    // Makes the settings of a differ from the template. If b were made from the template instead,
    // its start would send light and sound, and the frame compared at the end would not match.
    ASSERT_EQ(fleet({QStringLiteral("set"), QStringLiteral("a"), QStringLiteral("Light"), QStringLiteral("0")},
                    alarmtest::kOperator1)
                  .exitCode,
              0);
    alarmtest::PseudoTerminal line;
    const QByteArray device = QFile::encodeName(line.slavePath());
    // Gives the pseudo-terminal the group and mode of a serial device, so that the operator who
    // starts b can open it through the group.
    ASSERT_EQ(::chown(device.constData(), 0, static_cast<gid_t>(alarmtest::gidOf(QStringLiteral("dialout")))), 0);
    ASSERT_EQ(::chmod(device.constData(), 0660), 0);
    const RunResult made =
        fleet({QStringLiteral("add"), QStringLiteral("b"), QStringLiteral("--from"), QStringLiteral("a"),
               QStringLiteral("--port"), QStringLiteral("1"), line.slavePath()});
    ASSERT_EQ(made.exitCode, 0) << made.errText().toStdString();
    // The port number 1 given to --port is reported as COM1, in the last line of the output.
    EXPECT_TRUE(made.out.endsWith(("COM1 -> " + line.slavePath() + "\n").toUtf8())) << made.out.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(alarm(QStringLiteral("b/COM1"))), line.slavePath());
    EXPECT_EQ(readAll(data(QStringLiteral("b/Set.ini"))), readAll(data(QStringLiteral("a/Set.ini"))));

    // A different operator from the one who changed a, so the settings copied into b must be
    // readable to others than their last editor.
    const RunResult started = runAs(alarm(QStringLiteral("b/brimvale")), alarmtest::kOperator2);
    EXPECT_EQ(started.exitCode, 0) << started.errText().toStdString();
    // One frame is nine bytes. Light=0 and Sound=1, copied from a, give the frame for sound alone;
    // COM1 in b's folder leads it to this line.
    EXPECT_EQ(line.readAtLeast(9), alarmtest::frames::bytes(alarmtest::frames::kSound1Only));
}

// Another alarm's settings are the group's to change: a Set.ini there that
// is a second name of another file is not copied into a file all can read.
TEST_F(Fleet, AnotherAlarmsSettingsWithASecondNameAreNotCopied)
{
    add(QStringLiteral("a"));
    // Has the form of real settings, so a refusal cannot come from text that does not parse. The
    // mode 0600 and the extra line mark it as a file that others may not read.
    write(path("/secret"), "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nroot-only\r\n", 0600);
    // link() fails when the new name exists, so the alarm's own Set.ini has to go first.
    ASSERT_TRUE(QFile::remove(data(QStringLiteral("a/Set.ini"))));
    ASSERT_EQ(::link(QFile::encodeName(path("/secret")).constData(),
                     QFile::encodeName(data(QStringLiteral("a/Set.ini"))).constData()),
              0);
    // Root runs this and could read the file whatever its mode, so permissions do not stop the
    // copy: the tool has to look at the number of links.
    const RunResult made =
        fleet({QStringLiteral("add"), QStringLiteral("b"), QStringLiteral("--from"), QStringLiteral("a")});
    EXPECT_EQ(made.exitCode, 4) << made.errText().toStdString();
    EXPECT_TRUE(made.errText().contains(QStringLiteral("hard links"))) << made.errText().toStdString();
    // A refused add leaves neither of the two folders behind, so the name b stays free for another
    // try.
    EXPECT_FALSE(QFileInfo::exists(alarm(QStringLiteral("b"))));
    EXPECT_FALSE(QFileInfo::exists(data(QStringLiteral("b"))));
}

// One line for a wrong call, the whole usage on request.
TEST_F(Fleet, UsageOnRequestAndOneLineForAWrongCall)
{
    // Run by the guest: the usage needs no rights.
    const RunResult help = fleet({QStringLiteral("--help")}, alarmtest::kGuest);
    EXPECT_EQ(help.exitCode, 0);
    for (const char *command : {"add NAME", "remove NAME", "refresh", "list", "set NAME KEY VALUE", "get NAME",
                                "status [NAME] [--json] [--log FILE]"})
        EXPECT_TRUE(help.out.contains(QByteArray("alarm-fleet ") + command)) << command;
    // The rows are no command at all, a command that does not exist, a set without its value and
    // an option that status does not know.
    for (const QStringList &wrong :
         {QStringList{}, QStringList{QStringLiteral("grow")},
          QStringList{QStringLiteral("set"), QStringLiteral("default"), QStringLiteral("Com")},
          QStringList{QStringLiteral("status"), QStringLiteral("--wide")}}) {
        const RunResult run = fleet(wrong, alarmtest::kOperator1);
        EXPECT_EQ(run.exitCode, 1) << wrong.join(QLatin1Char(' ')).toStdString();
        // Counts newlines on the error output, so a usage text of several lines would fail here.
        EXPECT_EQ(run.err.count('\n'), 1) << run.errText().toStdString();
    }
    // The call is well formed but names an alarm that does not exist. That ends with 2, which a
    // script can tell from the 1 of a wrong call.
    EXPECT_EQ(fleet({QStringLiteral("set"), QStringLiteral("nowhere"), QStringLiteral("Com"), QStringLiteral("COM1")},
                    alarmtest::kOperator1)
                  .exitCode,
              2);
}

// A name to try and the exit code that add must end with: 0 when the alarm is made, 1 when the
// name is refused.
struct NameCase
{
    const char *name;
    QString alarm;
    int status;
};

class AlarmNames : public Fleet, public ::testing::WithParamInterface<NameCase>
{
};

// Checks the exit code against what is on the disk: the folder must be there when the code is 0
// and absent when it is not.
TEST_P(AlarmNames, OnlyAlarmNamesAreMade)
{
    const RunResult made = fleet({QStringLiteral("add"), GetParam().alarm});
    EXPECT_EQ(made.exitCode, GetParam().status) << made.errText().toStdString();
    // With an empty name the path is the folder of all alarms, so its existence says nothing about
    // a new alarm; the second condition takes that row out.
    EXPECT_EQ(QFileInfo::exists(alarm(GetParam().alarm)) && !GetParam().alarm.isEmpty(), GetParam().status == 0);
    if (GetParam().status != 0) {
        // The empty name and ".." lead to folders above an alarm's own, so they are left out of
        // this check.
        EXPECT_FALSE(QFileInfo::exists(path("/opt/korvane-alarm/alarms/") + GetParam().alarm) &&
                     GetParam().alarm != QStringLiteral("..") && !GetParam().alarm.isEmpty());
        EXPECT_FALSE(made.err.isEmpty());
    }
}

// The rows mark the borders of what is allowed: lower-case letters, digits and dashes pass, 32
// characters pass and 33 do not. The name default is refused because it already stands for the
// package's own folder.
const NameCase kNames[] = {
    {"Letters", QStringLiteral("room"), 0},
    {"LettersDigitsDash", QStringLiteral("line-2-a9"), 0},
    {"ThirtyTwo", QString(32, QLatin1Char('x')), 0},
    {"ThirtyThree", QString(33, QLatin1Char('x')), 1},
    {"Empty", QString(), 1},
    {"Upper", QStringLiteral("Room"), 1},
    {"Underscore", QStringLiteral("a_b"), 1},
    {"Slash", QStringLiteral("a/b"), 1},
    {"DotDot", QStringLiteral(".."), 1},
    {"Blank", QStringLiteral("a b"), 1},
    {"TheDefault", QStringLiteral("default"), 1},
};

INSTANTIATE_TEST_SUITE_P(Names, AlarmNames, ::testing::ValuesIn(kNames), alarmtest::rowName);

// An operator can set an alarm up, never make, refresh or remove one.
TEST_F(Fleet, OnlyRootMakesRefreshesAndRemoves)
{
    // The alarm has to exist, or the refused remove would have nothing to lose and the last check
    // would prove nothing.
    add(QStringLiteral("kept"));
    // All three are calls that root could make, so the refusal with 5 depends on the user and not
    // on the arguments.
    for (const QStringList &command :
         {QStringList{QStringLiteral("add"), QStringLiteral("mine")}, QStringList{QStringLiteral("refresh")},
          QStringList{QStringLiteral("remove"), QStringLiteral("kept")}}) {
        const RunResult refused = fleet(command, alarmtest::kOperator1);
        EXPECT_EQ(refused.exitCode, 5) << command.join(QLatin1Char(' ')).toStdString();
    }
    // Beyond the exit codes: the refused add made no folder, and the refused remove left the
    // programs where they were.
    EXPECT_FALSE(QFileInfo::exists(alarm(QStringLiteral("mine"))));
    EXPECT_TRUE(QFileInfo(alarm(QStringLiteral("kept/brimvale"))).isFile());
}

// ---- Settings without a screen ----

struct SetCase
{
    const char *name;
    QString user;
    QStringList changes; // KEY VALUE ...
    QByteArray before;   // Set.ini before; empty: the template
    // In the rows, 0 is a save, 3 a choice that is refused and 4 a user who may not write the
    // file.
    int status;
    QByteArray after; // empty: unchanged
};

class SettingsWithoutAScreen : public Fleet, public ::testing::WithParamInterface<SetCase>
{
};

// The same keys in the same order as the template, so the result can be compared byte for byte.
// COM1, 9600, 1 and 1 give exactly kTemplate.
QByteArray settingsOf(const char *com, int bps, int sound, int light)
{
    return QStringLiteral("[System]\r\nCom=%1\r\nBps=%2\r\nSound=%3\r\nLight=%4\r\nWorkTime=5\r\nShutup=quorrath\r\n")
        .arg(QLatin1String(com))
        .arg(bps)
        .arg(sound)
        .arg(light)
        .toLatin1();
}

// Each row starts from a new alarm, changes it through the tool as the row's user and compares the
// whole file, so a key changed by accident shows as well as one that was not saved.
TEST_P(SettingsWithoutAScreen, TakesWhatTheWindowCanChooseAndNothingElse)
{
    const SetCase &c = GetParam();
    add(QStringLiteral("room"));
    const QString file = data(QStringLiteral("room/Set.ini"));
    // The file is rewritten in place, so it is still root's with the group dialout when the tool
    // runs. The row's user can save just as in the rows that start from the template.
    if (!c.before.isEmpty())
        write(file, c.before, 0664);
    // Read after the row's own settings are in place, so "unchanged" is measured against what the
    // tool really found.
    const QByteArray before = readAll(file);
    const RunResult set = fleet(QStringList{QStringLiteral("set"), QStringLiteral("room")} + c.changes, c.user);
    EXPECT_EQ(set.exitCode, c.status) << set.out.toStdString() << set.errText().toStdString();
    // This holds for refused rows as well: an exit code of 3 or 4 with a changed file fails.
    EXPECT_EQ(readAll(file), c.after.isEmpty() ? before : c.after);
    // Saved through the link: the link stays, the file keeps its bits and group.
    EXPECT_EQ(entryOf(alarm(QStringLiteral("room/Set.ini"))).type, S_IFLNK);
    EXPECT_EQ(entryOf(file).mode, 0664u);
    EXPECT_EQ(entryOf(file).gid, alarmtest::gidOf(QStringLiteral("dialout")));
    // The row that ends with 4 fails for want of rights and not for its value, so this message is
    // asked for on 3 alone.
    if (c.status == 3) {
        // The reason, in Chinese and English.
        EXPECT_TRUE(set.errText().contains(QStringLiteral("未更改 / nothing changed"))) << set.errText().toStdString();
    }
}

// Changes are judged together, by the settings they would lead to. From the template, Sound=0
// alone or Light=0 alone would leave one of the two on, but both at once are refused. In
// OneBadChangeSavesNone the good COM2 is not saved either, because 12 is no rate to choose.
// Sound=2 is refused from the template and accepted when the file already has it.
const SetCase kSetCases[] = {
    {"PortByAMember", alarmtest::kOperator1, {"Com", "COM3"}, {}, 0, settingsOf("COM3", 9600, 1, 1)},
    {"RateAndStateInOneSave",
     alarmtest::kOperator2,
     {"Bps", "115200", "Sound", "0"},
     {},
     0,
     settingsOf("COM1", 115200, 0, 1)},
    {"LightOffWithSound", alarmtest::kOperator1, {"Light", "0"}, {}, 0, settingsOf("COM1", 9600, 1, 0)},
    {"ByRoot", QString(), {"Com", "COM9"}, {}, 0, settingsOf("COM9", 9600, 1, 1)},
    {"PortTheListLacks", alarmtest::kOperator1, {"Com", "COM10"}, {}, 3, {}},
    {"PortInLowerCase", alarmtest::kOperator1, {"Com", "com2"}, {}, 3, {}},
    {"RateTheListLacks", alarmtest::kOperator1, {"Bps", "300"}, {}, 3, {}},
    {"NeitherLightNorSound", alarmtest::kOperator1, {"Sound", "0", "Light", "0"}, {}, 3, {}},
    {"SoundTwoChosen", alarmtest::kOperator1, {"Sound", "2"}, {}, 3, {}},
    {"LightTwo", alarmtest::kOperator1, {"Light", "2"}, {}, 3, {}},
    {"AKeyTheWindowDoesNotSave", alarmtest::kOperator1, {"WorkTime", "9"}, {}, 3, {}},
    {"OneBadChangeSavesNone", alarmtest::kOperator1, {"Com", "COM2", "Bps", "12"}, {}, 3, {}},
    // Sound 2 stays while it is there, with either light.
    {"SoundTwoKept",
     alarmtest::kOperator1,
     {"Light", "0", "Sound", "2"},
     settingsOf("COM1", 9600, 2, 1),
     0,
     settingsOf("COM1", 9600, 2, 0)},
    {"GuestMayNotSave", alarmtest::kGuest, {"Com", "COM2"}, {}, 4, {}},
};

INSTANTIATE_TEST_SUITE_P(Changes, SettingsWithoutAScreen, ::testing::ValuesIn(kSetCases), alarmtest::rowName);

// The guest reads both an added alarm and the default one, so get needs no right to write.
TEST_F(Fleet, GetPrintsTheSixKeysAsTheProgramsReadThem)
{
    add(QStringLiteral("room"));
    // Four values that differ from the template, so printing the defaults, or the settings of the
    // wrong alarm, would show.
    write(data(QStringLiteral("room/Set.ini")), settingsOf("COM4", 2400, 0, 1), 0664);
    for (const QString &name : {QStringLiteral("room"), QStringLiteral("default")}) {
        const RunResult got = fleet({QStringLiteral("get"), name}, alarmtest::kGuest);
        EXPECT_EQ(got.exitCode, 0) << got.errText().toStdString();
        // The output is KEY=VALUE lines that end in a plain newline: the section line and the
        // carriage returns of the file are not passed on.
        EXPECT_EQ(got.out, name == QStringLiteral("room")
                               ? QByteArray("Com=COM4\nBps=2400\nSound=0\nLight=1\nWorkTime=5\nShutup=quorrath\n")
                               : QByteArray("Com=COM1\nBps=9600\nSound=1\nLight=1\nWorkTime=5\nShutup=quorrath\n"));
    }
    EXPECT_EQ(fleet({QStringLiteral("get"), QStringLiteral("nowhere")}).exitCode, 2);
}

TEST_F(Fleet, RemoveTakesTheFolderAndKeepsTheSettingsInTheBackups)
{
    add(QStringLiteral("room"));
    // Moves the port away from the template's COM1. The backup must then hold the settings as last
    // saved, and a fresh copy of the template would not match.
    ASSERT_EQ(fleet({QStringLiteral("set"), QStringLiteral("room"), QStringLiteral("Com"), QStringLiteral("COM5")},
                    alarmtest::kOperator1)
                  .exitCode,
              0);
    // Read before the remove, since the file is gone from this place afterwards.
    const QByteArray saved = readAll(data(QStringLiteral("room/Set.ini")));
    const RunResult removed = fleet({QStringLiteral("remove"), QStringLiteral("room")});
    ASSERT_EQ(removed.exitCode, 0) << removed.errText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(alarm(QStringLiteral("room"))));
    EXPECT_FALSE(QFileInfo::exists(data(QStringLiteral("room"))));
    EXPECT_FALSE(QFileInfo::exists(path("/usr/local/share/applications/korvane-tessaly-room.desktop")));
    const QString backups = path("/var/backups/korvane-alarm");
    // The backups are for root alone, although the settings could be read by everyone while the
    // alarm existed.
    EXPECT_EQ(entryOf(backups).mode, 0700u);
    const QStringList kept = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // An ASSERT, because the next lines read the first entry and there must be one.
    ASSERT_EQ(kept.size(), 1);
    // The test fixes just the end of the backup's name, the alarm's name after a dash; what comes
    // before it is left open.
    EXPECT_TRUE(kept[0].endsWith(QStringLiteral("-room")));
    EXPECT_EQ(readAll(backups + QLatin1Char('/') + kept[0] + QStringLiteral("/Set.ini")), saved);
    // The person who removed the alarm is told where the settings went, with the full path.
    EXPECT_TRUE(removed.out.contains(QFile::encodeName(backups + QLatin1Char('/') + kept[0])))
        << removed.out.toStdString();

    // The name is unknown once it is removed, so the second call ends with 2. For default the
    // answer is 1, as for add: it is no name of an alarm that can be removed, and the package's
    // programs stay.
    EXPECT_EQ(fleet({QStringLiteral("remove"), QStringLiteral("room")}).exitCode, 2);
    EXPECT_EQ(fleet({QStringLiteral("remove"), QStringLiteral("default")}).exitCode, 1);
    EXPECT_TRUE(QFileInfo(package(QStringLiteral("brimvale"))).isFile());
}

// The hook's service lists the alarms when it starts: add and remove restart
// it where systemd runs and knows its unit, through a systemctl of the root's
// own (here a stand-in that notes each call and ends with the row's status).
// Its failure is a warning; the package's removal (remove --all) does not
// restart it.
struct HookRestartCase
{
    const char *name;
    bool systemdRuns;
    const char *systemctl; // where the stand-in is, below the root
    const char *unit;      // the unit's folder, below the root; nullptr: none
    int exitStatus = 0;
    bool called = true;
};

class HookRestart : public Fleet, public ::testing::WithParamInterface<HookRestartCase>
{
};

TEST_P(HookRestart, AddAndRemoveRestartTheHookWhereSystemdRuns)
{
    const HookRestartCase &row = GetParam();
    const QString calls = path("/calls");
    // The folder /run/systemd/system is the usual sign that systemd is the running init system;
    // here it is made below the test's root.
    if (row.systemdRuns) {
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("run/systemd/system")));
    }
    const QString standIn = path(row.systemctl);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(standIn).path()));
    // The script adds one line for each call and cuts the folder off its own name. Both
    // /usr/bin/systemctl and /bin/systemctl therefore leave the line "systemctl try-restart
    // korvane-alarm-hook.service".
    write(standIn,
          "#!/bin/sh\necho \"${0##*/} $*\" >> '" + QFile::encodeName(calls) + "'\nexit " +
              QByteArray::number(row.exitStatus) + "\n",
          0755);
    if (row.unit) {
        // The leading slash is cut off because QDir::mkpath takes an absolute path as it is, and
        // would then make the folder in the real system and not below the root.
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QLatin1String(row.unit).mid(1)));
        write(path(row.unit) + QStringLiteral("/korvane-alarm-hook.service"), "[Service]\n", 0644);
    }

    // Calls fleet() and not add(), because the error output is needed for the warning below.
    const RunResult added = fleet({QStringLiteral("add"), QStringLiteral("room")});
    EXPECT_EQ(added.exitCode, 0) << added.errText().toStdString();
    EXPECT_TRUE(QFileInfo(alarm(QStringLiteral("room/brimvale"))).isExecutable());
    const RunResult removed = fleet({QStringLiteral("remove"), QStringLiteral("room")});
    EXPECT_EQ(removed.exitCode, 0) << removed.errText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(alarm(QStringLiteral("room"))));
    // Gives remove --all an alarm to remove. This add causes the third and last restart of the
    // row.
    add(QStringLiteral("hall"));
    const RunResult all = fleet({QStringLiteral("remove"), QStringLiteral("--all")});
    EXPECT_EQ(all.exitCode, 0) << all.errText().toStdString();

    const QByteArray once = "systemctl try-restart korvane-alarm-hook.service\n";
    // Three lines are expected: for adding room, removing room and adding hall. The final remove
    // --all adds none. Without a call there is no file of notes, which counts as empty.
    EXPECT_EQ(QFileInfo::exists(calls) ? readAll(calls) : QByteArray(), row.called ? once + once + once : QByteArray());
    // Names the systemctl that was run and its status; in the row TheRestartFails it ends with
    // "try-restart: exit 5" and the closing bracket.
    const QByteArray warning = "alarm-fleet: 警告 / warning: 未能重启 korvane-alarm-hook（" +
                               QFile::encodeName(standIn) + " try-restart: exit " + QByteArray::number(row.exitStatus) +
                               "）";
    for (const RunResult *run : {&added, &removed})
        EXPECT_EQ(run->err.startsWith(warning), row.exitStatus != 0) << run->errText().toStdString();
    // Empty in the failing row too, which shows again that remove --all does not try a restart.
    EXPECT_EQ(all.err, QByteArray()) << all.errText().toStdString();
}

// clang-format off
const HookRestartCase kHookRestarts[] = {
    {.name = "SystemdRunsWithTheUnit",   .systemdRuns = true,  .systemctl = "/usr/bin/systemctl",   .unit = "/lib/systemd/system"},
    {.name = "SystemctlInBin",           .systemdRuns = true,  .systemctl = "/bin/systemctl",       .unit = "/lib/systemd/system"},
    {.name = "TheUnitCopiedToEtc",       .systemdRuns = true,  .systemctl = "/usr/bin/systemctl",   .unit = "/etc/systemd/system"},
    {.name = "TheRestartFails",          .systemdRuns = true,  .systemctl = "/usr/bin/systemctl",   .unit = "/lib/systemd/system", .exitStatus = 5},
    {.name = "NoSystemdRunning",         .systemdRuns = false, .systemctl = "/usr/bin/systemctl",   .unit = "/lib/systemd/system", .called = false},
    {.name = "NoUnit",                   .systemdRuns = true,  .systemctl = "/usr/bin/systemctl",   .unit = nullptr,               .called = false},
    {.name = "SystemctlOnlyElsewhere",   .systemdRuns = true,  .systemctl = "/usr/local/sbin/systemctl", .unit = "/lib/systemd/system", .called = false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Places, HookRestart, ::testing::ValuesIn(kHookRestarts), alarmtest::rowName);

TEST_F(Fleet, RefreshPutsThePackagesFilesIntoEveryAlarm)
{
    add(QStringLiteral("a"));
    add(QStringLiteral("b"));
    // An upgrade's new programs: other bytes than the alarms' copies.
    for (const char *name : {"brimvale", "tessaly", "korvane-alarm-box.so"}) {
        // Appending to the package's file leaves the alarms' copies as they were. The two now
        // differ, and a refresh that did nothing would be noticed.
        QFile f(package(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n# a newer build\n");
    }
    // Two kinds of damage for refresh to mend: b has lost its link, and a has a program with wrong
    // contents and a wrong mode.
    ASSERT_TRUE(QFile::remove(alarm(QStringLiteral("b/Set.ini"))));
    write(alarm(QStringLiteral("a/quorrath")), "broken", 0700);
    const RunResult refreshed = fleet({QStringLiteral("refresh")});
    ASSERT_EQ(refreshed.exitCode, 0) << refreshed.errText().toStdString();
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
        // Goes through all the files, the ones that were not changed included, so a refresh that
        // spoiled one of those would fail as well.
        for (const char *file : kFolderFiles) {
            const QString copy = alarm(name + QLatin1Char('/')) + QLatin1String(file);
            EXPECT_EQ(readAll(copy), readAll(package(QLatin1String(file)))) << name.toStdString() << " " << file;
            EXPECT_EQ(entryOf(copy).mode, entryOf(package(QLatin1String(file))).mode) << file;
        }
    }
    // The link that was removed is back and leads to b's own settings, not to those of a or of the
    // package.
    EXPECT_EQ(QFile::symLinkTarget(alarm(QStringLiteral("b/Set.ini"))), data(QStringLiteral("b/Set.ini")));
    // The settings are the operators': never touched.
    EXPECT_EQ(readAll(data(QStringLiteral("a/Set.ini"))), kTemplate);
}

// The commands on the PATH are links to the package's folder: the programs
// find their folder through the link, as "the folder of the program file".
TEST_F(Fleet, ProgramsStartedThroughALinkOnThePathUseThePackagesFolder)
{
    alarmtest::PseudoTerminal line;
    const QByteArray device = QFile::encodeName(line.slavePath());
    ASSERT_EQ(::chown(device.constData(), 0, static_cast<gid_t>(alarmtest::gidOf(QStringLiteral("dialout")))), 0);
    ASSERT_EQ(::chmod(device.constData(), 0660), 0);
    // The package folder has no COM1 of its own after SetUp, so the test wires one for the default
    // alarm.
    ASSERT_TRUE(QFile::link(line.slavePath(), package(QStringLiteral("COM1"))));
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("usr/bin")));
    // The links are relative. From usr/bin below the root, "../../opt/korvane-alarm/" leads back
    // to the package folder of the same root.
    for (const char *name : {"brimvale", "quorrath", "alarm-port"})
        ASSERT_TRUE(QFile::link(QStringLiteral("../../opt/korvane-alarm/") + QLatin1String(name),
                                path("/usr/bin/") + QLatin1String(name)));
    RunOptions options;
    options.user = alarmtest::kOperator1;
    // The root's usr/bin comes first, so the shell finds these links before any installed programs
    // of the same names; the real folders follow.
    options.env[QStringLiteral("PATH")] = path("/usr/bin") + QStringLiteral(":/usr/bin:/bin");
    options.env[QStringLiteral("TMPDIR")] = m_temp.path();
    options.workingDirectory = QStringLiteral("/");
    // With && the stop runs after a start that succeeded, and the exit code of the shell covers
    // both.
    options.arguments = {QStringLiteral("-c"), QStringLiteral("brimvale && quorrath")};
    const RunResult run = alarmtest::runProgram(QStringLiteral("/bin/sh"), options);
    EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
    // Two frames of nine bytes in order: light and sound 1 from the template's settings, then
    // everything off.
    EXPECT_EQ(line.readAtLeast(18), alarmtest::frames::bytes(alarmtest::frames::kLightSound1) +
                                        alarmtest::frames::bytes(alarmtest::frames::kAllOff));

    options.arguments = {QStringLiteral("-c"), QStringLiteral("alarm-port list")};
    const RunResult listed = alarmtest::runProgram(QStringLiteral("/bin/sh"), options);
    EXPECT_EQ(listed.exitCode, 0) << listed.errText().toStdString();
    // alarm-port has to name the package folder and not usr/bin, where the link it was started
    // through is.
    EXPECT_TRUE(listed.out.contains(("program folder: " + path("/opt/korvane-alarm") + "\n").toUtf8()))
        << listed.out.toStdString();
}

// ---- The state at a glance ----

// The real rsyslogd with a configuration of the test's: its own socket
// (imuxsock) and its own file (omfile), in the given file format.
class Rsyslog
{
public:
    // Writes the configuration, starts the daemon and waits for its socket. Each early return
    // leaves m_pid at -1, so running() is false and the test is skipped instead of failing.
    explicit Rsyslog(const char *format)
    {
        if (!m_dir.isValid())
            return;
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        // The daemon is commonly in a sbin folder, which need not be on the PATH, so those two
        // folders are searched by name.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("rsyslogd"),
                                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (daemon.isEmpty())
            return;
        QFile conf(m_dir.filePath(QStringLiteral("rsyslog.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return;
        // SysSock.Use="off" leaves the system's own log socket alone, so the daemon takes in just
        // what is sent to the test's socket. The last value names the template that shapes the
        // lines of the file.
        conf.write(QStringLiteral("global(workDirectory=\"%1\")\n"
                                  "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                                  "input(type=\"imuxsock\" Socket=\"%2\")\n"
                                  "*.* action(type=\"omfile\" file=\"%3\" template=\"%4\")\n")
                       .arg(m_dir.path(), socket(), file(), QLatin1String(format))
                       .toUtf8());
        // The daemon reads the file after the fork, so it has to be written out by then.
        conf.close();
        m_pid = ::fork();
        // In the child. With -n the daemon stays in the foreground, so the pid from fork is the
        // daemon's and the destructor can stop it and wait for it. With -i its pid file goes to
        // the test's folder and not to the system's place. If exec fails, _exit ends the child
        // without running the test program's exit handlers, and the socket does not appear.
        if (m_pid == 0) {
            const QByteArray program = QFile::encodeName(daemon);
            const QByteArray config = QFile::encodeName(conf.fileName());
            const QByteArray pidFile = QFile::encodeName(m_dir.filePath(QStringLiteral("pid")));
            ::execl(program.constData(), "rsyslogd", "-n", "-f", config.constData(), "-i", pidFile.constData(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Ready once its socket is there.
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Gives up after ten seconds; running() then tells whether the socket came. The mode 0666
        // set afterwards lets the operators and the guest send their records as well.
        while (std::chrono::steady_clock::now() < until && !QFileInfo::exists(socket()))
            std::this_thread::sleep_for(20ms);
        ::chmod(QFile::encodeName(socket()).constData(), 0666);
    }
    ~Rsyslog()
    {
        // The check matters: kill() with -1 would signal all the processes that root may reach.
        // Waiting for the end also keeps the daemon from writing into m_dir, which is removed
        // after this body.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would stop the same daemon a second time.
    Rsyslog(const Rsyslog &) = delete;
    Rsyslog &operator=(const Rsyslog &) = delete;

    // The socket is what counts: m_pid is set as soon as the fork succeeds, even when the daemon
    // could not be started.
    bool running() const { return m_pid > 0 && QFileInfo::exists(socket()); }
    QString socket() const { return m_dir.filePath(QStringLiteral("log")); }
    QString file() const { return m_dir.filePath(QStringLiteral("syslog")); }
    // To be passed to runAs() or fleet(), so that the records of these runs go to this daemon and
    // not to the system's log.
    std::map<QString, QString> env() const { return {{QStringLiteral("ALARM_LOG_SOCKET"), socket()}}; }

    // Waits until the file holds `count` lines.
    bool hasLines(int count) const
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            // Counting newlines leaves out a last line that is still being written.
            if (readAll(file()).count('\n') >= count)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    QTemporaryDir m_dir;
    // Stays -1 until a daemon is forked, which both running() and the destructor rely on.
    pid_t m_pid = -1;
};

// Finds an alarm by its name in the JSON of status. For a name that is missing the object is
// empty; its values are then undefined, not null, so even the check for a null record fails.
QJsonObject alarmIn(const QJsonDocument &status, const QString &name)
{
    for (const QJsonValue &alarm : status.object().value(QStringLiteral("alarms")).toArray())
        if (alarm.toObject().value(QStringLiteral("name")).toString() == name)
            return alarm.toObject();
    return {};
}

// A name for the row and the rsyslog template that writes the file. The two templates differ in
// how they write the time, so status has to read both forms.
struct LogFormat
{
    const char *name;
    const char *rsyslogTemplate;
};

class StateAtAGlance : public Fleet, public ::testing::WithParamInterface<LogFormat>
{
};

// Four alarms, each with a history of its own, and one status call that must tell them apart. The
// runs write their records through the daemon, so their real wording is tested together with the
// reading of it.
TEST_P(StateAtAGlance, FromTheRealLogDaemon)
{
    Rsyslog log(GetParam().rsyslogTemplate);
    if (!log.running())
        GTEST_SKIP() << "needs rsyslogd (Debian's rsyslog)";
    alarmtest::PseudoTerminal line1;
    alarmtest::PseudoTerminal line2;
    add(QStringLiteral("line-1"));
    add(QStringLiteral("line-2"));
    add(QStringLiteral("line-3"));
    // This alarm is never run, so the log holds nothing about it.
    add(QStringLiteral("quiet"));
    for (auto [name, line] :
         {std::pair{QStringLiteral("line-1"), &line1}, std::pair{QStringLiteral("line-2"), &line2}}) {
        const QByteArray device = QFile::encodeName(line->slavePath());
        ASSERT_EQ(::chown(device.constData(), 0, static_cast<gid_t>(alarmtest::gidOf(QStringLiteral("dialout")))), 0);
        ASSERT_EQ(::chmod(device.constData(), 0660), 0);
        ASSERT_TRUE(QFile::link(line->slavePath(), alarm(name + QStringLiteral("/COM1"))));
    }
    // A symbolic link may point to a device that does not exist; the start in line-3 then has no
    // port to open.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB-gone"), alarm(QStringLiteral("line-3/COM1"))));

    // line-1: on, then a stop that fails before its frame leaves it on.
    EXPECT_EQ(runAs(alarm(QStringLiteral("line-1/brimvale")), alarmtest::kOperator1, log.env()).exitCode, 0);
    // The device is open to root and dialout, and the guest cannot open it. The stop fails with
    // nothing sent, so the light and the sound of the start stay on.
    EXPECT_EQ(runAs(alarm(QStringLiteral("line-1/quorrath")), alarmtest::kGuest, log.env()).exitCode, 4);
    // line-2: on, then off by another operator, then its settings saved.
    EXPECT_EQ(runAs(alarm(QStringLiteral("line-2/brimvale")), alarmtest::kOperator1, log.env()).exitCode, 0);
    EXPECT_EQ(runAs(alarm(QStringLiteral("line-2/quorrath")), alarmtest::kOperator2, log.env()).exitCode, 0);
    EXPECT_EQ(fleet({QStringLiteral("set"), QStringLiteral("line-2"), QStringLiteral("Bps"), QStringLiteral("19200")},
                    alarmtest::kOperator2, log.env())
                  .exitCode,
              0);
    // line-3: a run that never reached a line.
    EXPECT_EQ(runAs(alarm(QStringLiteral("line-3/brimvale")), alarmtest::kOperator1, log.env()).exitCode, 4);
    // Six records are due: two from line-1, three from line-2 with the saved settings, and one
    // from line-3. The daemon writes the file in its own time, so asking for the status earlier
    // could miss the last ones.
    ASSERT_TRUE(log.hasLines(6)) << readAll(log.file()).toStdString();

    const RunResult shown = fleet(
        {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--log"), log.file()}, alarmtest::kGuest);
    ASSERT_EQ(shown.exitCode, 0) << shown.errText().toStdString();
    const QJsonDocument status = QJsonDocument::fromJson(shown.out);
    ASSERT_TRUE(status.isObject()) << shown.out.toStdString();
    EXPECT_EQ(status.object().value(QStringLiteral("log")).toString(), QStringLiteral("file"));

    const QJsonObject one = alarmIn(status, QStringLiteral("line-1"));
    EXPECT_EQ(one.value(QStringLiteral("port")).toString(), QStringLiteral("COM1"));
    EXPECT_EQ(one.value(QStringLiteral("leads_to")).toString(), line1.slavePath());
    // The state and the last record are separate answers: the start decides the state, while the
    // last record below is the guest's failed stop.
    EXPECT_EQ(one.value(QStringLiteral("state")).toString(), QStringLiteral("on"));
    EXPECT_EQ(one.value(QStringLiteral("mode")).toInt(), 1);
    EXPECT_EQ(one.value(QStringLiteral("light")).toBool(), true);
    EXPECT_EQ(one.value(QStringLiteral("sound")).toInt(), 1);
    const QJsonObject oneLast = one.value(QStringLiteral("last")).toObject();
    EXPECT_EQ(oneLast.value(QStringLiteral("action")).toString(), QStringLiteral("stop"));
    EXPECT_EQ(oneLast.value(QStringLiteral("user")).toString(), alarmtest::kGuest);
    EXPECT_EQ(oneLast.value(QStringLiteral("uid")).toInt(), alarmtest::uidOf(alarmtest::kGuest));
    EXPECT_EQ(oneLast.value(QStringLiteral("result")).toString(), QStringLiteral("failure"));
    EXPECT_EQ(oneLast.value(QStringLiteral("failure")).toInt(), 8012);
    // The time differs from run to run and is written differently in the two formats, so it just
    // has to be there.
    EXPECT_FALSE(oneLast.value(QStringLiteral("time")).toString().isEmpty());

    const QJsonObject two = alarmIn(status, QStringLiteral("line-2"));
    EXPECT_EQ(two.value(QStringLiteral("state")).toString(), QStringLiteral("off"));
    EXPECT_EQ(two.value(QStringLiteral("mode")).toInt(), 0);
    const QJsonObject twoLast = two.value(QStringLiteral("last")).toObject();
    // Saving settings sends nothing to the line, so the save is the last record while the state
    // remains the off of the stop before it.
    EXPECT_EQ(twoLast.value(QStringLiteral("action")).toString(), QStringLiteral("save"));
    EXPECT_EQ(twoLast.value(QStringLiteral("result")).toString(), QStringLiteral("saved"));
    EXPECT_EQ(twoLast.value(QStringLiteral("user")).toString(), alarmtest::kOperator2);

    const QJsonObject three = alarmIn(status, QStringLiteral("line-3"));
    // The target of the link is shown although there is no such device, which tells a person what
    // to look for.
    EXPECT_EQ(three.value(QStringLiteral("leads_to")).toString(), QStringLiteral("/dev/ttyUSB-gone"));
    // The failed start sent no frame and no earlier record settles the state, so it is neither on
    // nor off.
    EXPECT_EQ(three.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
    EXPECT_EQ(three.value(QStringLiteral("last")).toObject().value(QStringLiteral("failure")).toInt(), 8002);

    const QJsonObject quiet = alarmIn(status, QStringLiteral("quiet"));
    EXPECT_EQ(quiet.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
    // Null, not an empty object, is how the JSON says that an alarm has no record.
    EXPECT_TRUE(quiet.value(QStringLiteral("last")).isNull());
    EXPECT_EQ(quiet.value(QStringLiteral("why")).toString(), QStringLiteral("no record"));

    // The same for a person, one alarm.
    const RunResult text =
        fleet({QStringLiteral("status"), QStringLiteral("line-1"), QStringLiteral("--log"), log.file()},
              alarmtest::kOperator1);
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains("状态 / state: 开 / on (light on, sound 1)")) << text.out.toStdString();
    // Naming one alarm keeps the others out of the answer.
    EXPECT_FALSE(text.out.contains("line-2")) << text.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Formats, StateAtAGlance,
                         ::testing::Values(LogFormat{"Rfc3339", "RSYSLOG_FileFormat"},
                                           LogFormat{"Traditional", "RSYSLOG_TraditionalFileFormat"}),
                         alarmtest::rowName);

// A failure after the write: the device may have the frame or not.
TEST_F(Fleet, AFailureAfterTheWriteLeavesTheStateUnknown)
{
    add(QStringLiteral("far"));
    // The path with its links resolved goes into the records below, so that they name the folder
    // in the form the test expects the tool to match.
    const QString folder = QFileInfo(alarm(QStringLiteral("far"))).canonicalFilePath();
    const QString file = m_temp.path() + QStringLiteral("/syslog");
    // Written by hand, because a write that breaks off midway is hard to bring about. The start at
    // 00:10 would mean on, and the stop at 00:12 fails while writing, so the result is open. The
    // record of 00:13 belongs to the folder "other" inside this one; a match by the beginning of
    // the path alone would take it and answer off. The kernel line must be passed over.
    write(file,
          QStringLiteral("Dec 31 00:10:00 host brimvale[10]: start by korvane-op1 (uid 1001) in %1: COM1 -> "
                         "tcp://127.0.0.1:9 (9600,n,8,1): sent light on, no sound (mode 2)\n"
                         "Dec 31 00:11:00 host kernel: something else\n"
                         "Dec 31 00:12:00 host quorrath[11]: stop by korvane-op2 (uid 1002) in %1: COM1 -> "
                         "tcp://127.0.0.1:9 (9600,n,8,1): failure 57 at writing the frame: Broken pipe\n"
                         "Dec 31 00:13:00 host quorrath[12]: stop by korvane-op2 (uid 1002) in %1/other: COM1 -> "
                         "tcp://127.0.0.1:9 (9600,n,8,1): sent light off, no sound (mode 0)\n")
              .arg(folder)
              .toUtf8(),
          0644);
    const RunResult shown = fleet(
        {QStringLiteral("status"), QStringLiteral("far"), QStringLiteral("--json"), QStringLiteral("--log"), file});
    ASSERT_EQ(shown.exitCode, 0) << shown.errText().toStdString();
    const QJsonObject far = alarmIn(QJsonDocument::fromJson(shown.out), QStringLiteral("far"));
    EXPECT_EQ(far.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
    EXPECT_EQ(far.value(QStringLiteral("why")).toString(),
              QStringLiteral("the last run failed after the frame may have left"));
    // The record of 00:12 is the last one of this alarm, neither the later one of the other folder
    // nor the start.
    EXPECT_EQ(far.value(QStringLiteral("last")).toObject().value(QStringLiteral("time")).toString(),
              QStringLiteral("Dec 31 00:12:00"));
}

// Without a log to read, the status says so and knows no state.
TEST_F(Fleet, WithoutALogTheStateIsUnknownAndSaidSo)
{
    // The file does not exist. The answer is still printed, with an unknown state, and the exit
    // code 4 and the message on the error output give the reason.
    const RunResult shown = fleet({QStringLiteral("status"), QStringLiteral("--log"), m_temp.path() + "/none"});
    EXPECT_EQ(shown.exitCode, 4);
    EXPECT_TRUE(shown.out.contains("未知 / unknown")) << shown.out.toStdString();
    EXPECT_TRUE(shown.errText().contains(QStringLiteral("cannot read"))) << shown.errText().toStdString();
}

} // namespace

namespace {

// The guides' table of the six frames is the device's: each row's mode,
// Light, Sound and nine bytes, in both languages.
TEST(FleetGuides, GiveTheSixFramesAsTheDeviceTakesThem)
{
    // The index is the mode, and the three arrays have to stay in step: mode 3, for example, is
    // light 0, sound 1 and the frame kSound1Only.
    const char *const frames[] = {alarmtest::frames::kAllOff,      alarmtest::frames::kLightSound1,
                                  alarmtest::frames::kLightOnly,   alarmtest::frames::kSound1Only,
                                  alarmtest::frames::kLightSound2, alarmtest::frames::kSound2Only};
    const int light[] = {0, 1, 1, 0, 1, 0};
    const int sound[] = {0, 1, 0, 1, 2, 2};
    for (const char *guide : {"GUIDE.en.txt", "GUIDE.zh_CN.txt"}) {
        const QString text =
            QString::fromUtf8(readAll(QStringLiteral(ALARM_SOURCE_DIR "/packaging/") + QLatin1String(guide)));
        for (int mode = 0; mode < 6; ++mode) {
            QString bytes;
            // Writes the frame as the guides do, in upper-case hex pairs with a blank between
            // them.
            for (const char c : alarmtest::frames::bytes(frames[mode]).toHex(' ').toUpper())
                bytes += QLatin1Char(c);
            // Matches one whole row: mode, light and sound in columns set apart by blanks, then
            // some words, then the bytes up to the end of the line. The words differ between the
            // languages and are left open. The bytes go in last and escaped, so they are taken
            // literally.
            const QRegularExpression row(QStringLiteral("\n +%1 +%2 +%3 +\\S[^\n]* %4\n")
                                             .arg(mode)
                                             .arg(light[mode])
                                             .arg(sound[mode])
                                             .arg(QRegularExpression::escape(bytes)));
            EXPECT_TRUE(row.match(text).hasMatch()) << guide << " mode " << mode << ": " << bytes.toStdString();
        }
        // Headless sites are sent to alarm-fleet set, and warned off the link.
        EXPECT_TRUE(text.contains(QStringLiteral("alarm-fleet set line-2 Com COM2"))) << guide;
        // sed -i writes a new file and puts it in place of the name it was given, so used on
        // Set.ini in an alarm's folder it would replace the link with a plain file.
        EXPECT_TRUE(text.contains(QStringLiteral("sed -i"))) << guide;
    }
}

} // namespace
