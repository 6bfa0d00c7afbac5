// The package's layout shared by several operators, as real users: every
// member of dialout saves after any other and after root, the file keeps its
// bits and group, a member who attacks the others (links, a folder, a FIFO)
// gets nothing followed and nobody blocked, the program folder is closed to
// the group, and saves stay whole under kill -9, injected faults and a second
// saver at the same time, while Brimvale reads one version of Set.ini.
#include "common/alarm_link.h"
#include "common/exit_status.h"
#include "common/pub_ini.h"
#include "platform/files/native_path.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"
#include "platform/failure/failure.h"
#include "platform/files/settings_save.h"
#include "platform/files/text_file.h"
#include "platform/qt/toolkit.h"

#include "support/expected_boxes.h"
#include "support/holder_process.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/test_services.h"
#include "support/shared_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;

using namespace alarmtest;
using namespace std::chrono_literals;

// A Set.ini that is no regular file is refused with the untrapped 75.
const QString kNoRegularFile = QString::fromStdU16String(boxes::untrappedStart(boxes::kPathFileAccessError.number));

// Two versions a save may leave, both unlike the standard file it starts from.
const QStringList kVersionA{QStringLiteral("COM3"), QStringLiteral("19200"), QStringLiteral("2"), QStringLiteral("0")};
// The four texts are port, Bps, Sound and Light, in the order in which standardSetIni and the
// driver's arguments take them; here Sound is 0 and Light is 1. All four differ from kVersionA's,
// so a file that mixed keys of the two saves would equal neither.
const QStringList kVersionB{QStringLiteral("COM4"), QStringLiteral("4800"), QStringLiteral("0"), QStringLiteral("1")};

// Gives the bytes the whole file must hold after a save of these four values, so the tests compare
// complete files and not single keys. The list is indexed without a check and must have four
// entries; a text that is no number would become 0 through toInt without any notice.
QByteArray contentOf(const QStringList &v)
{
    return standardSetIni(v[0], v[1].toInt(), v[2].toInt(), v[3].toInt());
}

// Looks only for a save's own temporary files, by the start of their name. System.tmp and
// Set.ini.lock do not count, since both stay in the folder after a save that went through.
bool leftovers(const SharedLayout &layout)
{
    for (const QString &name : layout.dataEntries()) {
        if (name.startsWith(QLatin1String(".korvane-save-")))
            return true;
    }
    return false;
}

// The failure number a failed save printed first on its standard error.
int numberOf(const RunResult &r)
{
    // Takes the text before the first space: an output that starts with "75 " gives 75. An empty
    // output, or one that starts with a word, gives 0, so a failure without a number does not
    // match an expected one.
    return r.errText().section(QLatin1Char(' '), 0, 0).toInt();
}

// Gives each test a fresh layout, so that what one test plants, locks or leaves behind cannot
// reach the next. The tests change owners and act as several users, which is why the fixture needs
// root.
class SharedFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the layout exists, and the framework then leaves the
        // test's body out. That is what lets layout() dereference the pointer without a check.
        if (!operatorsAvailable())
            GTEST_SKIP() << "needs root and the operators (fixture operators)";
        m_layout = std::make_unique<SharedLayout>();
        m_dialout = gidOf(QStringLiteral("dialout"));
    }

    const SharedLayout &layout() const { return *m_layout; }

    std::unique_ptr<SharedLayout> m_layout;
    // Set in SetUp together with the layout. The -1 must not reach chown, which takes it as "leave
    // the group as it is" and would report success.
    int m_dialout = -1;
};

// ---- Every member saves after any other and after root ----

struct ModeCase
{
    const char *name;
    unsigned mode;
    // Speaks of dialout's members only. Root is expected to save in all the modes listed, since
    // each of them still has the owner's write bit.
    bool membersMaySave;
};

class SavesInAnyOrder : public SharedFolder, public ::testing::WithParamInterface<ModeCase>
{
};

// Seven saves go through the link in the program folder. Their order lets each operator save right
// after root and right after the other operator, and root save again after an operator, so a file
// left by one user with the wrong bits or group would stop the next.
TEST_P(SavesInAnyOrder, EachSaverReplacesTheFileAndTheBitsAndGroupStay)
{
    const ModeCase &c = GetParam();
    const QString setIni = layout().data(QStringLiteral("Set.ini"));
    ASSERT_EQ(::chmod(QFile::encodeName(setIni).constData(), c.mode), 0);
    // Holds what Set.ini must contain at this point. Only a save that went through moves it on, so
    // the comparison at the end of each pass serves refused saves too.
    QByteArray current = layout().readData(QStringLiteral("Set.ini"));

    const QStringList savers{QString(), kOperator1, kOperator2, kOperator1, QString(), kOperator2, kOperator1};
    for (int i = 0; i < savers.size(); ++i) {
        const QString &user = savers[i];
        // For i = 3 this gives COM4, 19200, Sound 0 and Light 1. The port rises with each pass, so
        // no two passes ask for the same content and a save that changed nothing while reporting
        // success would be noticed.
        const QStringList values{QStringLiteral("COM%1").arg(i + 1),
                                 i % 2 ? QStringLiteral("19200") : QStringLiteral("2400"), QString::number(i % 3),
                                 QString::number(i % 2)};
        const RunResult r = saveAs(user, layout().setIniLink(), values);
        const std::string who = user.isEmpty() ? "root" : user.toStdString();
        ASSERT_TRUE(r.exited) << who;
        if (user.isEmpty() || c.membersMaySave) {
            EXPECT_EQ(r.exitCode, 0) << who << ": " << r.errText().toStdString();
            current = contentOf(values);
            // A finished save leaves its copy in place, with the same bytes as Set.ini.
            EXPECT_EQ(layout().readData(QStringLiteral("System.tmp")), current) << who;
        } else {
            EXPECT_EQ(r.exitCode, 3) << who;
            EXPECT_EQ(numberOf(r), platform::failure_number::PermissionDenied) << r.errText().toStdString();
        }
        EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), current) << who;
        const FileState st = stateOf(setIni);
        EXPECT_TRUE(st.isRegular) << who;
        // A save replaces the file by a rename, so what lies there afterwards is a new file. Its
        // bits and group stay the same only if the save carries them over; otherwise they would
        // depend on who saved and with what umask.
        EXPECT_EQ(st.mode, c.mode) << who;
        EXPECT_EQ(st.gid, m_dialout) << who;
        EXPECT_FALSE(leftovers(layout())) << who;
        // The link in the program folder stays root's and in place.
        EXPECT_TRUE(stateOf(layout().setIniLink()).isLink);
    }
}

