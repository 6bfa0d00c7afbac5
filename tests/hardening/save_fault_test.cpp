// Saves that cannot complete: the writes stop part-way (a file-size limit on
// the process), System.tmp cannot be written (it is a folder), Set.ini may not
// be changed (immutable, which binds root as well). Each time the save fails
// with a number and Set.ini keeps its old content, whole and readable.
#include "common/pub_ini.h"
#include "platform/failure/failure.h"
#include "platform/qt/toolkit.h"

#include "support/named_rows.h"
#include "support/failure_of.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/test_services.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;

using alarmtest::BackgroundRun;
using alarmtest::failureOf;
using alarmtest::ProgramFolder;
using alarmtest::runInChild;
using alarmtest::RunResult;
using alarmtest::standardSetIni;
using alarmtest::TestServices;
namespace fn = platform::failure_number;
using platform::fromQString;
using platform::Text;

constexpr platform::TextView kSystem = u"System";

// Set.ini still reads as the standard file: every key, no box.
void expectReadableAsBefore(const Text &path)
{
    TestServices services;
    EXPECT_EQ(common::Ini_Read(services, path, kSystem, u"Com"), u"COM1");
    EXPECT_EQ(common::Ini_Read(services, path, kSystem, u"Bps"), u"9600");
    EXPECT_EQ(common::Ini_Read(services, path, kSystem, u"Light"), u"1");
    EXPECT_EQ(common::Ini_Read(services, path, kSystem, u"Shutup"), u"quorrath");
    EXPECT_EQ(services.count(), 0u);
}

QStringList entries(const ProgramFolder &folder)
{
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Where the file-size limit stops the save: the limit in bytes, from the size
// of the new content.
struct LimitCase
{
    const char *name;
    qint64 (*limit)(qint64 newSize);
};

const LimitCase kLimits[] = {
    {.name = "InTheFirstLine", .limit = [](qint64) -> qint64 { return 5; }},
    {.name = "HalfWay", .limit = [](qint64 size) -> qint64 { return size / 2; }},
    {.name = "AtTheLastByte", .limit = [](qint64 size) -> qint64 { return size - 1; }},
};

class SaveFailsPartWay : public ::testing::TestWithParam<LimitCase>
{
};

// The save runs in a child process with RLIMIT_FSIZE set, as a saving program
// would meet a full quota; the child reports the failure number as its status.
TEST_P(SaveFailsPartWay, SetIniStaysWholeAndReadable)
{
    ProgramFolder folder;
    const QByteArray old = standardSetIni();
    folder.writeSetIni(old);
    const Text tmp = fromQString(folder.file(QStringLiteral("System.tmp")));
    const Text longValue(200, u'x');
    const qint64 newSize = old.size() - QByteArray("quorrath").size() + static_cast<qint64>(longValue.size());
    const qint64 limit = GetParam().limit(newSize);

    const RunResult saver = runInChild([&] {
        // As the programs do: a write past the limit fails instead of killing.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &r);
        const auto number =
            failureOf([&] { common::Ini_Write(folder.coreSetIni(), kSystem, u"Shutup", longValue, tmp); });
        return number ? (*number & 0xFF) : 0;
    });
    ASSERT_TRUE(saver.exited) << "the saver died of signal " << saver.signal;
    EXPECT_EQ(saver.exitCode, fn::DiskFull) << "0 means the save was reported as done";

    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), old);
    expectReadableAsBefore(folder.coreSetIni());
    // The new copy never took System.tmp's place, and its temporary file was
    // removed: the failed save changed nothing but for the saves' lock.
    EXPECT_EQ(entries(folder), QStringList({QStringLiteral("Set.ini"), QStringLiteral("Set.ini.lock")}));

    // Without the limit the next save goes through.
    common::Ini_Write(folder.coreSetIni(), kSystem, u"Shutup", longValue, tmp);
    TestServices services;
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), kSystem, u"Shutup"), longValue);
}

INSTANTIATE_TEST_SUITE_P(Limits, SaveFailsPartWay, ::testing::ValuesIn(kLimits), alarmtest::rowName);

