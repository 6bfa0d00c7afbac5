// The reader of the programs' log lines: every form of line the programs
// write, as the README shows them, and lines it must refuse; and the lines
// that the writer makes of a record read back to the same record.
#include "common/action_log.h"
#include "common/run_record.h"

#include "platform/failure/failure.h"
#include "platform/journal/journal.h"

#include "support/frames.h"
#include "support/named_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using alarmtest::PrintTo;
using common::Action;
using common::ActionEntry;
using common::ActionResult;
using common::AlarmMode;

// One row of the reading table: a log line and the entry it must give. Fields that a row leaves
// out of its braces keep the defaults of ActionEntry, and expectSame compares those too, so an
// omitted field is itself a claim that the reader found nothing for it.
struct LineCase
{
    // Handed with the row to alarmtest::rowName below. GoogleTest accepts test names of letters,
    // digits and underscores and wants them unique within an instantiation, so the names are
    // written without spaces.
    const char *name;
    std::string line;
    ActionEntry expected;
};

// Empty on purpose: it ties ReadsEveryField to LineCase, which GetParam() then returns. The
// refused lines have a row type of their own and therefore need a second fixture.
class ActionLines : public ::testing::TestWithParam<LineCase>
{
};

// Compares field by field with EXPECT, so one run reports each field that differs and not just the
// first. A field added to ActionEntry goes unchecked until it gets a line here.
void expectSame(const ActionEntry &got, const ActionEntry &want)
{
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.user, want.user);
    // The uid may stand without a user name: "by uid 4242" gives uid 4242 and leaves user at its
    // default.
    EXPECT_EQ(got.uid, want.uid);
    // The folder may hold spaces, as "/tmp/a b" does, so a blank must not end it. Escapes such as
    // \xE9 are compared as the characters of the line, not as the byte they denote.
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.target, want.target);
    EXPECT_EQ(got.settings, want.settings);
    EXPECT_EQ(got.file, want.file);
    // Filled when an arrow follows the file's path, as in the save through a link; a plain
    // "/srv/x/Set.ini:" leaves it at its default.
    EXPECT_EQ(got.fileTarget, want.fileTarget);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.mode, want.mode);
    // The number is optional: "failure at reading Set.ini" is still a failure, with this field
    // left at its default. A word in the number's place, as in "failure x at", makes the whole
    // line refused.
    EXPECT_EQ(got.failure, want.failure);
    // The step is the text between "at" and the next colon. In "failure 57 after the write: the
    // frame may have arrived" there is no "at", so the step stays at its default and the words
    // from "after" on become the detail.
    EXPECT_EQ(got.step, want.step);
    // Later colons stay in the detail: after "at reading Set.ini: " it runs to the end of the
    // line, however many it holds. For a sent frame the closing "(mode 1)" is cut off and goes to
    // the mode instead.
    EXPECT_EQ(got.detail, want.detail);
    // Expected true for failures at writing the frame, at closing the port or after the write,
    // when the device may already have received something. A failure at opening the port comes too
    // early for that, and its row leaves the field out.
    EXPECT_EQ(got.frameMayHaveLeft, want.frameMayHaveLeft);
}

TEST_P(ActionLines, ReadsEveryField)
{
    const std::optional<ActionEntry> entry = common::parseActionLine(GetParam().line);
    // ASSERT and not EXPECT: the next line dereferences the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(entry) << GetParam().line;
    expectSame(*entry, GetParam().expected);
}

// Must stay above kLines. Both are initialized at run time in the order of their definition, and
// the rows copy this string and append to it.
const std::string kOpt = "/opt/korvane-alarm";