// In the 0640 row root's two saves go through while the five by operators are refused, so the same
// run also shows that a refusal in between does not disturb root's next save.
INSTANTIATE_TEST_SUITE_P(Modes, SavesInAnyOrder,
                         ::testing::Values(ModeCase{.name = "GroupWritable0664", .mode = 0664, .membersMaySave = true},
                                           ModeCase{.name = "GroupOnly0660", .mode = 0660, .membersMaySave = true},
                                           ModeCase{.name = "GroupReads0640", .mode = 0640, .membersMaySave = false}),
                         alarmtest::rowName);

// Root is not bound by permission bits, so a plain write or rename as root would succeed here. The
// refusal has to come from the save looking at the bits itself: with 0444 nobody has a write bit,
// and root gets the same number as a member.
TEST_F(SharedFolder, ASetIniNobodyMayWriteIsNeverRewrittenNotEvenByRoot)
{
    const QString setIni = layout().data(QStringLiteral("Set.ini"));
    ASSERT_EQ(::chmod(QFile::encodeName(setIni).constData(), 0444), 0);
    const QByteArray old = layout().readData(QStringLiteral("Set.ini"));
    for (const QString &user : {QString(), kOperator1}) {
        const RunResult r = saveAs(user, layout().setIniLink(), kVersionA);
        EXPECT_EQ(r.exitCode, 3) << r.errText().toStdString();
        EXPECT_EQ(numberOf(r), platform::failure_number::PermissionDenied) << r.errText().toStdString();
    }
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), old);
    EXPECT_EQ(stateOf(setIni).mode, 0444u);
    // Neither System.tmp nor Set.ini.lock has appeared: the refusal comes before the save creates
    // anything in the folder.
    EXPECT_EQ(layout().dataEntries(), QStringList{QStringLiteral("Set.ini")});
}

// An administrator keeps Set.ini in a folder of its own, behind a link of
// root's in the data folder: saves go through both links, and System.tmp
// lies beside the real file.
TEST_F(SharedFolder, RootsLinksAreFollowedAndSystemTmpLiesBesideTheRealFile)
{
    const QString elsewhere = QDir(layout().base()).filePath(QStringLiteral("etc"));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    // The save creates its files and renames them in the folder of the real file, so the group
    // needs write permission on this one. The owner and group are set first and the bits after
    // them, since mkdir's own bits depend on the umask.
    ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 0, m_dialout), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 02775), 0);
    const QString real = QDir(elsewhere).filePath(QStringLiteral("Set.ini"));
    ASSERT_EQ(::rename(QFile::encodeName(layout().data(QStringLiteral("Set.ini"))).constData(),
                       QFile::encodeName(real).constData()),
              0);
    // A relative target is resolved from the folder that holds the link, so this leads from the
    // data folder up to the base folder and down into "etc". The real file had to be moved away
    // first, as symlink fails on a name that is taken.
    ASSERT_EQ(::symlink("../etc/Set.ini", QFile::encodeName(layout().data(QStringLiteral("Set.ini"))).constData()), 0);

    for (const QString &user : {kOperator1, kOperator2}) {
        // The two operators save different versions, so finding kVersionB at the end proves that
        // the second one could replace the file the first one had left.
        const RunResult r = saveAs(user, layout().setIniLink(), user == kOperator1 ? kVersionA : kVersionB);
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    }
    QFile file(real);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), contentOf(kVersionB));
    // A rename aimed at the link's own name would have put a regular file in its place and cut the
    // data folder off from the real file.
    EXPECT_TRUE(stateOf(layout().data(QStringLiteral("Set.ini"))).isLink);
    EXPECT_FALSE(stateOf(layout().data(QStringLiteral("System.tmp"))).exists);
    EXPECT_TRUE(stateOf(QDir(elsewhere).filePath(QStringLiteral("System.tmp"))).isRegular);
    EXPECT_EQ(stateOf(real).mode, 0664u);
}

// The guest may read Set.ini but is no member of dialout. The save must end with a number like any
// other failure and leave the content alone.
TEST_F(SharedFolder, AUserOutsideTheGroupCannotSave)
{
    const QByteArray old = layout().readData(QStringLiteral("Set.ini"));
    const RunResult r = saveAs(kGuest, layout().setIniLink(), kVersionA);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(numberOf(r), platform::failure_number::PermissionDenied) << r.errText().toStdString();
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), old);
}

// ---- The hostile member ----

struct PlantCase
{
    const char *name;
    // Run by the attacker; $D is the data folder, $B the base folder, which
    // holds "victim" (op1's) and "rootfile" (root's).
    const char *plant;
    // 0: the save goes through; otherwise the failure number it must give.
    int number;
    // A name in $B that must not come to exist.
    const char *mustNotAppear;
};

class HostileMember : public SharedFolder, public ::testing::WithParamInterface<PlantCase>
{
};