// A saving program killed at any moment (here: at some point of a run of
// saves) leaves Set.ini whole: the old content or the new, never a part.
TEST(SaveFault, SaverKilledMidSaveLeavesSetIniWhole)
{
    ProgramFolder folder;
    folder.writeSetIni(standardSetIni());
    const Text tmp = fromQString(folder.file(QStringLiteral("System.tmp")));
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);

    BackgroundRun saver([&] {
        ::close(saved[0]);
        for (int i = 0;; ++i) {
            common::Ini_Write(folder.coreSetIni(), kSystem, u"Bps", i % 2 ? u"19200" : u"9600", tmp);
            if (::write(saved[1], "s", 1) != 1)
                return 1;
        }
    });
    ::close(saved[1]);
    // Killed after a few saves, in the middle of one of the next.
    char buf[8];
    qsizetype seen = 0;
    while (seen < 5) {
        const ssize_t n = ::read(saved[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << "the saver ended by itself";
        seen += n;
    }
    saver.terminate(SIGKILL);
    EXPECT_EQ(saver.finish().signal, SIGKILL);
    ::close(saved[0]);

    TestServices services;
    const Text bps = common::Ini_Read(services, folder.coreSetIni(), kSystem, u"Bps");
    EXPECT_TRUE(bps == u"9600" || bps == u"19200") << platform::toUtf8(bps);
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), kSystem, u"Com"), u"COM1");
    EXPECT_EQ(common::Ini_Read(services, folder.coreSetIni(), kSystem, u"Shutup"), u"quorrath");
    EXPECT_EQ(services.count(), 0u);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")),
              standardSetIni(QStringLiteral("COM1"), platform::toQString(bps).toInt()));
}

// System.tmp is where the save writes its copy, in the program folder.
TEST(SaveFault, SystemTmpThatCannotBeWrittenLeavesSetIniAsItWas)
{
    ProgramFolder folder;
    const QByteArray old = standardSetIni();
    folder.writeSetIni(old);
    // A folder in its place: no file can be opened there, for root neither.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("System.tmp")));

    const auto number = failureOf([&] { common::Ini_Write(folder.coreSetIni(), kSystem, u"Bps", u"19200"); });

    ASSERT_TRUE(number.has_value()) << "the save was reported as done";
    EXPECT_EQ(*number, fn::PathFileAccessError);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), old);
    expectReadableAsBefore(folder.coreSetIni());
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("System.tmp"))).isDir());
}

// Marks a file immutable for the life of the object (FS_IOC_SETFLAGS, as
// chattr +i does): neither written, renamed over nor removed, by root neither.
class Immutable
{
public:
    explicit Immutable(const QString &path) : m_path(QFile::encodeName(path))
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
    }
    ~Immutable()
    {
        if (!m_set)
            return;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    Immutable(const Immutable &) = delete;
    Immutable &operator=(const Immutable &) = delete;

    bool set() const { return m_set; }

private:
    QByteArray m_path;
    bool m_set = false;
};

TEST(SaveFault, ReadOnlySetIniIsNotReplaced)
{
    ProgramFolder folder;
    const QByteArray old = standardSetIni();
    folder.writeSetIni(old);
    const Text tmp = fromQString(folder.file(QStringLiteral("System.tmp")));

    // Immutable where the file system and the privileges allow it (it binds
    // root too); else read-only permission bits, which bind everyone but root.
    Immutable immutable(folder.setIni());
    const bool madeImmutable = immutable.set();
    if (!madeImmutable) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root ignores permission bits and this file system or process cannot mark a file "
                            "immutable, so no read-only Set.ini can be made here";
        ASSERT_TRUE(QFile::setPermissions(folder.setIni(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    const auto number = failureOf([&] { common::Ini_Write(folder.coreSetIni(), kSystem, u"Bps", u"19200", tmp); });

    ASSERT_TRUE(number.has_value()) << "the save was reported as done";
    EXPECT_TRUE(*number == fn::PermissionDenied || *number == fn::PathFileAccessError) << *number;
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), old);
    expectReadableAsBefore(folder.coreSetIni());
    // An immutable Set.ini fails at the rename: the copy holds the complete
    // new content. Bits that let nobody write it stop the save before the
    // copy. Either way no half replacement is left.
    if (madeImmutable) {
        TestServices services;
        EXPECT_EQ(common::Ini_Read(services, tmp, kSystem, u"Bps"), u"19200");
        EXPECT_EQ(entries(folder), QStringList({QStringLiteral("Set.ini"), QStringLiteral("Set.ini.lock"),
                                                QStringLiteral("System.tmp")}));
    } else {
        EXPECT_EQ(entries(folder), QStringList({QStringLiteral("Set.ini")}));
    }
}

} // namespace
