// Ini_Write on real files: the rewrite through System.tmp, the header and key
// tests, and what a failed save leaves behind.

#include "common/pub_ini.h"
#include "platform/failure/failure.h"
#include "platform/qt/toolkit.h"

#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/test_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;

using alarmtest::ProgramFolder;
using common::Ini_Write;
using platform::fromQString;

// Runs Ini_Write and Ini_WriteAll on a real Set.ini in a folder of the test's own and compares the
// resulting bytes. A table of cases fixes which line a save replaces or adds, and each of its
// cases is checked in both Set.ini and System.tmp. The tests after it prepare the folder by hand:
// permission bits, stale copies, missing files and saves that must fail. Failures that need
// process-wide limits, another user or a private mount are provoked in a child process, which
// hands its result back as an exit status and through files. In those tests the old Set.ini has to
// survive whole.
constexpr platform::TextView kSystem = u"System";

// The file the setup tool writes: the header, then the six keys.
const QByteArray kStandard =
    "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n";

// Expected contents are derived from kStandard, so a case names just the bytes that differ. A
// `from` that does not occur gives kStandard back unchanged, without an error.
QByteArray standardWith(const QByteArray &from, const QByteArray &to)
{
    QByteArray text = kStandard;
    // QByteArray::replace works in place and on all occurrences, so `from` has to be unique:
    // "Bps=9600" is, while "=1" would hit both Sound and Light.
    return text.replace(from, to);
}

// The rows use designated initializers, so the fields have to be named in the order in which they
// are declared here.
struct WriteCase
{
    // Goes into the generated test name, so it has to be unique within the table.
    const char *name;
    QByteArray before;
    platform::Text key;
    platform::Text value;
    // Expected for Set.ini and for System.tmp alike.
    QByteArray after;
    // The reader finds the key in the new file and returns the new value.
    bool readsBack = true;
};

// GoogleTest builds a new fixture object for each row, so a row does not see the folder of the row
// before it.
class IniWriteTable : public ::testing::TestWithParam<WriteCase>
{
protected:
    ProgramFolder folder;
};

TEST_P(IniWriteTable, RewritesSetIniAndLeavesTheSameLinesInSystemTmp)
{
    const WriteCase &c = GetParam();
    folder.writeSetIni(c.before);

    Ini_Write(folder.coreSetIni(), kSystem, c.key, c.value);

    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), c.after);
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), c.after);
    // Nothing else is left in the folder but the saves' lock: no half-written
    // copy beside Set.ini.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              QStringList({QStringLiteral("Set.ini"), QStringLiteral("Set.ini.lock"), QStringLiteral("System.tmp")}));
    // A false readsBack skips the read; it does not assert that the reader fails.
    if (c.readsBack) {
        alarmtest::TestServices services;
        EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), kSystem, c.key), c.value);
        EXPECT_EQ(services.count(), 0u);
    }
}

// GB2312 bytes: 关闭 and 中文.
const QByteArray kGuanBi = "\xB9\xD8\xB1\xD5";
const QByteArray kZhongWen = "\xD6\xD0\xCE\xC4";