// Plants one obstacle as a member, then saves as another member and as root. Both saves must end
// the same way: either Set.ini and System.tmp hold the complete new version, or the expected
// number is reported and Set.ini reads as it did after the plant. The files outside the data
// folder must come out unchanged in both cases.
TEST_P(HostileMember, NothingPlantedIsFollowedAndTheSaveIsWholeOrReported)
{
    const PlantCase &c = GetParam();
    const QByteArray victimText = "export SAFE=1\n";
    const QString victim = QDir(layout().base()).filePath(QStringLiteral("victim"));
    const QString rootFile = QDir(layout().base()).filePath(QStringLiteral("rootfile"));
    for (const QString &path : {victim, rootFile}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(victimText) == victimText.size());
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    }
    // The first saver owns this file and could therefore write it. If the save followed a link to
    // it, no permission check of the system would step in, so only the save's own handling of
    // links protects the content.
    ASSERT_EQ(::chown(QFile::encodeName(victim).constData(), uidOf(kOperator1), gidOf(kOperator1)), 0);

    // The three texts are put in by a single arg call, so a percent sign inside the plant would
    // not be taken for another place to fill. The paths stand in single quotes and must not
    // contain one themselves.
    const QString script =
        QStringLiteral("D='%1'; B='%2'; %3").arg(layout().dataFolder(), layout().base(), QString::fromLatin1(c.plant));
    const RunResult planted = shellAs(kAttacker, script);
    ASSERT_EQ(planted.exitCode, 0) << "the attacker's plant failed: " << planted.errText().toStdString();
    // Read after the plant and not before it, because some plants put a link at Set.ini. This is
    // what a refused save has to leave readable there.
    const QByteArray before = layout().readData(QStringLiteral("Set.ini"));

    // The careful member saves, then root does.
    for (const QString &user : {kOperator1, QString()}) {
        // Root goes second for two reasons: its privileges reach files that are closed to the
        // operator, and where the first save went through, it meets the files the operator has
        // just left.
        const std::string who = user.isEmpty() ? "root" : user.toStdString();
        const RunResult r = saveAs(user, layout().setIniLink(), kVersionA);
        ASSERT_TRUE(r.exited) << who;
        if (c.number == 0) {
            EXPECT_EQ(r.exitCode, 0) << who << ": " << r.errText().toStdString();
            EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), contentOf(kVersionA)) << who;
            // A link planted at this name must have been replaced by a regular file. Writing
            // through it would also leave the right bytes to read, so the content alone would not
            // tell the two apart.
            EXPECT_TRUE(stateOf(layout().data(QStringLiteral("System.tmp"))).isRegular) << who;
            EXPECT_EQ(layout().readData(QStringLiteral("System.tmp")), contentOf(kVersionA)) << who;
        } else {
            EXPECT_EQ(r.exitCode, 3) << who;
            EXPECT_EQ(numberOf(r), c.number) << who << ": " << r.errText().toStdString();
            EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), before) << who;
        }
        EXPECT_FALSE(leftovers(layout())) << who;
    }

    // What the links named is untouched: content, bits and owner.
    for (const QString &path : {victim, rootFile}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), victimText) << path.toStdString();
        EXPECT_EQ(stateOf(path).mode, 0644u) << path.toStdString();
    }
    EXPECT_EQ(stateOf(rootFile).uid, 0);
    EXPECT_EQ(stateOf(rootFile).gid, 0);
    // Serves the dangling links: opening one with permission to create would bring its target into
    // being, which the checks of the existing files cannot show.
    if (c.mustNotAppear) {
        EXPECT_FALSE(stateOf(QDir(layout().base()).filePath(QLatin1String(c.mustNotAppear))).exists);
    }
}

