// The setup tool behind its window: the load step, option clicks,
// Txt_Refresh, "参数测试", "全部关闭", "保存并退出" and the close box, on a real
// pseudo-terminal and a real Set.ini.

#include "support/frames.h"
#include "support/named_rows.h"
#include "tool_fixture.h"

#include "common/exit_status.h"

#include "platform/failure/failure.h"
#include "platform/process/process.h"
#include "platform/qt/toolkit.h"
#include "platform/serial/serial_control.h"

#include <QApplication>
#include <QDir>

#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

using namespace tessalytest;
using namespace std::chrono_literals;
namespace exit_status = common::exit_status;
namespace box_result = platform::box_result;
namespace fn = platform::failure_number;

const QString kTitle = QStringLiteral("Tessaly");

QByteArray frame(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// ---------------------------------------------------------------- load step

struct LoadCase
{
    const char *name;
    int sound;
    int light;
    int checkedSound;
    int checkedLight;
    QStringList pendingHistory; // every change of Txt_Send while loading
    std::vector<ExpectedBox> boxes;
};

class LoadOptions : public ToolTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(LoadOptions, SelectsTheStoredOptionsRunningTheClickHandlingOfEachChange)
{
    const LoadCase &c = GetParam();
    const auto ended = load(alarmtest::standardSetIni(QStringLiteral("COM1"), 9600, c.sound, c.light));
    ASSERT_FALSE(ended.has_value()) << *ended;
    EXPECT_TRUE(sound(c.checkedSound)->isChecked());
    EXPECT_TRUE(light(c.checkedLight)->isChecked());
    EXPECT_EQ(form->soundGroup()->checkedId(), c.checkedSound);
    EXPECT_EQ(form->lightGroup()->checkedId(), c.checkedLight);
    EXPECT_EQ(pendingHistory, c.pendingHistory);
    EXPECT_EQ(shownBoxes(), c.boxes);
    EXPECT_FALSE(sound(2)->isEnabled());
    EXPECT_TRUE(ready());
    EXPECT_EQ(form->behaviour().loaded().system.Sound, c.sound);
    EXPECT_EQ(form->behaviour().loaded().system.Light, c.light);
}

const QString kLightOnly = QString::fromLatin1(frames::kLightOnly);
const QString kSound1Only = QString::fromLatin1(frames::kSound1Only);
const QString kLightSound1 = QString::fromLatin1(frames::kLightSound1);
const QString kLightSound2 = QString::fromLatin1(frames::kLightSound2);
const QString kSound2Only = QString::fromLatin1(frames::kSound2Only);

INSTANTIATE_TEST_SUITE_P(Cases, LoadOptions,
                         ::testing::Values(
                             // The window's own selections: no click handling, nothing pending.
                             LoadCase{.name = "Light1Sound1RunsNoClickHandling",
                                      .sound = 1,
                                      .light = 1,
                                      .checkedSound = 1,
                                      .checkedLight = 1,
                                      .pendingHistory = {},
                                      .boxes = {}},
                             LoadCase{.name = "Sound0RunsTheSoundClick",
                                      .sound = 0,
                                      .light = 1,
                                      .checkedSound = 0,
                                      .checkedLight = 1,
                                      .pendingHistory = {kLightOnly},
                                      .boxes = {}},
                             LoadCase{.name = "Light0RunsTheLightClick",
                                      .sound = 1,
                                      .light = 0,
                                      .checkedSound = 1,
                                      .checkedLight = 0,
                                      .pendingHistory = {kSound1Only},
                                      .boxes = {}},
                             // Sound first (light still on), then light off: refused once.
                             LoadCase{.name = "Light0Sound0RefusesOnce",
                                      .sound = 0,
                                      .light = 0,
                                      .checkedSound = 0,
                                      .checkedLight = 0,
                                      .pendingHistory = {kLightOnly, QString()},
                                      .boxes = {noStateChosen()}},
                             LoadCase{.name = "Sound2IsSelectedThoughGreyed",
                                      .sound = 2,
                                      .light = 1,
                                      .checkedSound = 2,
                                      .checkedLight = 1,
                                      .pendingHistory = {kLightSound2},
                                      .boxes = {}},
                             LoadCase{.name = "Sound2WithoutLight",
                                      .sound = 2,
                                      .light = 0,
                                      .checkedSound = 2,
                                      .checkedLight = 0,
                                      .pendingHistory = {kLightSound2, QString(), kSound2Only},
                                      .boxes = {}}),
                         alarmtest::rowName);

struct ListCase
{
    const char *name;
    QString com;
    QString bps;
    QString portShown; // empty: no selection
    QString rateShown;
};

class LoadLists : public ToolTest, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(LoadLists, FillsTheListsAndSelectsTheStoredEntries)
{
    const ListCase &c = GetParam();
    const auto ended = load(alarmtest::systemSection({{"Com", c.com},
                                                      {"Bps", c.bps},
                                                      {"Sound", "1"},
                                                      {"Light", "1"},
                                                      {"WorkTime", "2.5"},
                                                      {"Shutup", "quorrath.exe"}}));
    ASSERT_FALSE(ended.has_value()) << *ended;
    QStringList ports;
    for (int i = 0; i < form->portList()->count(); ++i)
        ports << form->portList()->itemText(i);
    QStringList rates;
    for (int i = 0; i < form->rateList()->count(); ++i)
        rates << form->rateList()->itemText(i);
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
    EXPECT_EQ(rates, QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(form->portList()->currentText(), c.portShown);
    EXPECT_EQ(form->rateList()->currentText(), c.rateShown);
    EXPECT_EQ(form->portList()->currentIndex() < 0, c.portShown.isEmpty());
    EXPECT_EQ(form->rateList()->currentIndex() < 0, c.rateShown.isEmpty());
    EXPECT_EQ(platform::toQString(form->behaviour().loaded().system.Com), c.com);
    EXPECT_DOUBLE_EQ(form->behaviour().loaded().WorkTime, 2.5);
    EXPECT_EQ(form->behaviour().loaded().Shutup, u"quorrath.exe");
    EXPECT_EQ(boxes.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadLists,
    ::testing::Values(
        ListCase{.name = "Com3At19200", .com = "COM3", .bps = "19200", .portShown = "COM3", .rateShown = "19200"},
        ListCase{
            .name = "HighRatesReadBack", .com = "COM9", .bps = "115200", .portShown = "COM9", .rateShown = "115200"},
        ListCase{.name = "Rate57600", .com = "COM1", .bps = "57600", .portShown = "COM1", .rateShown = "57600"},
        ListCase{.name = "Rate38400", .com = "COM1", .bps = "38400", .portShown = "COM1", .rateShown = "38400"},
        ListCase{
            .name = "LetterCaseOfComIgnored", .com = "com2", .bps = "1200", .portShown = "COM2", .rateShown = "1200"},
        ListCase{.name = "RateWithLeadingZeroIsItsNumber",
                 .com = "COM4",
                 .bps = "09600",
                 .portShown = "COM4",
                 .rateShown = "9600"},
        ListCase{.name = "UnknownPortLeavesNoSelection",
                 .com = "COM12",
                 .bps = "9600",
                 .portShown = "",
                 .rateShown = "9600"},
        ListCase{
            .name = "UnknownRateLeavesNoSelection", .com = "COM1", .bps = "300", .portShown = "COM1", .rateShown = ""}),
    alarmtest::rowName);

// ------------------------------------------------------------ option clicks

TEST_F(ToolTest, OptionClicksKeepThePendingFrameInStepAndRefuseNeitherLightNorSound)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);

    EXPECT_FALSE(click(sound(0)).has_value());
    EXPECT_EQ(pending(), kLightOnly);
    EXPECT_EQ(boxes.count(), 0u);

    // Light off as well: refused at once, the new selection stays.
    EXPECT_FALSE(click(light(0)).has_value());
    EXPECT_TRUE(light(0)->isChecked());
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{noStateChosen()});
    EXPECT_EQ(boxes.shown().back().style, platform::box_style::OkError);

    // A click on the option already selected runs the click handling again.
    click(light(0));
    EXPECT_EQ(boxes.count(), 2u);

    click(sound(1));
    EXPECT_EQ(pending(), kSound1Only);
    click(light(1));
    EXPECT_EQ(pending(), kLightSound1);
    EXPECT_EQ(boxes.count(), 2u);
    // Nothing is sent by an option click.
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    EXPECT_FALSE(form->behaviour().port().portOpen());
}