// Taken together, the rows give the writer's rule. A header line starts a search, the first key
// line found after it is replaced, and a search still open at the end of the file appends the key
// there. A second header starts over: with Bps=1 below the first and Bps=2 below the second, both
// become Bps=3; if the second has no Bps line, one is added at the very end. Without a header no
// search starts and no key is written. Each line of the result ends in CR LF, whatever ended it
// before.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTable,
    ::testing::Values(
        WriteCase{.name = "ReplacesTheKeyLineInItsPlace",
                  .before = kStandard,
                  .key = u"Bps",
                  .value = u"19200",
                  .after = standardWith("Bps=9600", "Bps=19200")},
        WriteCase{.name = "ReplacesTheLastKey",
                  .before = kStandard,
                  .key = u"Shutup",
                  .value = u"x",
                  .after = standardWith("Shutup=quorrath", "Shutup=x")},
        WriteCase{.name = "AddsAMissingKeyAsTheLastLine",
                  .before = "[System]\r\nCom=COM1\r\n",
                  .key = u"Light",
                  .value = u"1",
                  .after = "[System]\r\nCom=COM1\r\nLight=1\r\n"},
        WriteCase{.name = "AddsAMissingKeyAtTheEndAlsoBehindLaterSections",
                  .before = "[System]\r\nCom=COM1\r\n[Other]\r\nX=1\r\n",
                  .key = u"Bps",
                  .value = u"9600",
                  .after = "[System]\r\nCom=COM1\r\n[Other]\r\nX=1\r\nBps=9600\r\n"},
        // The header is the line "[System]" itself, letter case and outer blanks aside.
        WriteCase{.name = "AnotherSectionWhoseNameHoldsTheNameIsNoHeader",
                  .before = "[SystemOld]\r\nBps=1\r\n[System]\r\nBps=2\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[SystemOld]\r\nBps=1\r\n[System]\r\nBps=3\r\n",
                  .readsBack = false},
        WriteCase{.name = "ALineHoldingBracketAndNameIsNoHeader",
                  .before = "Note=see [System]\r\nBps=1\r\n[System]\r\nBps=2\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "Note=see [System]\r\nBps=1\r\n[System]\r\nBps=3\r\n",
                  .readsBack = false},
        WriteCase{.name = "HeaderInOtherLetterCase",
                  .before = "[SYSTEM]\r\nBps=1\r\n",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "[SYSTEM]\r\nBps=2\r\n"},
        WriteCase{.name = "HeaderWithOuterBlanksKeepsThem",
                  .before = "  [System]  \r\nBps=1\r\n",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "  [System]  \r\nBps=2\r\n",
                  .readsBack = false},
        WriteCase{.name = "NoHeaderRewritesTheSameLinesWithoutTheKey",
                  .before = "Com=COM1\r\nBps=1",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "Com=COM1\r\nBps=1\r\n",
                  .readsBack = false},
        WriteCase{
            .name = "EmptyFileStaysEmpty", .before = "", .key = u"Bps", .value = u"2", .after = "", .readsBack = false},
        // The key's line is the one whose text before its first "=" is the key.
        WriteCase{.name = "KeyInOtherLetterCaseIsReplaced",
                  .before = "[System]\r\nbps=1\r\nCom=COM1\r\n",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "[System]\r\nBps=2\r\nCom=COM1\r\n"},
        WriteCase{.name = "ALongerKeyNameIsAnotherKey",
                  .before = "[System]\r\nBpsMax=1\r\nBps=2\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[System]\r\nBpsMax=1\r\nBps=3\r\n"},
        WriteCase{.name = "TheKeyInsideAValueIsNotItsLine",
                  .before = "[System]\r\nShutup=Bps\r\nBps=2\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[System]\r\nShutup=Bps\r\nBps=3\r\n"},
        WriteCase{.name = "AKeyFollowedByBlanksIsAnotherKey",
                  .before = "[System]\r\nBps =1\r\n",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "[System]\r\nBps =1\r\nBps=2\r\n"},
        WriteCase{.name = "OnlyTheFirstOfTwoKeyLinesIsReplaced",
                  .before = "[System]\r\nBps=1\r\nBps=2\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[System]\r\nBps=3\r\nBps=2\r\n"},
        WriteCase{.name = "AFurtherHeaderStartsAnotherSearch",
                  .before = "[System]\r\nBps=1\r\n[System]\r\nBps=2\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[System]\r\nBps=3\r\n[System]\r\nBps=3\r\n"},
        WriteCase{.name = "AFurtherHeaderWithoutTheKeyAddsItOnceMore",
                  .before = "[System]\r\nBps=1\r\n[System]\r\nCom=COM1\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[System]\r\nBps=3\r\n[System]\r\nCom=COM1\r\nBps=3\r\n"},
        WriteCase{.name = "HeaderAsTheLastLineGetsTheKeyRightAfterIt",
                  .before = "Top=1\r\n[System]",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "Top=1\r\n[System]\r\nBps=3\r\n"},
        WriteCase{.name = "BlankLinesAndBlanksInLinesAreKept",
                  .before = "[System]\r\n\r\n  Com = x  \r\nBps=1\r\n\r\n",
                  .key = u"Bps",
                  .value = u"3",
                  .after = "[System]\r\n\r\n  Com = x  \r\nBps=3\r\n\r\n"},
        WriteCase{.name = "EmptyValueWritesKeyAndEquals",
                  .before = kStandard,
                  .key = u"Com",
                  .value = u"",
                  .after = standardWith("Com=COM1", "Com=")},
        WriteCase{.name = "ValueIsWrittenUntrimmed",
                  .before = kStandard,
                  .key = u"Bps",
                  .value = u" 9600 ",
                  .after = standardWith("Bps=9600", "Bps= 9600 ")},
        WriteCase{.name = "ALastLineWithoutLineEndGainsCrLf",
                  .before = "[System]\r\nBps=1\r\nCom=COM1",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "[System]\r\nBps=2\r\nCom=COM1\r\n"},
        WriteCase{.name = "LinesEndingInCrAloneEndInCrLf",
                  .before = "[System]\rBps=1\r",
                  .key = u"Bps",
                  .value = u"2",
                  .after = "[System]\r\nBps=2\r\n",
                  .readsBack = false},
        WriteCase{.name = "ChineseTextStaysInCodePage936",
                  .before = "[System]\r\nShutup=" + kGuanBi + "\r\nCom=COM1\r\n",
                  .key = u"Com",
                  .value = u"中文",
                  .after = "[System]\r\nShutup=" + kGuanBi + "\r\nCom=" + kZhongWen + "\r\n"}),
    alarmtest::rowName);