const LineCase kLines[] = {
    {"StartSent",
     "start by korvane-op1 (uid 1001) in /opt/korvane-alarm: COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light on, "
     "sound 1 (mode 1)",
     {.action = Action::Start,
      .user = "korvane-op1",
      .uid = 1001,
      .folder = kOpt,
      .port = "COM1",
      .target = "/dev/ttyUSB0",
      .settings = "9600,n,8,1",
      .result = ActionResult::Sent,
      .mode = AlarmMode::LightSound1,
      .detail = "light on, sound 1"}},
    {"StopSent",
     "stop by korvane-op2 (uid 1002) in /opt/korvane-alarm/alarms/line-2: COM3 -> rfc2217://127.0.0.1:7001 "
     "(1200,n,8,1): sent light off, no sound (mode 0)",
     {.action = Action::Stop,
      .user = "korvane-op2",
      .uid = 1002,
      .folder = kOpt + "/alarms/line-2",
      .port = "COM3",
      .target = "rfc2217://127.0.0.1:7001",
      .settings = "1200,n,8,1",
      .result = ActionResult::Sent,
      .mode = AlarmMode::AllOff,
      .detail = "light off, no sound"}},
    {"FailedAtOpening",
     "start by korvane-guest (uid 1004) in /opt/korvane-alarm: COM1 -> /dev/ttyUSB0 (9600,n,8,1): failure 8012 at "
     "opening the port: Permission denied",
     {.action = Action::Start,
      .user = "korvane-guest",
      .uid = 1004,
      .folder = kOpt,
      .port = "COM1",
      .target = "/dev/ttyUSB0",
      .settings = "9600,n,8,1",
      .result = ActionResult::Failure,
      .failure = 8012,
      .step = "opening the port",
      .detail = "Permission denied"}},
    {"FailedAtWritingMayHaveLeft",
     "test by korvane-op1 (uid 1001) in /tmp/a b: COM2 -> tcp://127.0.0.1:9 (19200,n,8,1): failure 57 at writing "
     "the frame: the connection was lost",
     {.action = Action::Test,
      .user = "korvane-op1",
      .uid = 1001,
      .folder = "/tmp/a b",
      .port = "COM2",
      .target = "tcp://127.0.0.1:9",
      .settings = "19200,n,8,1",
      .result = ActionResult::Failure,
      .failure = 57,
      .step = "writing the frame",
      .detail = "the connection was lost",
      .frameMayHaveLeft = true}},
    {"FailureAfterTheWriteInOtherWords",
     "stop by root (uid 0) in /opt/korvane-alarm: COM1 -> tcp://127.0.0.1:9 (9600,n,8,1): failure 57 after the "
     "write: the frame may have arrived",
     {.action = Action::Stop,
      .user = "root",
      .uid = 0,
      .folder = kOpt,
      .port = "COM1",
      .target = "tcp://127.0.0.1:9",
      .settings = "9600,n,8,1",
      .result = ActionResult::Failure,
      .failure = 57,
      .detail = "after the write: the frame may have arrived",
      .frameMayHaveLeft = true}},
    {"AllOffFailedAtClosing",
     "all off by korvane-op3 (uid 1003) in /opt/korvane-alarm: COM1 -> /dev/ttyS0 (9600,n,8,1): failure 5 at "
     "closing the port: Input/output error",
     {.action = Action::AllOff,
      .user = "korvane-op3",
      .uid = 1003,
      .folder = kOpt,
      .port = "COM1",
      .target = "/dev/ttyS0",
      .settings = "9600,n,8,1",
      .result = ActionResult::Failure,
      .failure = 5,
      .step = "closing the port",
      .detail = "Input/output error",
      .frameMayHaveLeft = true}},
    {"FailureWithoutAPort",
     "stop by korvane-op1 (uid 1001) in /opt/korvane-alarm: failure 13 at reading Set.ini: fast",
     {.action = Action::Stop,
      .user = "korvane-op1",
      .uid = 1001,
      .folder = kOpt,
      .result = ActionResult::Failure,
      .failure = 13,
      .step = "reading Set.ini",
      .detail = "fast"}},
    {"FailureWithoutANumber",
     "start by korvane-op1 (uid 1001) in /opt/korvane-alarm: failure at reading Set.ini: missing piece of the system: "
     "代码页 936 的转换（iconv CP936）: Invalid argument",
     {.action = Action::Start,
      .user = "korvane-op1",
      .uid = 1001,
      .folder = kOpt,
      .result = ActionResult::Failure,
      .step = "reading Set.ini",
      .detail = "missing piece of the system: 代码页 936 的转换（iconv CP936）: Invalid argument"}},
    {"PortWithoutTargetOrSettings",
     "start by uid 4242 in /srv/alarm: COM7: failure 380 at setting up the port",
     {.action = Action::Start,
      .uid = 4242,
      .folder = "/srv/alarm",
      .port = "COM7",
      .result = ActionResult::Failure,
      .failure = 380,
      .step = "setting up the port"}},
    {"NothingDone",
     "start by korvane-op2 (uid 1002) in /opt/korvane-alarm: nothing done: no /opt/korvane-alarm/Set.ini",
     {.action = Action::Start,
      .user = "korvane-op2",
      .uid = 1002,
      .folder = kOpt,
      .result = ActionResult::NothingDone,
      .detail = "no /opt/korvane-alarm/Set.ini"}},
    {"SaveThroughALink",
     "save by korvane-op1 (uid 1001) in /opt/korvane-alarm: /opt/korvane-alarm/Set.ini -> "
     "/var/opt/korvane-alarm/Set.ini: saved whole: Com=COM1 Bps=9600 Sound=1 Light=1",
     {.action = Action::Save,
      .user = "korvane-op1",
      .uid = 1001,
      .folder = kOpt,
      .file = kOpt + "/Set.ini",
      .fileTarget = "/var/opt/korvane-alarm/Set.ini",
      .result = ActionResult::Saved,
      .detail = "Com=COM1 Bps=9600 Sound=1 Light=1"}},
    {"SaveFailed",
     "save by korvane-op2 (uid 1002) in /srv/x: /srv/x/Set.ini: failure 70 at saving: Permission denied; not saved, "
     "Set.ini keeps what it held",
     {.action = Action::Save,
      .user = "korvane-op2",
      .uid = 1002,
      .folder = "/srv/x",
      .file = "/srv/x/Set.ini",
      .result = ActionResult::Failure,
      .failure = 70,
      .step = "saving",
      .detail = "Permission denied; not saved, Set.ini keeps what it held"}},
    // Before the lines named the folder.
    {"LineWithoutAFolder",
     "stop by korvane-op1 (uid 1001): COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light off, no sound (mode 0)",
     {.action = Action::Stop,
      .user = "korvane-op1",
      .uid = 1001,
      .port = "COM1",
      .target = "/dev/ttyUSB0",
      .settings = "9600,n,8,1",
      .result = ActionResult::Sent,
      .mode = AlarmMode::AllOff,
      .detail = "light off, no sound"}},
    // The log's escape stays as it is: the folder is the line's text.
    {"EscapedFolder",
     "test by root (uid 0) in /tmp/\\xE9t\\x0A: COM1 -> /dev/pts/3 (9600,n,8,1): sent light on, no sound (mode 2)",
     {.action = Action::Test,
      .user = "root",
      .uid = 0,
      .folder = "/tmp/\\xE9t\\x0A",
      .port = "COM1",
      .target = "/dev/pts/3",
      .settings = "9600,n,8,1",
      .result = ActionResult::Sent,
      .mode = AlarmMode::LightOnly,
      .detail = "light on, no sound"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, ActionLines, ::testing::ValuesIn(kLines), alarmtest::rowName);

// A row without an expected entry: the reader has to give back an empty optional, not a partly
// filled entry.
struct RefusedCase
{
    const char *name;
    std::string line;
};

class RefusedLines : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedLines, GiveNoEntry)
{
    EXPECT_FALSE(common::parseActionLine(GetParam().line).has_value()) << GetParam().line;
}

// Several rows sit close to a form that is accepted. A uid without a name is read, a name without
// a uid is not; a line with no "in" part is read, one with "in" and nothing after it is not. The
// last row breaks off inside the uid, so the digits 10 must not pass for a complete number.
const RefusedCase kRefused[] = {
    {"OtherProgram", "Started Session 4 of User root."},
    {"UnknownAction", "reset by root (uid 0) in /opt/korvane-alarm: nothing done"},
    {"NoUid", "start by root in /opt/korvane-alarm: nothing done"},
    {"EmptyFolder", "start by root (uid 0) in : nothing done"},
    {"NoResult", "start by root (uid 0) in /opt/korvane-alarm: COM1 -> /dev/ttyS0 (9600,n,8,1)"},
    {"ModeOutsideTheTable", "start by root (uid 0) in /x: COM1 (9600,n,8,1): sent light on (mode 6)"},
    {"ModeNoNumber", "start by root (uid 0) in /x: COM1 (9600,n,8,1): sent light on (mode one)"},
    {"FailureNumberNoNumber", "stop by root (uid 0) in /x: failure x at reading Set.ini"},
    {"Truncated", "start by korvane-op1 (uid 10"},
};

INSTANTIATE_TEST_SUITE_P(Lines, RefusedLines, ::testing::ValuesIn(kRefused), alarmtest::rowName);

// What the programs write is what the reader reads: a record through the
// writer's line and back.
class WrittenLines : public ::testing::Test
{
protected:
    // The record of a run in an alarm's folder, as the programs fill it in.
    ActionEntry readBack(common::RunRecord record)
    {
        // The record is taken by value, so setting the folder here leaves the caller's record as
        // it was, ready to be changed and read back again.
        record.folder = u"/opt/korvane-alarm/alarms/room-1";
        const std::string line = platform::journalSafe(common::journalLine(record));
        const std::optional<ActionEntry> entry = common::parseActionLine(line);
        // An ASSERT cannot be used in a function that returns a value, hence the EXPECT followed
        // by an early return of a default entry.
        EXPECT_TRUE(entry) << line;
        if (!entry)
            return {};
        EXPECT_EQ(entry->folder, "/opt/korvane-alarm/alarms/room-1") << line;
        // No test sets a uid, so the line has to carry that of the process running the tests,
        // whoever starts them.
        EXPECT_EQ(entry->uid, ::getuid()) << line;
        return *entry;
    }
};

TEST_F(WrittenLines, ASentFrameAndAFailureReadBack)
{
    common::RunRecord sent;
    sent.action = "all off";
    sent.port = u"COM4";
    sent.target = u"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
    sent.settings = u"115200,n,8,1";
    // The mode is never named here: it has to come back as AllOff from the frame alone.
    sent.takeSent(platform::fromAscii(alarmtest::frames::kAllOff));
    ActionEntry entry = readBack(sent);
    EXPECT_EQ(entry.action, Action::AllOff);
    EXPECT_EQ(entry.port, "COM4");
    EXPECT_EQ(entry.target, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_EQ(entry.settings, "115200,n,8,1");
    EXPECT_EQ(entry.result, ActionResult::Sent);
    EXPECT_EQ(entry.mode, AlarmMode::AllOff);

    common::RunRecord failed = sent;
    failed.action = "start";
    // The copy still carries the frame sent above; it is cleared so that the record describes a
    // run that failed.
    failed.sent.reset();
    failed.step = "writing the frame";
    failed.failure = platform::Failure(57, "", "Broken pipe");
    entry = readBack(failed);
    EXPECT_EQ(entry.action, Action::Start);
    EXPECT_EQ(entry.result, ActionResult::Failure);
    EXPECT_EQ(entry.failure, 57);
    EXPECT_EQ(entry.step, "writing the frame");
    EXPECT_EQ(entry.detail, "Broken pipe");
    // Nothing in the record sets this directly. The next check changes the step alone and expects
    // the opposite answer, so the wording of the step decides it, and rewording a step in the
    // programs can change what the reader concludes.
    EXPECT_TRUE(entry.frameMayHaveLeft);

    failed.step = "opening the port";
    EXPECT_FALSE(readBack(failed).frameMayHaveLeft);
}

TEST_F(WrittenLines, ASaveAndARunThatDidNothingReadBack)
{
    common::RunRecord save;
    save.action = "save";
    save.file = u"/nonexistent/Set.ini";
    // The outcome is free text whose beginning decides the result: "saved whole: " gives Saved and
    // is dropped from the detail, which starts at "Com=COM2".
    save.outcome = "saved whole: Com=COM2 Bps=2400 Sound=0 Light=1";
    ActionEntry entry = readBack(save);
    EXPECT_EQ(entry.action, Action::Save);
    EXPECT_EQ(entry.file, "/nonexistent/Set.ini");
    EXPECT_EQ(entry.result, ActionResult::Saved);
    EXPECT_EQ(entry.detail, "Com=COM2 Bps=2400 Sound=0 Light=1");

    common::RunRecord nothing;
    nothing.action = "stop";
    // Neither port nor file is set, so the outcome follows the folder directly. "nothing done: "
    // gives NothingDone, and the rest is the detail.
    nothing.outcome = "nothing done: another run of this program by this user is under way";
    entry = readBack(nothing);
    EXPECT_EQ(entry.action, Action::Stop);
    EXPECT_EQ(entry.result, ActionResult::NothingDone);
    EXPECT_EQ(entry.detail, "another run of this program by this user is under way");
}

} // namespace