TEST_F(ToolTest, GreyedSound2CannotBeClicked)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 0);
    const QStringList before = pendingHistory;
    click(sound(2));
    EXPECT_TRUE(sound(1)->isChecked());
    EXPECT_FALSE(sound(2)->isChecked());
    EXPECT_EQ(pending(), kSound1Only);
    EXPECT_EQ(pendingHistory, before);
}

TEST_F(ToolTest, Sound2LeftForAnotherSoundCannotBeChosenAgain)
{
    loadWith(QStringLiteral("COM1"), 9600, 2, 1);
    click(sound(0));
    EXPECT_EQ(pending(), kLightOnly);
    click(sound(2));
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_EQ(pending(), kLightOnly);
}

TEST_F(ToolTest, KeyboardSelectionRunsTheClickHandlingOnce)
{
    loadWith(QStringLiteral("COM1"), 9600, 0, 1);
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    sound(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sound(0), Qt::Key_Down);
    EXPECT_TRUE(sound(1)->isChecked());
    EXPECT_EQ(pendingHistory, QStringList({QString(), kLightSound1}));
}

TEST_F(ToolTest, ProgramSelectionOfTheSelectedOptionRunsNothing)
{
    loadWith(QStringLiteral("COM1"), 9600, 0, 0);
    form->behaviour().selectLight(0);
    form->behaviour().selectSound(0);
    EXPECT_EQ(boxes.count(), 0u);
    form->behaviour().selectLight(1);
    EXPECT_EQ(pending(), kLightOnly);
    EXPECT_EQ(pendingHistory, QStringList({kLightOnly}));
}