class IniWriteFile : public ::testing::Test
{
protected:
    // These tests pass Ini_Write no path for the copy, so this names the place where it is
    // expected: beside Set.ini.
    QString systemTmp() const { return folder.file(QStringLiteral("System.tmp")); }

    ProgramFolder folder;
};

// Gives 0 when stat fails. No mode tested here is 0, so a missing file cannot pass for a match.
mode_t modeOf(const QString &path)
{
    // The keyword `struct` is needed because the function stat has the same name.
    struct stat st
    {
    };
    // The mask drops the file type from st_mode: a regular file's 0100640 becomes 0640.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(IniWriteFile, KeepsThePermissionBitsOfSetIni)
{
    // None of these is 0644, the mode a new file usually gets under umask 022, so a replacement
    // file that did not take over the old bits would show there.
    for (const mode_t mode : {mode_t(0640), mode_t(0664), mode_t(0604)}) {
        folder.writeSetIni(kStandard);
        // chmod is not subject to the umask, so the file has exactly this mode when the save
        // starts.
        ASSERT_EQ(::chmod(QFile::encodeName(folder.setIni()).constData(), mode), 0);
        Ini_Write(folder.coreSetIni(), kSystem, u"Bps", u"4800");
        EXPECT_EQ(modeOf(folder.setIni()), mode) << std::oct << mode;
        EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), standardWith("Bps=9600", "Bps=4800"));
    }
}

TEST_F(IniWriteFile, EveryCallRewritesSystemTmpFromScratch)
{
    // Far longer than the 77 bytes of the new content: a save that overwrote without truncating
    // would leave a tail of x, and one that appended would leave them in front.
    folder.write(QStringLiteral("System.tmp"), QByteArray(5000, 'x'));
    folder.writeSetIni(kStandard);
    // The second save must in turn replace what the first one left in System.tmp; appending would
    // leave two versions in it.
    Ini_Write(folder.coreSetIni(), kSystem, u"Sound", u"0");
    Ini_Write(folder.coreSetIni(), kSystem, u"Light", u"0");
    const QByteArray expected = standardWith("Sound=1\r\nLight=1", "Sound=0\r\nLight=0");
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), expected);
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), expected);
}

TEST_F(IniWriteFile, MissingSetIniFailsAndCreatesNothing)
{
    try {
        Ini_Write(folder.coreSetIni(), kSystem, u"Bps", u"1");
        // FAIL records the failure and returns from the test, so the handler below does not
        // swallow it and the checks after it are skipped.
        FAIL() << "no failure";
    } catch (const platform::Failure &failure) {
        EXPECT_EQ(failure.number(), platform::failure_number::FileNotFound);
    }
    // Looking for the file must not create an empty one as a side effect.
    EXPECT_FALSE(folder.exists(QStringLiteral("Set.ini")));
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
}

TEST_F(IniWriteFile, SystemTmpThatCannotBeWrittenLeavesSetIniUnchanged)
{
    folder.writeSetIni(kStandard);
    // A directory cannot be opened for writing by any user, so this also works when the tests run
    // as root, where permission bits would not stop the write.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("System.tmp")));
    EXPECT_THROW(Ini_Write(folder.coreSetIni(), kSystem, u"Bps", u"1"), platform::Failure);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), kStandard);
    EXPECT_TRUE(QFileInfo(systemTmp()).isDir());
}

// Runs `body` in a child process and returns its exit status (or 128 + the
// signal). The child leaves by _exit, so the test process is not disturbed.
int inChild(const std::function<int()> &body)
{
    const alarmtest::RunResult run = alarmtest::runInChild(body);
    // An exit status carries eight bits, so what `body` returns has to stay below 256, and below
    // 128 to be told from a signal. A child killed by signal 9 gives 137.
    return run.exited ? run.exitCode : 128 + run.signal;
}