// The expected number follows from how the save uses each name. A rename onto System.tmp replaces
// a link there without following it, so those saves go through, but it cannot replace a folder,
// hence PathFileAccessError. A member's link at Set.ini or at the lock is refused with
// PermissionDenied, whether its target exists or not.
INSTANTIATE_TEST_SUITE_P(
    Plants, HostileMember,
    ::testing::Values(PlantCase{.name = "SystemTmpLinkedToAnotherMembersFile",
                                .plant = "ln -s \"$B/victim\" \"$D/System.tmp\"",
                                .number = 0,
                                .mustNotAppear = nullptr},
                      PlantCase{.name = "DanglingSystemTmp",
                                .plant = "ln -s \"$B/planted\" \"$D/System.tmp\"",
                                .number = 0,
                                .mustNotAppear = "planted"},
                      PlantCase{.name = "SetIniLinkedToARootFile",
                                .plant = "rm \"$D/Set.ini\" && ln -s \"$B/rootfile\" \"$D/Set.ini\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = nullptr},
                      PlantCase{
                          .name = "SetIniLinkedToALinkToARootFile",
                          .plant = "ln -s \"$B/rootfile\" \"$D/hop\" && rm \"$D/Set.ini\" && ln -s hop \"$D/Set.ini\"",
                          .number = platform::failure_number::PermissionDenied,
                          .mustNotAppear = nullptr},
                      PlantCase{.name = "DanglingSetIni",
                                .plant = "rm \"$D/Set.ini\" && ln -s \"$B/planted\" \"$D/Set.ini\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = "planted"},
                      PlantCase{.name = "FolderAtSystemTmp",
                                .plant = "mkdir \"$D/System.tmp\"",
                                .number = platform::failure_number::PathFileAccessError,
                                .mustNotAppear = nullptr},
                      // The saves' lock: one that the member could let a user
                      // outside the group hold is refused, by root too.
                      PlantCase{.name = "SaveLockLinkedToARootFile",
                                .plant = "ln -s \"$B/rootfile\" \"$D/Set.ini.lock\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = nullptr},
                      PlantCase{.name = "DanglingSaveLock",
                                .plant = "ln -s \"$B/planted\" \"$D/Set.ini.lock\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = "planted"},
                      PlantCase{.name = "FifoAtTheSaveLock",
                                .plant = "mkfifo -m 0660 \"$D/Set.ini.lock\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = nullptr},
                      PlantCase{.name = "SaveLockOpenToEveryone",
                                .plant = ": > \"$D/Set.ini.lock\" && chmod 0644 \"$D/Set.ini.lock\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = nullptr},
                      PlantCase{.name = "SaveLockOfTheMembersOwnGroup",
                                .plant = ": > \"$D/Set.ini.lock\" && chgrp korvane-op3 \"$D/Set.ini.lock\" &&"
                                         " chmod 0660 \"$D/Set.ini.lock\"",
                                .number = platform::failure_number::PermissionDenied,
                                .mustNotAppear = nullptr},
                      // A member's lock, closed to others: the group's own.
                      PlantCase{.name = "SaveLockOfAMemberClosedToOthers",
                                .plant = ": > \"$D/Set.ini.lock\" && chmod 0660 \"$D/Set.ini.lock\"",
                                .number = 0,
                                .mustNotAppear = nullptr}),
    alarmtest::rowName);

// A member makes Set.ini a settings file that is also a program of the
// member's, set-uid, set-gid, sticky and executable; whoever saves next gets
// a file with the read and write bits only, which runs as nobody's program.
struct SetIdCase
{
    const char *name;
    QString saver; // empty: root
    QString owner; // the new file's owner
};

class SetIdPlant : public SharedFolder, public ::testing::WithParamInterface<SetIdCase>
{
};

// The save takes over the old file's bits, so the set-id and execute bits must be dropped on the
// way. Otherwise the new file could run with the identity of whoever saved it.
TEST_P(SetIdPlant, TheSavedFileKeepsOnlyTheBitsForReadingAndWriting)
{
    const SetIdCase &c = GetParam();
    ASSERT_TRUE(layout().plantSetIdProgram(kAttacker));
    const RunResult r = saveAs(c.saver, layout().setIniLink(), kVersionA);
    ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    layout().expectNoProgramLeft(kAttacker, uidOf(c.owner));
}

// The owners differ because only root can give a file away: a member's save produces a file of
// that member's, while root's save leaves it with the old owner, who is the planter here.
INSTANTIATE_TEST_SUITE_P(Savers, SetIdPlant,
                         ::testing::Values(SetIdCase{.name = "AnotherMember", .saver = kOperator1, .owner = kOperator1},
                                           SetIdCase{.name = "Root", .saver = QString(), .owner = kAttacker}),
                         alarmtest::rowName);

// Opening a FIFO for reading normally waits until somebody opens it for writing, so one planted
// file could hold up all the programs. The bits are 0666 to make sure that the refusal comes from
// the file's type and not from missing permission.
TEST_F(SharedFolder, AFifoAtSetIniIsRefusedAtOnceAndBlocksNobody)
{
    const RunResult planted = shellAs(
        kAttacker, QStringLiteral("rm '%1' && mkfifo -m 0666 '%1'").arg(layout().data(QStringLiteral("Set.ini"))));
    ASSERT_EQ(planted.exitCode, 0) << planted.errText().toStdString();

    RunOptions member;
    member.user = kOperator1;
    // Turns a run that waits on the FIFO into a failure of the exited check, instead of letting
    // the whole test hang.
    member.timeout = 10s;
    for (const char *name : {"brimvale", "quorrath"}) {
        const RunResult r = runProgram(layout().program(QLatin1String(name)), member);
        ASSERT_TRUE(r.exited) << name << " did not end by itself";
        EXPECT_EQ(r.exitCode, common::exit_status::Untrapped) << name << ": " << r.errText().toStdString();
        EXPECT_TRUE(r.errText().contains(kNoRegularFile)) << r.errText().toStdString();
    }
    RunOptions window = member;
    // The window program needs a platform plugin that works without a display; otherwise it could
    // end for that reason and never get as far as Set.ini.
    window.env[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
    window.env[QStringLiteral("XDG_RUNTIME_DIR")] = QString();
    const RunResult tessaly = runProgram(layout().program(QStringLiteral("tessaly")), window);
    ASSERT_TRUE(tessaly.exited) << "tessaly did not end by itself";
    EXPECT_EQ(tessaly.exitCode, common::exit_status::Untrapped) << tessaly.errText().toStdString();
    EXPECT_TRUE(tessaly.errText().contains(kNoRegularFile)) << tessaly.errText().toStdString();

    const RunResult save = saveAs(kOperator1, layout().setIniLink(), kVersionA);
    EXPECT_EQ(save.exitCode, 3);
    EXPECT_EQ(numberOf(save), platform::failure_number::PathFileAccessError) << save.errText().toStdString();
}

// Tries as a member the ways to change what the others run or load. Each must fail by itself, and
// the program's bytes, the folder's names, bits and owner are compared afterwards in case a
// command failed only after a part of its work.
TEST_F(SharedFolder, TheProgramFolderIsClosedToTheGroup)
{
    QFile original(layout().program(QStringLiteral("brimvale")));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray program = original.readAll();
    original.close();
    const QStringList before =
        QDir(layout().programFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const QString p = layout().programFolder();
    // Besides the program itself, the list covers names that Qt looks for beside a program:
    // qt.conf can redirect its paths and "platforms" can hold plugins. The removal with -f counts
    // as a failure only because the link exists; for a missing name rm would return 0.
    for (const QString &attempt :
         {QStringLiteral("mv '%1/brimvale' '%1/brimvale.old'"),
          QStringLiteral("printf '#!/bin/sh\\nid\\n' > '%1/brimvale'"), QStringLiteral("cp /bin/true '%1/qt.conf'"),
          QStringLiteral("mkdir '%1/platforms'"), QStringLiteral("rm -f '%1/Set.ini'"),
          QStringLiteral("ln -sfn /tmp '%1/Set.ini'"), QStringLiteral("chmod 0777 '%1/brimvale'")}) {
        const RunResult r = shellAs(kAttacker, attempt.arg(p));
        EXPECT_NE(r.exitCode, 0) << "the attacker could: " << attempt.arg(p).toStdString();
    }
    // Opened anew by its path, so a program file swapped for another one would be read here and
    // found to differ.
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), program);
    EXPECT_EQ(QDir(p).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_EQ(stateOf(p).mode, 0755u);
    EXPECT_EQ(stateOf(p).uid, 0);
}

// ---- Whole saves: kill -9, injected faults, two savers ----

std::set<QByteArray> versions()
{
    // The standard file belongs to the set because a saver may be stopped, or a reader may look,
    // before the first save has replaced it.
    return {standardSetIni(), contentOf(kVersionA), contentOf(kVersionB)};
}

// The driver saves the two versions in turn until it is stopped. Its arguments are the command,
// the path and then eight values, four for each version, so both lists must be complete or the
// values would shift.
RunOptions alternating(const QString &user, const QString &setIni, const QStringList &first, const QStringList &second)
{
    RunOptions options;
    options.user = user;
    options.arguments = QStringList{QStringLiteral("alternate"), setIni} + first + second;
    return options;
}

// The saver, where the operators can run it.
QString driver()
{
    return programForOperators(QStringLiteral("hardening_driver"));
}

// SIGKILL cannot be caught, so the saver has no chance to tidy up. Whatever instant it hits,
// Set.ini must be one of the three whole versions, a regular file with its bits unchanged. Only
// the temporary file may be left over.
TEST_F(SharedFolder, ASaverKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    constexpr int kKills = 40;
    // The fixed seed repeats the same row of delays from run to run, from 2 to 40 ms with both
    // ends included. The point of the save that each kill hits still depends on the scheduler.
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> delayMs(2, 40);
    int kills = 0;
    int leftBehind = 0;
    const auto all = versions();
    for (int i = 0; i < kKills; ++i) {
        BackgroundRun saver(driver(),
                            alternating(i % 2 ? kOperator1 : kOperator2, layout().setIniLink(), kVersionA, kVersionB));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        saver.terminate(SIGKILL);
        // Waits until the process is gone, so the file is judged in its final state and not while
        // the saver is still working.
        const RunResult r = saver.finish();
        kills += r.signal == SIGKILL ? 1 : 0;
        const QByteArray now = layout().readData(QStringLiteral("Set.ini"));
        ASSERT_TRUE(all.count(now)) << "after kill " << i << ": " << now.toStdString();
        // Counted but not treated as an error: a saver killed between creating its temporary file
        // and renaming it cannot remove it.
        leftBehind += leftovers(layout()) ? 1 : 0;
        EXPECT_TRUE(stateOf(layout().data(QStringLiteral("Set.ini"))).isRegular);
        EXPECT_EQ(stateOf(layout().data(QStringLiteral("Set.ini"))).mode, 0664u);
    }
    // A saver that had ended by itself, for instance on a failed save, would show no SIGKILL here,
    // and its pass would have tested nothing.
    EXPECT_EQ(kills, kKills);
    std::printf("kills: %d, with a temporary file left: %d\n", kills, leftBehind);
    // The next save clears what the killed ones left.
    const RunResult next = saveAs(kOperator2, layout().setIniLink(), kVersionB);
    EXPECT_EQ(next.exitCode, 0) << next.errText().toStdString();
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), contentOf(kVersionB));
    EXPECT_FALSE(leftovers(layout()));
}

struct FaultCase
{
    const char *name;
    // Has the form call:error=CODE:when=N, which makes the Nth such call fail with that code and
    // lets the others through.
    const char *inject; // strace's -e inject=...
    int number;
    bool systemTmpNew;   // System.tmp already holds the new content
    bool setIniMayBeNew; // the fault comes after Set.ini was replaced
};

class InjectedFault : public SharedFolder, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(InjectedFault, IsAReportedFailureAndSetIniStaysWhole)
{
    const FaultCase &c = GetParam();
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QByteArray old = layout().readData(QStringLiteral("Set.ini"));
    RunOptions options;
    // The driver is followed into its threads and children with -f. The trace itself goes to
    // /dev/null, because on standard error it would stand before the failure number that numberOf
    // reads from the first word.
    options.arguments = QStringList{QStringLiteral("-f"),
                                    QStringLiteral("-o"),
                                    QStringLiteral("/dev/null"),
                                    QStringLiteral("-e"),
                                    QStringLiteral("inject=") + QLatin1String(c.inject),
                                    driver(),
                                    QStringLiteral("save-once"),
                                    layout().setIniLink()} +
                        kVersionA;
    const RunResult r = runProgram(strace, options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 3) << "the save was reported as done";
    EXPECT_EQ(numberOf(r), c.number) << r.errText().toStdString();
    const QByteArray now = layout().readData(QStringLiteral("Set.ini"));
    // Once the rename has happened a later fault cannot take it back, so either whole version is
    // accepted there. The save still has to report the failure, since the change may not have
    // reached the disk.
    if (c.setIniMayBeNew)
        EXPECT_TRUE(now == old || now == contentOf(kVersionA)) << now.toStdString();
    else
        EXPECT_EQ(now, old);
    // A fault up to and including the first rename leaves no System.tmp behind, so nothing can be
    // read from it, hence the empty bytes.
    EXPECT_EQ(layout().readData(QStringLiteral("System.tmp")), c.systemTmpNew ? contentOf(kVersionA) : QByteArray());
    EXPECT_FALSE(leftovers(layout()));
    EXPECT_EQ(stateOf(layout().data(QStringLiteral("Set.ini"))).mode, 0664u);
}

// Together the rows show the order of a save's steps. The copy is synced and renamed to
// System.tmp, then the replacement is synced and renamed to Set.ini, and last the folder is
// synced. So the first sync or rename to fail leaves both names as they were, the second leaves
// only System.tmp new, and the folder's sync comes when both are new.
INSTANTIATE_TEST_SUITE_P(Faults, InjectedFault,
                         ::testing::Values(FaultCase{.name = "RenameOfTheCopyNoSpace",
                                                     .inject = "renameat:error=ENOSPC:when=1",
                                                     .number = platform::failure_number::DiskFull,
                                                     .systemTmpNew = false,
                                                     .setIniMayBeNew = false},
                                           FaultCase{.name = "RenameOfSetIniNoSpace",
                                                     .inject = "renameat:error=ENOSPC:when=2",
                                                     .number = platform::failure_number::DiskFull,
                                                     .systemTmpNew = true,
                                                     .setIniMayBeNew = false},
                                           FaultCase{.name = "SyncOfTheCopyIoError",
                                                     .inject = "fdatasync:error=EIO:when=1",
                                                     .number = platform::failure_number::DeviceIoError,
                                                     .systemTmpNew = false,
                                                     .setIniMayBeNew = false},
                                           FaultCase{.name = "SyncOfSetIniIoError",
                                                     .inject = "fdatasync:error=EIO:when=2",
                                                     .number = platform::failure_number::DeviceIoError,
                                                     .systemTmpNew = true,
                                                     .setIniMayBeNew = false},
                                           FaultCase{.name = "SyncOfTheFolderIoError",
                                                     .inject = "fsync:error=EIO:when=1",
                                                     .number = platform::failure_number::DeviceIoError,
                                                     .systemTmpNew = true,
                                                     .setIniMayBeNew = true}),
                         alarmtest::rowName);

// Two operators save against each other while a thread of the test keeps reading. The rename lets
// the reader see whole files only, and the lock keeps the steps of the two saves from mingling.
TEST_F(SharedFolder, TwoSaversAtOnceAreSerialisedAndReadersSeeWholeFiles)
{
    const auto all = versions();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!stop) {
            const QByteArray now = layout().readData(QStringLiteral("Set.ini"));
            ++reads;
            if (!all.count(now))
                ++mixed;
        }
    });
    BackgroundRun first(driver(), alternating(kOperator1, layout().setIniLink(), kVersionA, kVersionB));
    // Gets the versions in the reverse order, so that the two savers tend to write different
    // contents at the same time.
    BackgroundRun second(driver(), alternating(kOperator2, layout().setIniLink(), kVersionB, kVersionA));
    std::this_thread::sleep_for(1500ms);
    // SIGTERM and not SIGKILL: the driver finishes, prints the number of its saves and exits with
    // 0, all of which is checked below.
    first.terminate(SIGTERM);
    second.terminate(SIGTERM);
    const RunResult a = first.finish();
    const RunResult b = second.finish();
    // Set only after both savers have ended, so the reader covers their last saves too.
    stop = true;
    reader.join();

    EXPECT_EQ(a.exitCode, 0) << a.errText().toStdString();
    EXPECT_EQ(b.exitCode, 0) << b.errText().toStdString();
    EXPECT_GT(a.out.trimmed().toInt(), 0);
    EXPECT_GT(b.out.trimmed().toInt(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    // The standard file no longer counts here: both savers have reported at least one save, so it
    // must have been replaced.
    const QByteArray last = layout().readData(QStringLiteral("Set.ini"));
    EXPECT_TRUE(last == contentOf(kVersionA) || last == contentOf(kVersionB)) << last.toStdString();
    // Shows that the saves did not overlap. Without the lock one saver could rename its System.tmp
    // after the other's, yet its Set.ini before the other's, and the two files would end up with
    // different versions.
    EXPECT_EQ(layout().readData(QStringLiteral("System.tmp")), last);
    EXPECT_FALSE(leftovers(layout()));
}

// Takes the user's own groups (`supplementary`) and then the user, in a
// child of the test, which runs as root.
bool becomeUser(const QString &user, const std::vector<gid_t> &supplementary)
{
    // The order matters: setgroups and setgid need root's privileges, which setuid gives up for
    // good. The chain stops at the first failure, and then the process may still be root, so a
    // caller must not go on after false.
    return ::setgroups(supplementary.size(), supplementary.data()) == 0 && ::setgid(gidOf(user)) == 0 &&
           ::setuid(uidOf(user)) == 0;
}

// Another member's save, held inside its edit until the test lets it go.
HolderProcess memberSaveInProgress(const QString &member, const QString &setIni)
{
    // The member's own group and dialout have to be named here, because the child starts from
    // root's groups and becomeUser replaces them with just this list.
    const std::vector<gid_t> groups{static_cast<gid_t>(gidOf(member)),
                                    static_cast<gid_t>(gidOf(QStringLiteral("dialout")))};
    return HolderProcess([&](const HolderProcess::Hold &hold) {
        if (!becomeUser(member, groups)) {
            // Reports that nothing is held, so that taken() is false in the test and it stops
            // there. Going on as root would prove nothing about a member's save.
            hold(false);
            return;
        }
        try {
            platform::replaceSettingsFile(platform::fromQString(setIni), u"System.tmp",
                                          [&](const platform::Bytes &old) {
                                              // Called from within the edit, when the save already
                                              // has its lock but has not replaced anything yet.
                                              hold(true);
                                              // Hands back what was read, so the save that resumes
                                              // after the release writes the same content and does
                                              // not change what the test compares.
                                              return old;
                                          });
        } catch (const platform::Failure &) {
            hold(false);
        }
    });
}

// The second save must neither break into the first nor wait for ever: after a bounded wait it
// gives up with a number and leaves Set.ini as it was.
TEST_F(SharedFolder, ASecondSaverMeetsTheFirstAtTheLockAndFailsWithANumberAfterTheBound)
{
    HolderProcess first = memberSaveInProgress(kOperator2, layout().setIniLink());
    ASSERT_TRUE(first.taken()) << "the first save did not start";
    const QByteArray old = layout().readData(QStringLiteral("Set.ini"));
    const RunResult r = saveAs(kOperator1, layout().setIniLink(), kVersionA);
    ASSERT_TRUE(r.exited) << "the save waited without bound";
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(numberOf(r), platform::failure_number::PermissionDenied) << r.errText().toStdString();
    // PermissionDenied is also the number for missing rights or a refused lock file, so the text
    // is needed to show that the wait for the lock was the reason.
    EXPECT_TRUE(r.errText().contains(QStringLiteral("another save holds the lock"))) << r.errText().toStdString();
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), old);
    // Released: the first save ends, and the next save goes through.
    first.release();
    const RunResult next = saveAs(kOperator1, layout().setIniLink(), kVersionA);
    EXPECT_EQ(next.exitCode, 0) << next.errText().toStdString();
    // The first save wrote back the content it had read, so kVersionA can only come from this last
    // one.
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), contentOf(kVersionA));
}