// ------------------------------------------------------------- the buttons

TEST_F(ToolTest, TestSendsTheChosenFrameAndAllOffSendsTheAllOffFrameAndCloses)
{
    loadWith(QStringLiteral("COM3"), 19200, 0, 1);
    EXPECT_EQ(form->portList()->currentText(), QStringLiteral("COM3"));

    EXPECT_FALSE(click(form->testButton()).has_value());
    EXPECT_EQ(line.readAtLeast(9), frame(frames::kLightOnly));
    EXPECT_TRUE(active());
    EXPECT_TRUE(form->behaviour().port().portOpen());
    EXPECT_EQ(form->behaviour().port().commPort(), 3);
    EXPECT_EQ(form->behaviour().port().settings(), u"19200,n,8,1");
    EXPECT_EQ(alarmtest::baudOf(line.lineSettings()), 19200);
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(trap.waits().empty());

    // A changed choice is not sent until the next test.
    click(sound(1));
    EXPECT_EQ(pending(), kLightSound1);
    EXPECT_TRUE(active());

    EXPECT_FALSE(click(form->allOffButton()).has_value());
    EXPECT_EQ(line.readAtLeast(9), kAllOffBytes);
    EXPECT_EQ(pending(), QString::fromLatin1(frames::kAllOff));
    EXPECT_TRUE(ready());
    EXPECT_FALSE(form->behaviour().port().portOpen());
    EXPECT_EQ(trap.waits(), std::vector<std::chrono::milliseconds>({500ms}));

    // The next test sends the new choice.
    click(form->testButton());
    EXPECT_EQ(line.readAtLeast(9), frame(frames::kLightSound1));
    EXPECT_TRUE(active());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_F(ToolTest, TestWithNeitherLightNorSoundIsRefusedAndOpensNothing)
{
    loadWith(QStringLiteral("COM1"), 9600, 0, 0);
    click(form->testButton());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{noStateChosen()});
    EXPECT_TRUE(ready());
    EXPECT_FALSE(form->behaviour().port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_F(ToolTest, AFailedOpeningIsReportedAndTheButtonsGoBack)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);
    // Another program holds the port.
    platform::SerialControl other;
    other.setPortFolder(folder.corePath());
    other.setCommPort(1);
    other.setPortOpen(true);

    EXPECT_FALSE(click(form->testButton()).has_value());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(alarmtest::seen(boxes.shown()[0]), portError(alarmtest::boxes::kPortHeld));
    EXPECT_EQ(boxes.shown()[0].style, platform::box_style::OkError);
    EXPECT_TRUE(ready());
    EXPECT_FALSE(form->behaviour().port().portOpen());

    // Choosing a port that names no device: the setup tool's wording.
    other.setPortOpen(false);
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("gone")), folder.file(QStringLiteral("COM2"))));
    form->portList()->setCurrentText(QStringLiteral("COM2"));
    click(form->testButton());
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(alarmtest::seen(boxes.shown()[1]), portError(alarmtest::boxes::kNoSuchPortInWindow));
    EXPECT_TRUE(ready());

    // The next test tries again from the start.
    form->portList()->setCurrentText(QStringLiteral("COM1"));
    click(form->testButton());
    EXPECT_EQ(line.readAtLeast(9), frame(frames::kLightSound1));
    EXPECT_TRUE(active());
    EXPECT_EQ(boxes.count(), 2u);
}

