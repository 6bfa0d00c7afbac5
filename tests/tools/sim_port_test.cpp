// The COMn link: made in a folder that exists, never over someone else's
// entry, a dead simulator's link replaced, only its own link removed.
#include "sim_port.h"

#include "support/named_rows.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace alarmsim;

namespace {

using alarmtest::PrintTo;

// QFileInfo::symLinkTarget gives an empty string for a path that is no link, so a match with a
// real target also proves that the entry is a link.
QString linkTargetOf(const QString &path)
{
    return QFileInfo(path).symLinkTarget();
}

// Expects the constructor to refuse with `status`.
int refusal(const QString &folder, int port, const QString &slave)
{
    try {
        PortLink link(folder, port, slave);
    } catch (const SimError &e) {
        EXPECT_FALSE(e.message.isEmpty());
        return e.status;
    }
    // Reached only when the constructor threw nothing. The link object has already gone at the end
    // of the try block, so this value just tells the caller that there was no refusal.
    return sim_status::Ended;
}

} // namespace

// GoogleTest builds a new fixture for each test, so every case starts with an empty folder and a
// pseudo-terminal of its own. A PortLink made in a test body is destroyed before these members,
// while the folder and the slave still exist.
class PortLinkTest : public ::testing::Test
{
protected:
    QString com1() const { return QDir(m_dir.path()).filePath(QStringLiteral("COM1")); }

    QTemporaryDir m_dir;
    PseudoTerminalPort m_pty;
};

TEST_F(PortLinkTest, LinksTheSlaveAsComNAndRemovesItAtTheEnd)
{
    {
        // The inner block ends the life of the link before the last check, which looks at what its
        // destructor left.
        PortLink link(m_dir.path(), 3, m_pty.slavePath());
        const QString com3 = QDir(m_dir.path()).filePath(QStringLiteral("COM3"));
        EXPECT_EQ(link.path(), com3);
        EXPECT_EQ(QFile::symLinkTarget(com3), m_pty.slavePath());
        // A program opens the link as the serial port: what it writes reaches the master.
        QFile port(com3);
        ASSERT_TRUE(port.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_EQ(port.write("\x01\x10", 2), 2);
        port.close();
        pollfd p{m_pty.masterFd(), POLLIN, 0};
        // The wait is bounded to two seconds, so that bytes that never arrive fail the test here
        // instead of blocking it in the read below.
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        char buf[8];
        const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
        EXPECT_EQ(n, 2);
    }
    // Asks isSymLink and not exists, because exists follows the link and would also be false for
    // one left dangling.
    EXPECT_FALSE(QFileInfo(QDir(m_dir.path()).filePath(QStringLiteral("COM3"))).isSymLink());
}

TEST_F(PortLinkTest, RefusesAFolderThatIsMissingOrNoFolder)
{
    EXPECT_EQ(refusal(m_dir.path() + QStringLiteral("/missing"), 1, m_pty.slavePath()), sim_status::NoFolder);
    QFile file(com1());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The regular file made above is passed as the folder itself: a path that exists but is no
    // directory is refused with the same status as a missing one.
    EXPECT_EQ(refusal(com1(), 1, m_pty.slavePath()), sim_status::NoFolder);
}

struct TakenCase
{
    const char *name;
    // Makes the entry COM1; returns a description to compare before and after.
    std::function<void(const QString &com1, const QString &otherSlave)> make;
};

class TakenNames : public PortLinkTest, public ::testing::WithParamInterface<TakenCase>
{
};

TEST_P(TakenNames, AreRefusedAndLeftAsTheyWere)
{
    PseudoTerminalPort other; // a live terminal that is not ours
    GetParam().make(com1(), other.slavePath());
    // QFileInfo reads lazily and caches, so the target and the link flag are taken now, before the
    // constructor has a chance to change the entry.
    const QFileInfo before(com1());
    const QString targetBefore = before.symLinkTarget();
    const bool wasLink = before.isSymLink();

    EXPECT_EQ(refusal(m_dir.path(), 1, m_pty.slavePath()), sim_status::NameTaken);

    const QFileInfo after(com1());
    // The dangling row needs the second half: exists follows the link to a missing target and
    // answers false although the entry is there.
    EXPECT_TRUE(after.exists() || after.isSymLink());
    EXPECT_EQ(after.isSymLink(), wasLink);
    EXPECT_EQ(after.symLinkTarget(), targetBefore);
    // Only the regular_file row gets in here. The folder is no file, and the other rows are links.
    // The text must match what that row's make wrote.
    if (!wasLink && after.isFile()) {
        QFile f(com1());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenNames,
    ::testing::Values(
        TakenCase{.name = "regular_file",
                  .make =
                      [](const QString &com1, const QString &) {
                          // ASSERT_TRUE needs a function that returns void, and on failure it
                          // leaves only this lambda, not the test body. The file is flushed and
                          // closed when f goes out of scope.
                          QFile f(com1);
                          ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                          f.write("keep me");
                      }},
        TakenCase{.name = "folder",
                  .make = [](const QString &com1, const QString &) { ASSERT_TRUE(QDir().mkdir(com1)); }},
        TakenCase{.name = "link_to_a_device",
                  .make = [](const QString &com1, const QString &) { ASSERT_TRUE(QFile::link("/dev/null", com1)); }},
        TakenCase{.name = "link_to_a_live_terminal",
                  .make = [](const QString &com1, const QString &other) { ASSERT_TRUE(QFile::link(other, com1)); }},
        TakenCase{.name = "dangling_link_outside_dev_pts",
                  .make =
                      [](const QString &com1, const QString &) {
                          // A missing target alone does not make a link replaceable: this one lies
                          // outside /dev/pts and must be kept, unlike the /dev/pts/987654 link
                          // that the next test expects to be replaced.
                          ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB-gone-for-good"), com1));
                      }}),
    alarmtest::rowName);

TEST_F(PortLinkTest, ReplacesALinkLeftByASimulatorThatDied)
{
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/987654"), com1()));
    // The state is examined first, since the constructor below replaces the entry it describes.
    EXPECT_EQ(examineLink(com1(), m_pty.slavePath()), LinkState::Stale);
    PortLink link(m_dir.path(), 1, m_pty.slavePath());
    // The listing that follows asks for QDir::System as well, because entryList otherwise leaves
    // out broken links.
    EXPECT_EQ(linkTargetOf(com1()), m_pty.slavePath());
    // No temporary name is left behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("COM1")});
}

TEST_F(PortLinkTest, TakesOverALinkThatAlreadyNamesItsOwnSlave)
{
    // A dead simulator's pseudo-terminal number is handed out again.
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), com1()));
    // The entry was made by QFile::link, not by a PortLink, yet it counts as Own because its
    // target is the same slave. PortLink then accepts it and also removes it at the end.
    EXPECT_EQ(examineLink(com1(), m_pty.slavePath()), LinkState::Own);
    {
        PortLink link(m_dir.path(), 1, m_pty.slavePath());
    }
    EXPECT_FALSE(QFileInfo(com1()).isSymLink());
}