// A user outside the group takes every lock that user can: the data folder,
// Set.ini (readable by all). The saves' lock is no such lock: the members
// save on; and one of a user outside the group (a former member's) is
// refused, as that user could hold it.
TEST_F(SharedFolder, AUserOutsideTheGroupCannotHoldTheSaves)
{
    // Makes sure the lock file exists before its bits, owner and group are looked at, and that it
    // was created by a known user, the first operator.
    ASSERT_EQ(saveAs(kOperator1, layout().setIniLink(), kVersionB).exitCode, 0);
    const QString lockFile = layout().data(QLatin1String("Set.ini.lock"));
    const QByteArray lockPath = QFile::encodeName(lockFile);
    const FileState lock = stateOf(lockFile);
    ASSERT_TRUE(lock.isRegular);
    EXPECT_EQ(lock.mode, 0660u);
    EXPECT_EQ(lock.uid, uidOf(kOperator1));
    EXPECT_EQ(lock.gid, m_dialout);

    const QByteArray folderPath = QFile::encodeName(layout().dataFolder());
    const QByteArray setIniPath = QFile::encodeName(layout().data(QStringLiteral("Set.ini")));
    // Only the guest's own group, so that no right left over from root's groups can open the lock
    // file.
    const std::vector<gid_t> guestGroups{static_cast<gid_t>(gidOf(kGuest))};
    HolderProcess guest([&](const HolderProcess::Hold &hold) {
        if (!becomeUser(kGuest, guestGroups)) {
            hold(false);
            return;
        }
        const int folder = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int setIni = ::open(setIniPath.constData(), O_RDONLY | O_CLOEXEC);
        const int saveLock = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
        // An exclusive flock needs no more than a descriptor opened for reading, so whoever can
        // open a file can hold it. The guest therefore gets the folder and Set.ini, and only the
        // failed open keeps the saves' lock out of reach. LOCK_NB makes a taken lock a failure
        // instead of a wait, and the descriptors stay open so that the locks last until the
        // release.
        hold(folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0 && setIni >= 0 &&
             ::flock(setIni, LOCK_EX | LOCK_NB) == 0 && saveLock < 0);
    });
    ASSERT_TRUE(guest.taken()) << "the guest could not take the folder and Set.ini, or could open the saves' lock";
    // Both members save while the guest still holds its two locks. The second operator goes first,
    // so kVersionA from the first operator is what must be left at the end.
    for (const QString &member : {kOperator2, kOperator1}) {
        const RunResult r = saveAs(member, layout().setIniLink(), member == kOperator1 ? kVersionA : kVersionB);
        EXPECT_EQ(r.exitCode, 0) << member.toStdString() << ": " << r.errText().toStdString();
    }
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), contentOf(kVersionA));
    guest.release();

    // The group argument of -1 leaves dialout in place. With the bits set to 0660 below, the owner
    // is the only thing that sets this file apart from the lock that was accepted a moment ago.
    ASSERT_EQ(::chown(lockPath.constData(), uidOf(kGuest), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(lockPath.constData(), 0660), 0);
    for (const QString &user : {kOperator1, QString()}) {
        const RunResult r = saveAs(user, layout().setIniLink(), kVersionB);
        EXPECT_EQ(r.exitCode, 3) << r.errText().toStdString();
        EXPECT_EQ(numberOf(r), platform::failure_number::PermissionDenied) << r.errText().toStdString();
    }
    EXPECT_EQ(layout().readData(QStringLiteral("Set.ini")), contentOf(kVersionA));
}