TEST_F(ToolTest, AFailedWriteLeavesThePortOpenAndTheExitStillSwitchesOff)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);
    // The line stops taking bytes (output suspended), so the write cannot finish.
    const int stopper = ::open(line.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(stopper, 0);
    ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);
    click(form->testButton());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(alarmtest::seen(boxes.shown()[0]), portError(alarmtest::boxes::otherError(57)));
    EXPECT_TRUE(ready());
    EXPECT_TRUE(form->behaviour().port().portOpen());

    // The line takes bytes again; leaving sends the all-off frame over the
    // port still open, and nothing of the failed frame.
    ASSERT_EQ(::tcflow(stopper, TCOON), 0);
    ::close(stopper);
    boxes.answer(box_result::Yes);
    const auto ended = click(form->saveButton());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, exit_status::Success);
    EXPECT_EQ(line.readAtLeast(9), kAllOffBytes);
    EXPECT_FALSE(form->behaviour().port().portOpen());
    EXPECT_EQ(trap.waits(), std::vector<std::chrono::milliseconds>({500ms}));
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_F(ToolTest, AllOffSwitchesTheButtonsBeforeItSendsAndAFailedSendEndsTheProgram)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);
    click(form->testButton());
    ASSERT_EQ(line.readAtLeast(9).size(), 9);
    line.closeMaster(); // the device is gone
    const auto ended = click(form->allOffButton());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, exit_status::Untrapped);
    EXPECT_TRUE(ready());
    EXPECT_EQ(pending(), QString::fromLatin1(frames::kAllOff));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(alarmtest::seen(boxes.shown()[0]), alarmtest::boxes::untrapped(u"Tessaly", alarmtest::boxes::kDeviceIoError));
    EXPECT_TRUE(trap.waits().empty());
}

QByteArray setIniWith(const QString &com, const QString &bps, const QString &sound, const QString &light)
{
    return alarmtest::systemSection(
        {{"Com", com}, {"Bps", bps}, {"Sound", sound}, {"Light", light}, {"WorkTime", "5"}, {"Shutup", "quorrath"}});
}