// The failure number of one Ini_Write call, 0 when it succeeded.
int failureOf(const platform::Text &setIni, platform::TextView key, platform::TextView value)
{
    // Turns the exception into a number, since an exception cannot cross from the child to the
    // test process. The numbers must stay apart from 77 and 122 to 124, which the children below
    // return when their preparation fails.
    try {
        Ini_Write(setIni, kSystem, key, value);
        return 0;
    } catch (const platform::Failure &failure) {
        return failure.number();
    }
}

TEST_F(IniWriteFile, WriteFailureInSystemTmpLeavesSetIniUnchanged)
{
    // A file-size limit below the size of the new content: the copy into
    // System.tmp fails part-way.
    folder.writeSetIni(kStandard);
    // The limit and the ignored signal belong to the process and the hard limit could not be
    // raised again by an ordinary user, hence the child.
    const int number = inChild([this] {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with an error instead, and that is what Ini_Write has to
        // report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit in bytes, for each file rather than in total. The new content is 78
        // bytes, so 40 stops it about half way.
        const rlimit limit{40, 40};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 122;
        return failureOf(folder.coreSetIni(), u"Bps", u"19200");
    });
    // A child that could not set the limit returns 122 and fails here too.
    EXPECT_EQ(number, platform::failure_number::DiskFull);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), kStandard);
    const QByteArray tmp = folder.read(QStringLiteral("System.tmp"));
    EXPECT_LE(tmp.size(), 40);
    // What did get through must be the beginning of the new content. The first 40 bytes reach
    // exactly to the end of the Sound line: 10 for the header, 10 for Com, 11 for Bps=19200 and 9
    // for Sound. Less is accepted as well.
    EXPECT_TRUE(standardWith("Bps=9600", "Bps=19200").startsWith(tmp)) << tmp.toStdString();
}

TEST_F(IniWriteFile, CopyBackThatCannotBeCreatedLeavesSetIniWhole)
{
    // System.tmp exists and may be written, but nothing new may be created
    // in the folder: the new Set.ini cannot be made beside the old one.
    folder.writeSetIni(kStandard);
    // A recognisable old copy, to tell later whether the failed save touched it.
    folder.write(QStringLiteral("System.tmp"), "old");
    const QByteArray dir = QFile::encodeName(folder.path());
    const QByteArray tmp = QFile::encodeName(systemTmp());
    const bool root = ::geteuid() == 0;
    if (root) {
        // Root may write anywhere; a user without rights is needed.
        ASSERT_EQ(::chown(dir.constData(), 65534, 65534), 0);
        // The child's user must own System.tmp to be able to write it; otherwise the save could
        // fail for that reason and not for the folder's.
        ASSERT_EQ(::chown(tmp.constData(), 65534, 65534), 0);
        // Set.ini stays with root, so the child needs the read bit for others to get past reading
        // it.
        ASSERT_EQ(::chmod(QFile::encodeName(folder.setIni()).constData(), 0644), 0);
    }
    // Without the write bit, no entry can be created, renamed or removed in the folder, not even
    // by its owner, while existing files can still be opened according to their own modes.
    ASSERT_EQ(::chmod(dir.constData(), 0555), 0);
    const int number = inChild([this, root] {
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        // The change cannot be undone, so it has to happen in the child.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 122;
        return failureOf(folder.coreSetIni(), u"Bps", u"19200");
    });
    ::chmod(dir.constData(), 0700);
    // The folder gets its write bit and owner back before the checks, whatever the child returned;
    // without that bit an ordinary user could not delete the files in it.
    if (root)
        ::chown(dir.constData(), 0, 0);

    EXPECT_EQ(number, platform::failure_number::PermissionDenied);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), kStandard);
    // A save is one transaction: the copy is not replaced either.
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), QByteArray("old"));
}