// ---- Brimvale reads one version while saves go on ----

TEST_F(SharedFolder, SoakBrimvaleSendsOnlyFramesThatAVersionAsksFor)
{
    PseudoTerminal line;
    // Resolves links to the device itself, which then gets root as owner, dialout as group and
    // 0660 as its bits, so that the operator opens it through the group and not as everyone.
    const QByteArray device = QFile::encodeName(QFileInfo(line.slavePath()).canonicalFilePath());
    ASSERT_EQ(::chown(device.constData(), 0, m_dialout), 0);
    ASSERT_EQ(::chmod(device.constData(), 0660), 0);
    line.linkAs(layout().program(QStringLiteral("COM1")));

    // Light 1 with sound 1, and light 0 with sound 2: a run that took keys
    // from both would send light 1 with sound 2 or light 0 with sound 1.
    const QStringList one{QStringLiteral("COM1"), QStringLiteral("9600"), QStringLiteral("1"), QStringLiteral("1")};
    const QStringList two{QStringLiteral("COM1"), QStringLiteral("9600"), QStringLiteral("2"), QStringLiteral("0")};
    // Select_Frame takes light before sound, the reverse of the lists above: the list ending in
    // "2", "0" stands for Sound 2 and Light 0 and gives Select_Frame(0, 2). The frame comes as
    // hexadecimal text and is turned into the bytes that travel over the line.
    const std::set<QByteArray> asked{QByteArray::fromHex(platform::toQString(common::Select_Frame(1, 1)).toLatin1()),
                                     QByteArray::fromHex(platform::toQString(common::Select_Frame(0, 2)).toLatin1())};
    const std::set<QByteArray> files{contentOf(one), contentOf(two), standardSetIni()};

    BackgroundRun saver(driver(), alternating(kOperator2, layout().setIniLink(), one, two));
    std::mt19937 random(8);
    std::uniform_int_distribution<int> delayMs(0, 20);
    RunOptions member;
    member.user = kOperator1;
    member.timeout = 10s;
    int runs = 0;
    int frames = 0;
    int wrongFrames = 0;
    int stranded = 0;
    int kills = 0;
    int mixedFiles = 0;
    // A steady clock, so that setting the system's time cannot shorten or stretch the four
    // seconds.
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) {
        // A second saver, killed at a random moment, beside each run.
        BackgroundRun killed(driver(), alternating(kOperator1, layout().setIniLink(), two, one));
        // Runs to its end while both savers are at work, one of them going on through the whole
        // loop. Having a fresh saver killed in each pass also makes the runs meet what a
        // broken-off save leaves behind.
        const RunResult r = runProgram(layout().program(QStringLiteral("brimvale")), member);
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        killed.terminate(SIGKILL);
        kills += killed.finish().signal == SIGKILL ? 1 : 0;
        if (!r.exited || r.exitCode != 0) {
            // A run that failed sent no frame to wait for, so the pass ends here and the line is
            // not read for two seconds in vain.
            ++stranded;
            ADD_FAILURE() << "run " << runs << ": " << r.exitCode << " " << r.errText().toStdString();
            continue;
        }
        // Takes the frame off the line before the next run starts, so that frames of two runs
        // cannot join up and a wrong one can be put down to its run.
        const QByteArray frame = line.readAtLeast(9, 2s);
        ++frames;
        if (!asked.count(frame)) {
            ++wrongFrames;
            ADD_FAILURE() << "run " << runs << " sent " << frame.toHex().toStdString();
        }
        // Checks the file apart from the frame, which depends on only two of its keys: a mixed
        // file could still lead to an accepted frame.
        if (!files.count(layout().readData(QStringLiteral("Set.ini"))))
            ++mixedFiles;
    }
    saver.terminate(SIGTERM);
    const RunResult saved = saver.finish();
    std::printf("runs: %d, frames: %d, kills: %d, saves: %s\n", runs, frames, kills, saved.out.trimmed().constData());
    EXPECT_EQ(saved.exitCode, 0) << saved.errText().toStdString();
    // More saves than runs means that on average Set.ini was replaced at least once per run; a
    // saver that had stalled would make the right frames worthless as evidence.
    EXPECT_GT(saved.out.trimmed().toInt(), runs) << "the saves did not go on during the runs";
    EXPECT_GE(runs, 5);
    EXPECT_EQ(kills, runs);
    // With the loop's early exit for failed runs, equal counts mean that each run got as far as
    // the reading of its frame.
    EXPECT_EQ(frames, runs);
    EXPECT_EQ(wrongFrames, 0);
    EXPECT_EQ(stranded, 0);
    EXPECT_EQ(mixedFiles, 0);
    // Each run's frame has already been taken off the line, so any further byte would come from a
    // run that sent more than it should.
    EXPECT_EQ(line.readUntilQuiet(100ms), QByteArray()) << "a frame nobody ran for";
}