// A list left without a selection by the load step: "参数测试" reports it as
// a failed opening would be reported and keeps the window and every choice.
struct NoSelectionCase
{
    const char *name;
    const char *com;
    const char *bps;
};

class TestWithoutSelection : public ToolTest, public ::testing::WithParamInterface<NoSelectionCase>
{
};

TEST_P(TestWithoutSelection, ReportsTheInvalidValueKeepsTheWindowAndSendsNothing)
{
    const NoSelectionCase &c = GetParam();
    line.linkAs(folder.file(QStringLiteral("COM1")));
    ASSERT_FALSE(load(setIniWith(c.com, c.bps, "1", "0")).has_value());
    boxes.clear();
    click(sound(0));
    click(light(1));
    const QString chosen = pending();
    const QString portShown = form->portList()->currentText();
    const QString rateShown = form->rateList()->currentText();
    boxes.clear();

    EXPECT_FALSE(click(form->testButton()).has_value()) << "the window stays";
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{portError(alarmtest::boxes::otherError(380))});
    EXPECT_EQ(boxes.shown().at(0).style, platform::box_style::OkError);
    EXPECT_TRUE(ready());
    EXPECT_FALSE(form->behaviour().port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    // Every choice made so far is still there.
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_TRUE(light(1)->isChecked());
    EXPECT_EQ(pending(), chosen);
    EXPECT_EQ(form->portList()->currentText(), portShown);
    EXPECT_EQ(form->rateList()->currentText(), rateShown);

    // Once both lists show an entry, the test goes ahead.
    if (form->portList()->currentIndex() < 0)
        form->portList()->setCurrentText(QStringLiteral("COM1"));
    if (form->rateList()->currentIndex() < 0)
        form->rateList()->setCurrentText(QStringLiteral("9600"));
    boxes.clear();
    EXPECT_FALSE(click(form->testButton()).has_value());
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(active());
    EXPECT_EQ(line.readAtLeast(9), frame(frames::kLightOnly));
}

INSTANTIATE_TEST_SUITE_P(Lists, TestWithoutSelection,
                         ::testing::Values(NoSelectionCase{.name = "PortNamesNoEntry", .com = "COM12", .bps = "9600"},
                                           NoSelectionCase{.name = "RateNamesNoEntry", .com = "COM1", .bps = "300"},
                                           NoSelectionCase{.name = "NeitherNamesAnEntry", .com = "COM0", .bps = "75"}),
                         alarmtest::rowName);

// ------------------------------------------------------------ save and exit

TEST_F(ToolTest, SaveWritesTheFourChoicesAsksAndEndsOnYes)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);
    form->portList()->setCurrentText(QStringLiteral("COM3"));
    form->rateList()->setCurrentText(QStringLiteral("115200"));
    click(sound(0));
    boxes.answer(box_result::Yes);

    const auto ended = click(form->saveButton());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, exit_status::Success);
    const QByteArray expected = setIniWith("COM3", "115200", "0", "1");
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), expected);
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), expected);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{askLeaveAfterSave()});
    EXPECT_EQ(boxes.shown()[0].style, platform::box_style::YesNoQuestion);
    // The port was closed: nothing is sent, nothing waited for.
    EXPECT_TRUE(trap.waits().empty());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());

    // The next start shows what was saved.
    ASSERT_FALSE(load(expected).has_value());
    EXPECT_EQ(form->portList()->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form->rateList()->currentText(), QStringLiteral("115200"));
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_TRUE(light(1)->isChecked());
}