TEST_F(PortLinkTest, LeavesAnEntryThatReplacedItsLink)
{
    {
        PortLink link(m_dir.path(), 1, m_pty.slavePath());
        // The entry is swapped while the PortLink is still alive, so its destructor meets a link
        // of the right name with a foreign target.
        ASSERT_TRUE(QFile::remove(com1()));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), com1()));
    }
    EXPECT_EQ(linkTargetOf(com1()), QStringLiteral("/dev/null"));
}

namespace {

bool exclusive(const QString &slave)
{
    // An empty answer from exclusiveMode counts as not exclusive.
    return alarmtest::exclusiveMode(slave).value_or(false);
}

} // namespace

TEST(PseudoTerminalExclusive, IsReleasedOnlyOnceTheProgramThatTookItIsGone)
{
    PseudoTerminalPort pty;
    // Two pipes set the order of steps: the program reports on ready once it has the line, then
    // stays alive until a byte comes on go.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    alarmtest::BackgroundRun program([&] {
        // A program that opens the line for itself alone and then dies
        // without giving it back.
        const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_WRONLY | O_NOCTTY);
        ::ioctl(fd, TIOCEXCL);
        char c = 'r';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
        // This blocking read keeps the process, and with it the open descriptor, alive while the
        // test makes its first checks.
        n = ::read(go[0], &c, 1);
        return 0;
    });
    char c = 0;
    // Once this byte is in, the program is past its TIOCEXCL call, so the checks below do not race
    // with it.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(exclusive(pty.slavePath()));
    EXPECT_FALSE(pty.releaseAbandonedExclusive()) << "released while its program still holds it";
    // Asked again to show that the refused release left the mode as it was.
    EXPECT_TRUE(exclusive(pty.slavePath()));

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // The program must have ended, which closes its descriptor, before a release can be expected
    // to succeed.
    ASSERT_TRUE(program.finish().exited);
    EXPECT_TRUE(pty.releaseAbandonedExclusive());
    EXPECT_FALSE(exclusive(pty.slavePath()));
    EXPECT_FALSE(pty.releaseAbandonedExclusive()) << "nothing left to release";
    for (const int fd : {go[0], go[1], ready[0], ready[1]})
        ::close(fd);
}