// ---- A program folder whose name is no UTF-8 ----

TEST(NonUtf8Folder, BrimvaleReadsAndTheSaveWritesThere)
{
    // Uses a plain program folder and not the shared layout, so this test needs neither root nor
    // the operators.
    ProgramFolder outer;
    // "报警" in GBK, as an archive from the original platform unpacks it.
    const alarmtest::RawFolder raw(outer.path(), "\xB1\xA8\xBE\xAF");
    ASSERT_TRUE(raw.made());
    const QByteArray &gbk = raw.path();
    const QString folder = platform::pathFromNative(gbk);
    // The name must survive the way into a QString and back byte for byte. Its first byte, 0xB1,
    // cannot begin a character in UTF-8, so an ordinary decoding would put a replacement character
    // there and the path would lead nowhere.
    ASSERT_EQ(platform::nativePath(folder), gbk);
    const QString setIni = folder + QStringLiteral("/Set.ini");
    // A Bps that is no number: a run that finds and reads the file ends with
    // the untrapped report of the conversion (13), not with "未找到配置文件".
    QByteArray text = standardSetIni();
    // The bad value serves as a marker: only a run that has opened this very file can fail on
    // converting "fast", while one that missed the folder would end with a different report.
    text.replace("Bps=9600", "Bps=fast");
    ASSERT_TRUE(raw.writeNew("Set.ini", text));
    ASSERT_TRUE(raw.copyProgram("brimvale"));
    // Run through a link of a plain name: the program finds its folder from
    // its own file.
    const QString runner = outer.file(QStringLiteral("run-brimvale"));
    ASSERT_EQ(::symlink((gbk + "/brimvale").constData(), QFile::encodeName(runner).constData()), 0);
    const RunResult r = runProgram(runner);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, common::exit_status::Untrapped) << r.errText().toStdString();
    EXPECT_TRUE(r.errText().contains(QString::fromStdU16String(boxes::untrappedStart(boxes::kTypeMismatch.number))))
        << r.errText().toStdString();

    // The save by the folder's own bytes, System.tmp beside Set.ini.
    common::Ini_WriteAll(platform::fromQString(setIni), u"System",
                         {{u"Bps", u"9600"}, {u"Sound", u"2"}, {u"Light", u"0"}});
    // The save gave Bps, Sound and Light and left Com alone, so both files must equal the standard
    // content with COM1, 9600, Sound 2 and Light 0; the bad Bps has been replaced.
    for (const char *name : {"/Set.ini", "/System.tmp"}) {
        const QString plain = outer.file(QStringLiteral("plain"));
        // Clears the name for the second pass, since link fails if it already exists.
        QFile::remove(plain);
        // A hard link gives the same file a second, plain name. The check can then open it without
        // going through the path conversion that is being tested, and it sees exactly the bytes
        // that the save wrote.
        ASSERT_EQ(::link((gbk + name).constData(), QFile::encodeName(plain).constData()), 0) << name;
        QFile written(plain);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), standardSetIni(QStringLiteral("COM1"), 9600, 2, 0)) << name;
    }
}

} // namespace