TEST_F(ToolTest, SaveAnsweredNoKeepsTheWindowThePortAndTheButtons)
{
    loadWith(QStringLiteral("COM2"), 4800, 1, 1);
    click(form->testButton());
    ASSERT_EQ(line.readAtLeast(9), frame(frames::kLightSound1));
    click(light(0));

    boxes.answer(box_result::No);
    EXPECT_FALSE(click(form->saveButton()).has_value());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), setIniWith("COM2", "4800", "1", "0"));
    EXPECT_TRUE(active());
    EXPECT_TRUE(form->behaviour().port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());

    // Yes with the port open: the all-off frame, the wait, the close, the end.
    boxes.answer(box_result::Yes);
    const auto ended = click(form->saveButton());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, exit_status::Success);
    EXPECT_EQ(line.readAtLeast(9), kAllOffBytes);
    EXPECT_EQ(pending(), QString::fromLatin1(frames::kAllOff));
    EXPECT_FALSE(form->behaviour().port().portOpen());
    EXPECT_EQ(trap.waits(), std::vector<std::chrono::milliseconds>({500ms}));
    EXPECT_EQ(boxes.count(), 2u);
}

TEST_F(ToolTest, SaveWithNeitherLightNorSoundWritesNothing)
{
    loadWith(QStringLiteral("COM1"), 9600, 0, 0);
    const QByteArray before = folder.read(QStringLiteral("Set.ini"));
    EXPECT_FALSE(click(form->saveButton()).has_value());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{noStateChosen()});
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), before);
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
}

TEST_F(ToolTest, SaveWritesSound2OnlyWhileItIsSelected)
{
    loadWith(QStringLiteral("COM1"), 9600, 2, 1);
    boxes.answer(box_result::No);
    click(form->saveButton());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), setIniWith("COM1", "9600", "2", "1"));
    click(sound(1));
    boxes.answer(box_result::No);
    click(form->saveButton());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), setIniWith("COM1", "9600", "1", "1"));
}

TEST_F(ToolTest, SaveKeepsAStoredValueThatNamesNoEntry)
{
    line.linkAs(folder.file(QStringLiteral("COM1")));
    ASSERT_FALSE(load(setIniWith("COM12", "300", "1", "1")).has_value());
    click(light(0));
    boxes.answer(box_result::No);
    click(form->saveButton());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), setIniWith("COM12", "300", "1", "0"));

    // Once the operator picks entries, they are saved.
    form->portList()->setCurrentText(QStringLiteral("COM2"));
    form->rateList()->setCurrentText(QStringLiteral("2400"));
    boxes.answer(box_result::No);
    click(form->saveButton());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), setIniWith("COM2", "2400", "1", "0"));
}

TEST_F(ToolTest, AnLfSetIniLoadsAndASaveWritesItBackInCrLf)
{
    line.linkAs(folder.file(QStringLiteral("COM3")));
    ASSERT_FALSE(load("[System]\nCom=COM3\nBps=19200\nSound=0\nLight=1\nWorkTime=5\nShutup=quorrath\n").has_value());
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(form->portList()->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form->rateList()->currentText(), QStringLiteral("19200"));
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_TRUE(light(1)->isChecked());

    boxes.answer(box_result::Yes);
    ASSERT_TRUE(click(form->saveButton()).has_value());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), setIniWith("COM3", "19200", "0", "1"));
}

TEST_F(ToolTest, AFailedSaveEndsWithTheUntrappedReportAndSetIniWhole)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);
    const QByteArray before = folder.read(QStringLiteral("Set.ini"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("System.tmp")));
    const auto ended = click(form->saveButton());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, exit_status::Untrapped);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(platform::toQString(boxes.shown()[0].title), kTitle);
    EXPECT_TRUE(platform::toQString(boxes.shown()[0].text).startsWith(QStringLiteral("运行时错误")));
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), before);
}

TEST_F(ToolTest, TheCloseBoxEndsWithoutSavingOrSending)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 1);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    click(form->testButton());
    ASSERT_EQ(line.readAtLeast(9).size(), 9);
    click(light(0));
    const QByteArray before = folder.read(QStringLiteral("Set.ini"));

    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->behaviour().ended().has_value());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), before);
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

} // namespace