TEST_F(IniWriteFile, CopyBackThatFailsPartWayLeavesSetIniWhole)
{
    // A folder on a file system with room for the old Set.ini, System.tmp and
    // one page more: the new content of Set.ini (two pages) runs out of space
    // part-way. The child mounts it in a mount namespace of its own and
    // copies what it finds back into the test's folder.
    QByteArray before = kStandard;
    // Brings the file to 5084 bytes, which takes two pages of 4 KiB.
    before.append("Note=" + QByteArray(5000, 'n') + "\r\n");
    // The replacement runs on a copy because replace changes its object; `before` is still needed
    // as the old content.
    const QByteArray expected = QByteArray(before).replace("Bps=9600", "Bps=19200");
    folder.write(QStringLiteral("before"), before);
    // Serves as the mount point, so that the rest of the folder stays on its normal file system
    // and can receive the results.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("small")));
    const QString small = folder.file(QStringLiteral("small"));

    const int status = inChild([&] {
        // Both ids are read before unshare: inside a new user namespace they show as the overflow
        // id until the maps are written.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without privileges: a user namespace of its own may mount.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return 77;
            const auto put = [](const char *file, const QByteArray &text) {
                QFile f(QString::fromLatin1(file));
                return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
            };
            // An unprivileged process may write gid_map only after setgroups has been denied, so
            // this comes before the maps.
            put("/proc/self/setgroups", "deny");
            // A map line reads inside id, outside id, count: "0 1000 1" makes user 1000 appear as
            // root in the namespace. One id, the process's own, is all that an unprivileged
            // process may map.
            if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
                return 77;
        }
        // Private propagation comes first, because on a shared tree the tmpfs mount would also
        // appear outside the child's namespace. The 20k are five pages of 4 KiB: two for the old
        // Set.ini, two for System.tmp, and one for a new Set.ini that needs two.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=20k") != 0)
            return 77;
        const QString setIni = QDir(small).filePath(QStringLiteral("Set.ini"));
        {
            // The block closes the file, and so flushes it, before the save reads it.
            QFile f(setIni);
            if (!f.open(QIODevice::WriteOnly) || f.write(before) != before.size())
                return 123;
        }
        const int number = failureOf(fromQString(setIni), u"Bps", u"19200");
        // The mount disappears with the child's namespace, so the results are copied out before
        // the child ends. The save's number is already held, so the copying cannot alter it.
        QFile::copy(setIni, folder.file(QStringLiteral("after")));
        QFile::copy(QDir(small).filePath(QStringLiteral("System.tmp")), folder.file(QStringLiteral("tmp")));
        // The listing shows whether the broken-off new Set.ini was cleaned up; sorting by name
        // makes it comparable as one string.
        const QByteArray names = QDir(small).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ').toUtf8();
        QFile list(folder.file(QStringLiteral("names")));
        if (!list.open(QIODevice::WriteOnly) || list.write(names) != names.size())
            return 124;
        return number;
    });
    // A system that forbids the mount says nothing about Ini_Write, so the test is skipped. The
    // statuses 123 and 124 are real failures and end up in the comparison below.
    if (status == 77)
        GTEST_SKIP() << "no mount namespace with a small file system to be had here";
    EXPECT_EQ(status, platform::failure_number::DiskFull);
    EXPECT_EQ(folder.read(QStringLiteral("after")), before);
    // Unlike the case where nothing can be created in the folder, System.tmp already holds the new
    // content here: space runs out after it is complete.
    EXPECT_EQ(folder.read(QStringLiteral("tmp")), expected);
    EXPECT_EQ(folder.read(QStringLiteral("names")), "Set.ini Set.ini.lock System.tmp");
}

// One save of several keys gives the file that as many single writes give,
// one after the other, and the copy beside it holds the same.
TEST_F(IniWriteFile, OneSaveOfFourKeysEqualsFourWrites)
{
    // Sound and Light are missing from the second start below, so both ways of saving must also
    // add them in this same order.
    const std::vector<common::KeyValue> writes{
        {u"Com", u"COM7"}, {u"Bps", u"115200"}, {u"Sound", u"2"}, {u"Light", u"0"}};
    // The starts cover all keys present, some missing with a later section behind, no header, and
    // an empty file.
    for (const QByteArray &start : {kStandard, QByteArray("[System]\r\nBps=1\r\n[Other]\r\nCom=x\r\n"),
                                    QByteArray("no header\r\nCom=1"), QByteArray()}) {
        folder.writeSetIni(start);
        for (const auto &w : writes)
            Ini_Write(folder.coreSetIni(), kSystem, w.key, w.value);
        // Has to be read before the next line puts the starting content back for the single save
        // of all keys.
        const QByteArray oneByOne = folder.read(QStringLiteral("Set.ini"));
        folder.writeSetIni(start);
        common::Ini_WriteAll(folder.coreSetIni(), kSystem, writes);
        EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), oneByOne) << start.toStdString();
        EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), oneByOne) << start.toStdString();
    }
}

} // namespace
