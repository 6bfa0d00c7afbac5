// The journal's lines as alarm-fleet status reads them (journalctl -o json:
// one object a line, MESSAGE a string or, for bytes that are no UTF-8, an
// array of numbers), and the state an alarm's lines come to.
#include "fleet_status.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Feeds hand-made journal text to the reader and checks which lines it takes and what state they
// give an alarm; no real journal is asked. Each record goes through readJournalText, whose actions
// alarmStatus then matches to one alarm by the folder named in the message, the latest deciding
// the state. The fixture's layout supplies that folder, so the messages must be built from
// folder(). The identifier and message are pasted into the JSON unescaped and may hold no quote or
// backslash.
std::string journalRecord(const std::string &ident, const std::string &message, const char *usec = "1798675200000000")
{
    return R"({"__REALTIME_TIMESTAMP":")" + std::string(usec) + R"(","SYSLOG_IDENTIFIER":")" + ident +
           R"(","PRIORITY":"5","MESSAGE":")" + message + "\"}\n";
}

class JournalText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("opt/korvane-alarm/alarms/room")));
        // The root is kept with its links resolved, so a temporary directory reached through a
        // link still has one spelling in the messages and in the layout.
        m_layout.root = QDir(m_root.path()).canonicalPath().toStdString();
    }

    std::string folder() const { return m_layout.folderOf("room"); }

    QTemporaryDir m_root;
    fleet::Layout m_layout;
};

TEST_F(JournalText, TakesTheProgramsLinesInTheirOrder)
{
    const std::string on = "start by korvane-op1 (uid 1001) in " + folder() +
                           ": COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light on, no sound (mode 2)";
    // "stop by ... sent light off, no sound (mode 0)" as bytes.
    std::string off = "stop by root (uid 0) in " + folder() +
                      ": COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light off, no "
                      "sound (mode 0)";
    std::string bytes = "[";
    // The cast to unsigned char keeps the numbers within 0 to 255. For "st" the loop leaves
    // "[115,116," and the line after it turns the last comma into the closing bracket.
    for (const char c : off)
        bytes += std::to_string(static_cast<unsigned char>(c)) + ",";
    bytes.back() = ']';
    // Four lines go in and two may come out: the text that is no JSON and the line under the name
    // sshd are passed over without ending the reading.
    const std::string text = journalRecord("brimvale", on) + "not json\n" +
                             journalRecord("sshd", "start by root (uid 0) in " + folder() + ": nothing done") +
                             R"({"__REALTIME_TIMESTAMP":"1798675260000000","SYSLOG_IDENTIFIER":"quorrath","MESSAGE":)" +
                             bytes + "}\n";

    const fleet::LogReading reading = fleet::readJournalText(text);
    EXPECT_EQ(reading.kind, fleet::LogKind::Journal);
    ASSERT_EQ(reading.actions.size(), 2u);
    EXPECT_EQ(reading.actions[0].ident, "brimvale");
    EXPECT_EQ(reading.actions[0].entry.mode, common::AlarmMode::LightOnly);
    EXPECT_FALSE(reading.actions[0].time.empty());
    EXPECT_EQ(reading.actions[1].ident, "quorrath");
    EXPECT_EQ(reading.actions[1].entry.mode, common::AlarmMode::AllOff);

    // Both actions belong to the room, on first and off second, so the later one has to win.
    const fleet::AlarmStatus status = fleet::alarmStatus(m_layout, "room", reading);
    EXPECT_EQ(status.state, fleet::AlarmState::Off);
    ASSERT_TRUE(status.last);
    EXPECT_EQ(status.last->entry.user, "root");

    // Only the first line: light on, no sound.
    const fleet::AlarmStatus before =
        fleet::alarmStatus(m_layout, "room", fleet::readJournalText(journalRecord("brimvale", on)));
    EXPECT_EQ(before.state, fleet::AlarmState::On);
    EXPECT_EQ(before.mode, common::AlarmMode::LightOnly);
    EXPECT_NE(fleet::statusJson({before}, {}).find("\"light\": true"), std::string::npos);
}

TEST_F(JournalText, AnotherAlarmsLinesAndNoLinesLeaveTheStateUnknown)
{
    // The folder here is the room's path with "-2" behind it. A match by prefix alone would give
    // this line to the room; the whole folder name has to agree.
    const std::string other = "start by korvane-op1 (uid 1001) in " + folder() +
                              "-2: COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light on, sound 1 (mode 1)";
    const fleet::AlarmStatus status =
        fleet::alarmStatus(m_layout, "room", fleet::readJournalText(journalRecord("brimvale", other)));
    EXPECT_EQ(status.state, fleet::AlarmState::Unknown);
    EXPECT_FALSE(status.last);
    EXPECT_EQ(status.why, "no record");
}

// Anyone may send a line under a program's name (logger -t brimvale): the
// journal's own note of the sender decides.
TEST_F(JournalText, ALineSentByAnotherUserThanItNamesIsNotTaken)
{
    const std::string line =
        "start by root (uid 0) in " + folder() + ": COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light on, sound 1 (mode 1)";
    const std::string record = journalRecord("brimvale", line);
    // A record ends in a brace and a newline. Cutting these two characters leaves the object open,
    // so that the _UID field can be added before it is closed again.
    const std::string forged = record.substr(0, record.size() - 2) + R"(,"_UID":"1004"})" + "\n";
    const std::string genuine = record.substr(0, record.size() - 2) + R"(,"_UID":"0"})" + "\n";
    // The message names uid 0, so 1004 is refused and 0 is taken. The records without _UID in the
    // tests above are taken as they are.
    EXPECT_TRUE(fleet::readJournalText(forged).actions.empty());
    EXPECT_EQ(fleet::readJournalText(genuine).actions.size(), 1u);
}

} // namespace
