// The setup tool's behaviour object without widgets: a view that records what
// it is told to show, a real pseudo-terminal behind COMn, a real Set.ini, the
// boxes answered and the waits observed through the platform's seams.

#include "setup/form1_behaviour.h"

#include "support/frames.h"
#include "support/expected_boxes.h"
#include "support/expected_window.h"
#include "support/named_rows.h"
#include "support/program_folder.h"
#include "support/pseudo_terminal.h"
#include "support/test_services.h"

#include "common/exit_status.h"

#include "platform/failure/failure.h"
#include "platform/journal/journal.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;
using tessaly::Control;
using namespace std::chrono_literals;
namespace exit_status = common::exit_status;
namespace box_result = platform::box_result;

namespace expected_window = alarmtest::expected_window;

// What a view shows, kept as the behaviour tells it, from the window as it is
// created.
class RecordingView : public tessaly::Form1View
{
public:
    RecordingView()
    {
        for (const expected_window::Row &r : expected_window::kControls) {
            enabled[r.id] = r.enabled;
            if (r.selected)
                selected[r.group] = r.id;
        }
    }

    void addEntries(Control list, std::span<const std::u16string_view> add) override
    {
        for (std::u16string_view entry : add)
            entries[list].push_back(platform::toUtf8(entry));
    }
    void selectEntry(Control list, int index) override { shownEntry[list] = index; }
    void selectOption(Control option) override { selected[expected_window::of(option).group] = option; }
    void enable(Control control, bool on) override { enabled[control] = on; }
    void showPending(platform::TextView text) override { pendingHistory.push_back(platform::toUtf8(text)); }

    std::string pending() const { return pendingHistory.empty() ? std::string() : pendingHistory.back(); }
    int selectedElement(tessaly::Group group) const { return expected_window::of(selected.at(group)).element; }
    bool ready() const { return enabled.at(Control::TestButton) && !enabled.at(Control::AllOffButton); }
    bool active() const { return !enabled.at(Control::TestButton) && enabled.at(Control::AllOffButton); }

    std::map<Control, std::vector<std::string>> entries;
    std::map<Control, int> shownEntry;
    std::map<tessaly::Group, Control> selected;
    std::map<Control, bool> enabled;
    std::vector<std::string> pendingHistory;
};

// The frames are hex text, the same form in which the view is told the pending frame. To compare
// them with what arrived on the line, the tests turn them into bytes with fromHex.
const std::string kLightOnly = frames::kLightOnly;
const std::string kSound1Only = frames::kSound1Only;
const std::string kLightSound1 = frames::kLightSound1;
const std::string kLightSound2 = frames::kLightSound2;
const std::string kSound2Only = frames::kSound2Only;
const std::string kAllOff = frames::kAllOff;
using alarmtest::ExpectedBox;
using alarmtest::boxes::askLeaveAfterSave;
using alarmtest::boxes::noStateChosen;
using alarmtest::boxes::portError;

class Behaviour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Boxes without a title of their own carry the program's name.
        services.setProgramName(u"Tessaly");
        services.setProgramFolder(folder.corePath());
    }

    common::Outcome load(const QByteArray &setIni)
    {
        folder.writeSetIni(setIni);
        return behaviour.load();
    }

    // Loaded from a good Set.ini whose port is the pseudo-terminal.
    void loadWith(const char *com, int bps, int sound, int light)
    {
        line.linkAs(folder.file(QString::fromLatin1(com).trimmed().toUpper()));
        ASSERT_FALSE(load(alarmtest::standardSetIni(QString::fromLatin1(com), bps, sound, light)).has_value());
        services.clear();
        view.pendingHistory.clear();
    }

    std::vector<ExpectedBox> shownBoxes() const { return alarmtest::seen(services.shown()); }

    // The raw bytes are returned, so comparing two reads proves that the file did not change at
    // all, not merely that its values are equal.
    QByteArray setIni() const { return folder.read(QStringLiteral("Set.ini")); }

    alarmtest::ProgramFolder folder;
    alarmtest::PseudoTerminal line;
    alarmtest::TestServices services;
    RecordingView view;
    tessaly::Form1Behaviour behaviour{services, view};
};

// ---------------------------------------------------------------- load step

struct LoadCase
{
    const char *name;
    const char *com;
    const char *bps;
    int sound;
    int light;
    // Both shown values are positions in the lists, not port numbers or rates: COM9 is 8 and
    // 115200 is 7.
    int portShown; // -1: no selection
    int rateShown;
    std::vector<std::string> pendingHistory; // every change while loading
    std::vector<ExpectedBox> boxes;
};

class Load : public Behaviour, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(Load, FillsTheListsSelectsTheStoredChoiceAndRunsTheClickOfEachChange)
{
    const LoadCase &c = GetParam();
    ASSERT_FALSE(load(alarmtest::systemSection({{"Com", c.com},
                                                {"Bps", c.bps},
                                                {"Sound", QString::number(c.sound)},
                                                {"Light", QString::number(c.light)},
                                                {"WorkTime", "2.5"},
                                                {"Shutup", "quorrath.exe"}}))
                     .has_value());
    EXPECT_EQ(view.entries[Control::PortList],
              std::vector<std::string>({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
    EXPECT_EQ(view.entries[Control::RateList],
              std::vector<std::string>({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(view.shownEntry[Control::PortList], c.portShown);
    EXPECT_EQ(view.shownEntry[Control::RateList], c.rateShown);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Sound), c.sound);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Light), c.light);
    EXPECT_EQ(behaviour.choice().sound, c.sound);
    EXPECT_EQ(behaviour.choice().light, c.light);
    EXPECT_EQ(view.pendingHistory, c.pendingHistory);
    EXPECT_EQ(shownBoxes(), c.boxes);
    EXPECT_TRUE(view.ready());
    EXPECT_FALSE(view.enabled[Control::Sound2]);
    EXPECT_EQ(behaviour.loaded().system.Com, platform::fromUtf8(c.com));
    EXPECT_EQ(behaviour.loaded().system.Sound, c.sound);
    EXPECT_EQ(behaviour.loaded().system.Light, c.light);
    EXPECT_DOUBLE_EQ(behaviour.loaded().WorkTime, 2.5);
    EXPECT_EQ(behaviour.loaded().Shutup, u"quorrath.exe");
    EXPECT_EQ(behaviour.settingsPath(), folder.coreSetIni());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Load,
    ::testing::Values(
        // The window's own selections: no click handling, nothing pending.
        LoadCase{"Light1Sound1RunsNoClickHandling", "COM1", "9600", 1, 1, 0, 3, {}, {}},
        LoadCase{"Sound0RunsTheSoundClick", "COM2", "1200", 0, 1, 1, 0, {kLightOnly}, {}},
        LoadCase{"Light0RunsTheLightClick", "COM9", "115200", 1, 0, 8, 7, {kSound1Only}, {}},
        // Sound first (light still on), then light off: refused once.
        LoadCase{"Light0Sound0RefusesOnce", "COM1", "9600", 0, 0, 0, 3, {kLightOnly, ""}, {noStateChosen()}},
        LoadCase{"Sound2IsSelectedThoughGreyed", "COM1", "9600", 2, 1, 0, 3, {kLightSound2}, {}},
        LoadCase{"Sound2WithoutLight", "COM1", "9600", 2, 0, 0, 3, {kLightSound2, "", kSound2Only}, {}},
        LoadCase{"PortInAnyCaseWithBlanks", " com4 ", "9600", 1, 1, 3, 3, {}, {}},
        LoadCase{"ValuesThatNameNoEntry", "COM12", "300", 1, 1, -1, -1, {}, {}},
        // The entries of the lists, each found by its stored value.
        LoadCase{"Com3At19200", "COM3", "19200", 1, 1, 2, 4, {}, {}},
        LoadCase{"Rate57600", "COM1", "57600", 1, 1, 0, 6, {}, {}},
        LoadCase{"Rate38400", "COM1", "38400", 1, 1, 0, 5, {}, {}},
        LoadCase{"HighRatesReadBack", "COM9", "115200", 1, 1, 8, 7, {}, {}},
        LoadCase{"LetterCaseOfComIgnored", "com2", "1200", 1, 1, 1, 0, {}, {}},
        LoadCase{"RateWithLeadingZeroIsItsNumber", "COM4", "09600", 1, 1, 3, 3, {}, {}},
        LoadCase{"UnknownPortLeavesNoSelection", "COM12", "9600", 1, 1, -1, 3, {}, {}},
        LoadCase{"UnknownRateLeavesNoSelection", "COM1", "300", 1, 1, 0, -1, {}, {}}),
    alarmtest::rowName);

struct FailedLoadCase
{
    const char *name;
    alarmtest::KeyValues keys;
    alarmtest::boxes::Untrapped failure;
    // A missing key brings a box of the reader's own before the failure, while a key that is there
    // with an unusable value brings none. The expected total is this number plus one for the
    // report.
    int readerBoxes; // boxes of the reader before the report
};

class FailedLoad : public Behaviour, public ::testing::WithParamInterface<FailedLoadCase>
{
};

// All six keys good but `key`, which holds `value` (a null value: no line).
alarmtest::KeyValues goodKeysWith(const QString &key, const QString &value)
{
    // In Qt a literal "" is empty but not null. Passing "" therefore keeps the key's line with
    // nothing after the equals sign, while QString() drops the line. BpsEmpty and BpsMissing rest
    // on this difference.
    alarmtest::KeyValues keys{{"Com", "COM1"}, {"Bps", "9600"},   {"Sound", "1"},
                              {"Light", "1"},  {"WorkTime", "5"}, {"Shutup", "quorrath"}};
    // The list is rebuilt in its original order with the changed key in its old place, so each row
    // differs from a good file in that one key only.
    alarmtest::KeyValues out;
    for (auto &kv : keys) {
        if (kv.first != key)
            out.push_back(kv);
        else if (!value.isNull())
            out.emplace_back(key, value);
    }
    return out;
}

TEST_P(FailedLoad, EndsWithTheUntrappedReportAndRunsNoFurtherEvent)
{
    const FailedLoadCase &c = GetParam();
    line.linkAs(folder.file(QStringLiteral("COM1")));
    const QByteArray file = alarmtest::systemSection(c.keys);
    EXPECT_EQ(load(file), exit_status::Untrapped);
    ASSERT_EQ(services.count(), static_cast<std::size_t>(c.readerBoxes + 1));
    EXPECT_EQ(alarmtest::seen(services.shown().back()), alarmtest::boxes::untrapped(u"Tessaly", c.failure));
    EXPECT_EQ(behaviour.ended(), exit_status::Untrapped);

    // The program has ended: a click the view still delivers runs nothing.
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_FALSE(behaviour.saveClicked().has_value());
    EXPECT_EQ(services.count(), static_cast<std::size_t>(c.readerBoxes + 1));
    EXPECT_FALSE(behaviour.port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    EXPECT_EQ(setIni(), file);
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
}

namespace failures = alarmtest::boxes;

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedLoad,
    ::testing::Values(
        FailedLoadCase{"BpsNotANumber", goodKeysWith("Bps", "fast"), failures::kTypeMismatch, 0},
        FailedLoadCase{"BpsEmpty", goodKeysWith("Bps", ""), failures::kTypeMismatch, 0},
        FailedLoadCase{"BpsMissing", goodKeysWith("Bps", QString()), failures::kTypeMismatch, 1},
        FailedLoadCase{"BpsBeyond32Bits", goodKeysWith("Bps", "4294967296"), failures::kOverflow, 0},
        FailedLoadCase{"SoundBeyond16Bits", goodKeysWith("Sound", "40000"), failures::kOverflow, 0},
        FailedLoadCase{"SoundAbove2", goodKeysWith("Sound", "3"), failures::kSubscriptOutOfRange, 0},
        FailedLoadCase{"SoundNegative", goodKeysWith("Sound", "-1"), failures::kSubscriptOutOfRange, 0},
        FailedLoadCase{"LightAbove1", goodKeysWith("Light", "2"), failures::kSubscriptOutOfRange, 0},
        FailedLoadCase{"LightNotANumber", goodKeysWith("Light", "on"), failures::kTypeMismatch, 0},
        FailedLoadCase{"WorkTimeNotANumber", goodKeysWith("WorkTime", "soon"), failures::kTypeMismatch, 0},
        FailedLoadCase{"WorkTimeMissing", goodKeysWith("WorkTime", QString()), failures::kTypeMismatch, 1}),
    alarmtest::rowName);

TEST_F(Behaviour, MissingSetIniShowsItsBoxAndEndsWithTheListsEmpty)
{
    EXPECT_EQ(behaviour.load(), exit_status::ConfigMissing);
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{alarmtest::boxes::noSetIni()});
    EXPECT_EQ(services.shown().front().style, platform::box_style::OkError);
    EXPECT_TRUE(view.entries.empty());
}

TEST_F(Behaviour, MissingShutupGivesOnlyTheReadersReport)
{
    EXPECT_FALSE(load(alarmtest::systemSection(goodKeysWith("Shutup", QString()))).has_value());
    ASSERT_EQ(services.count(), 1u);
    EXPECT_EQ(services.shown().front().style, platform::box_style::AbortRetryIgnore);
    EXPECT_TRUE(behaviour.loaded().Shutup.empty());
    EXPECT_EQ(view.shownEntry[Control::PortList], 0);
    EXPECT_FALSE(behaviour.ended().has_value());
}

// ------------------------------------------------------------ option clicks

TEST_F(Behaviour, ClicksKeepThePendingFrameInStepRefuseNeitherLightNorSoundAndIgnoreTheGreyedOption)
{
    loadWith("COM1", 9600, 1, 1);
    EXPECT_FALSE(behaviour.soundClicked(0).has_value());
    EXPECT_EQ(view.pending(), kLightOnly);
    EXPECT_EQ(services.count(), 0u);
    // Light off as well: refused at once, the new selection stays.
    EXPECT_FALSE(behaviour.lightClicked(0).has_value());
    EXPECT_EQ(behaviour.choice().light, 0);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Light), 0);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Sound), 0);
    EXPECT_EQ(behaviour.pending(), u"");
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{noStateChosen()});
    EXPECT_EQ(services.shown().back().style, platform::box_style::OkError);

    behaviour.soundClicked(2);
    EXPECT_EQ(behaviour.choice().sound, 0);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Sound), 0);
    EXPECT_EQ(services.count(), 1u);

    // A click on the option already selected runs the click handling again.
    behaviour.lightClicked(0);
    EXPECT_EQ(services.count(), 2u);

    behaviour.soundClicked(1);
    EXPECT_EQ(view.pending(), kSound1Only);
    behaviour.lightClicked(1);
    EXPECT_EQ(view.pending(), kLightSound1);
    EXPECT_EQ(services.count(), 2u);
    EXPECT_EQ(view.pendingHistory, std::vector<std::string>({kLightOnly, "", kSound1Only, "", kLightSound1}));
    // Nothing is sent by an option click.
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    EXPECT_FALSE(behaviour.port().portOpen());
}

TEST_F(Behaviour, Sound2LeftForAnotherSoundCannotBeChosenAgain)
{
    loadWith("COM1", 9600, 2, 1);
    behaviour.soundClicked(0);
    EXPECT_EQ(view.pending(), kLightOnly);
    behaviour.soundClicked(2);
    EXPECT_EQ(behaviour.choice().sound, 0);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Sound), 0);
    EXPECT_EQ(view.pending(), kLightOnly);
}

TEST_F(Behaviour, ProgramSelectionOfTheSelectedOptionRunsNothing)
{
    loadWith("COM1", 9600, 0, 0);
    behaviour.selectLight(0);
    behaviour.selectSound(0);
    EXPECT_EQ(services.count(), 0u);
    behaviour.selectLight(1);
    EXPECT_EQ(view.pending(), kLightOnly);
    EXPECT_EQ(view.pendingHistory, std::vector<std::string>({kLightOnly}));
}

// ------------------------------------------------------------- the buttons

TEST_F(Behaviour, TestSendsTheChosenFrameOnTheChosenLineAndAllOffSwitchesOffAndCloses)
{
    loadWith("COM1", 9600, 1, 1);
    line.linkAs(folder.file(QStringLiteral("COM3")));
    behaviour.portChosen(2);
    behaviour.rateChosen(4);
    behaviour.soundClicked(0);

    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kLightOnly.c_str()));
    EXPECT_TRUE(view.active());
    EXPECT_TRUE(behaviour.port().portOpen());
    EXPECT_EQ(behaviour.port().commPort(), 3);
    EXPECT_EQ(behaviour.port().settings(), u"19200,n,8,1");
    EXPECT_EQ(alarmtest::baudOf(line.lineSettings()), 19200);
    EXPECT_TRUE(services.waits().empty());
    // "参数测试" is greyed: a second click the view passes on does nothing.
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());

    // A changed choice is not sent until the next test.
    behaviour.soundClicked(1);
    EXPECT_EQ(view.pending(), kLightSound1);
    EXPECT_TRUE(view.active());

    EXPECT_FALSE(behaviour.allOffClicked().has_value());
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kAllOff.c_str()));
    EXPECT_EQ(view.pending(), kAllOff);
    EXPECT_TRUE(view.ready());
    EXPECT_FALSE(behaviour.port().portOpen());
    EXPECT_EQ(services.waits(), std::vector<std::chrono::milliseconds>({500ms}));
    EXPECT_EQ(services.count(), 0u);

    // The next test sends the new choice.
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kLightSound1.c_str()));
    EXPECT_TRUE(view.active());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_F(Behaviour, TestWithNeitherLightNorSoundIsRefusedAndOpensNothing)
{
    loadWith("COM1", 9600, 0, 0);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{noStateChosen()});
    EXPECT_TRUE(view.ready());
    EXPECT_FALSE(behaviour.port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_F(Behaviour, AfterAFailedOpeningTheNextTestTriesAgainFromTheStart)
{
    loadWith("COM1", 9600, 1, 1);
    // Another program holds the port.
    platform::SerialControl other;
    other.setPortFolder(folder.corePath());
    other.setCommPort(1);
    other.setPortOpen(true);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{portError(alarmtest::boxes::kPortHeld)});
    EXPECT_TRUE(view.ready());
    EXPECT_FALSE(behaviour.port().portOpen());

    // Choosing a port that names no device: the setup tool's wording.
    other.setPortOpen(false);
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("gone")), folder.file(QStringLiteral("COM2"))));
    behaviour.portChosen(1);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    ASSERT_EQ(services.count(), 2u);
    EXPECT_EQ(alarmtest::seen(services.shown()[1]), portError(alarmtest::boxes::kNoSuchPortInWindow));
    EXPECT_TRUE(view.ready());

    // The next test tries again from the start.
    behaviour.portChosen(0);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kLightSound1.c_str()));
    EXPECT_TRUE(view.active());
    EXPECT_EQ(services.count(), 2u);
}

TEST_F(Behaviour, AFailedWriteLeavesThePortOpenAndTheExitStillSwitchesOff)
{
    loadWith("COM1", 9600, 1, 1);
    // The line stops taking bytes (output suspended), so the write cannot finish.
    const int stopper = ::open(line.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(stopper, 0);
    ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    ASSERT_EQ(services.count(), 1u);
    EXPECT_EQ(alarmtest::seen(services.shown()[0]), portError(alarmtest::boxes::otherError(57)));
    EXPECT_TRUE(view.ready());
    EXPECT_TRUE(behaviour.port().portOpen());

    // The line takes bytes again; leaving sends the all-off frame over the
    // port still open, and nothing of the failed frame.
    ASSERT_EQ(::tcflow(stopper, TCOON), 0);
    ::close(stopper);
    services.answer(box_result::Yes);
    EXPECT_EQ(behaviour.saveClicked(), exit_status::Success);
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kAllOff.c_str()));
    EXPECT_FALSE(behaviour.port().portOpen());
    EXPECT_EQ(services.waits(), std::vector<std::chrono::milliseconds>({500ms}));
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_F(Behaviour, AllOffSwitchesTheButtonsBeforeItSendsAndAFailedSendEndsTheProgram)
{
    loadWith("COM1", 9600, 1, 1);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    ASSERT_EQ(line.readAtLeast(9).size(), 9);
    line.closeMaster(); // the device is gone
    EXPECT_EQ(behaviour.allOffClicked(), exit_status::Untrapped);
    EXPECT_TRUE(view.ready());
    EXPECT_EQ(view.pending(), kAllOff);
    ASSERT_EQ(services.count(), 1u);
    EXPECT_EQ(alarmtest::seen(services.shown()[0]),
              alarmtest::boxes::untrapped(u"Tessaly", alarmtest::boxes::kDeviceIoError));
    EXPECT_TRUE(services.waits().empty());
}

struct TestFailureCase
{
    const char *name;
    const char *com; // in Set.ini
    bool portHeld;   // another control holds COM1
    ExpectedBox box;
    bool portOpenAfter;
};

class TestFailure : public Behaviour, public ::testing::WithParamInterface<TestFailureCase>
{
};

TEST_P(TestFailure, IsReportedAndTheButtonsGoBack)
{
    const TestFailureCase &c = GetParam();
    line.linkAs(folder.file(QStringLiteral("COM1")));
    // COM2 names no device (and never the machine's own /dev/ttyS1).
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("gone")), folder.file(QStringLiteral("COM2"))));
    ASSERT_FALSE(load(alarmtest::standardSetIni(QString::fromLatin1(c.com), 9600, 1, 1)).has_value());
    platform::SerialControl other;
    other.setPortFolder(folder.corePath());
    other.setCommPort(1);
    if (c.portHeld)
        other.setPortOpen(true);

    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{c.box});
    EXPECT_EQ(services.shown()[0].style, platform::box_style::OkError);
    EXPECT_TRUE(view.ready());
    EXPECT_EQ(behaviour.port().portOpen(), c.portOpenAfter);
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    EXPECT_FALSE(behaviour.ended().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestFailure,
    ::testing::Values(
        TestFailureCase{"PortHeldByAnother", "COM1", true, portError(alarmtest::boxes::kPortHeld), false},
        TestFailureCase{"NoSuchPort", "COM2", false, portError(alarmtest::boxes::kNoSuchPortInWindow), false},
        // A list left without a selection: the invalid property value, nothing touched.
        TestFailureCase{"PortNamesNoEntry", "COM12", false, portError(alarmtest::boxes::otherError(380)), false}),
    alarmtest::rowName);

TEST_F(Behaviour, SaveWritesTheChoiceAskedNoKeepsAllAndYesSwitchesOffAndEnds)
{
    loadWith("COM2", 4800, 1, 1);
    ASSERT_FALSE(behaviour.testClicked().has_value());
    ASSERT_EQ(line.readAtLeast(9), QByteArray::fromHex(kLightSound1.c_str()));
    behaviour.lightClicked(0);
    behaviour.rateChosen(7);

    services.answer(box_result::No);
    EXPECT_FALSE(behaviour.saveClicked().has_value());
    const QByteArray saved = alarmtest::systemSection({{"Com", "COM2"},
                                                       {"Bps", "115200"},
                                                       {"Sound", "1"},
                                                       {"Light", "0"},
                                                       {"WorkTime", "5"},
                                                       {"Shutup", "quorrath"}});
    EXPECT_EQ(setIni(), saved);
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{askLeaveAfterSave()});
    EXPECT_EQ(services.shown()[0].style, platform::box_style::YesNoQuestion);
    EXPECT_TRUE(view.active());
    EXPECT_TRUE(behaviour.port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());

    services.answer(box_result::Yes);
    EXPECT_EQ(behaviour.saveClicked(), exit_status::Success);
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kAllOff.c_str()));
    EXPECT_EQ(view.pending(), kAllOff);
    EXPECT_FALSE(behaviour.port().portOpen());
    EXPECT_EQ(services.waits(), std::vector<std::chrono::milliseconds>({500ms}));
    EXPECT_EQ(behaviour.ended(), exit_status::Success);
    EXPECT_EQ(services.count(), 2u);
}

// The refusal comes before any writing: Set.ini keeps its bytes and not even the System.tmp copy
// appears. Loading this pair shows the same box, which loadWith has cleared, so the one seen here
// belongs to the save.
TEST_F(Behaviour, SaveWithNeitherLightNorSoundIsRefusedAndWritesNothing)
{
    loadWith("COM1", 9600, 0, 0);
    const QByteArray before = setIni();
    EXPECT_FALSE(behaviour.saveClicked().has_value());
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{noStateChosen()});
    EXPECT_EQ(setIni(), before);
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
}

TEST_F(Behaviour, AFailedSaveEndsWithTheUntrappedReportAndSetIniWhole)
{
    loadWith("COM1", 9600, 1, 1);
    const QByteArray before = setIni();
    // The copy's place is taken by a folder: the save cannot write it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("System.tmp")));
    EXPECT_EQ(behaviour.saveClicked(), exit_status::Untrapped);
    ASSERT_EQ(services.count(), 1u);
    EXPECT_EQ(services.shown()[0].title, u"Tessaly");
    EXPECT_TRUE(services.shown()[0].text.starts_with(u"运行时错误"));
    EXPECT_EQ(setIni(), before);
}

// A Set.ini of the six keys with these four values.
QByteArray setIniWith(const QString &com, const QString &bps, const QString &sound, const QString &light)
{
    return alarmtest::systemSection(
        {{"Com", com}, {"Bps", bps}, {"Sound", sound}, {"Light", light}, {"WorkTime", "5"}, {"Shutup", "quorrath"}});
}

TEST_F(Behaviour, SaveWritesTheFourChoicesAsksAndEndsOnYesAndTheNextStartShowsThem)
{
    loadWith("COM1", 9600, 1, 1);
    behaviour.portChosen(2);
    behaviour.rateChosen(7);
    behaviour.soundClicked(0);
    services.answer(box_result::Yes);

    EXPECT_EQ(behaviour.saveClicked(), exit_status::Success);
    const QByteArray expected = setIniWith("COM3", "115200", "0", "1");
    EXPECT_EQ(setIni(), expected);
    EXPECT_EQ(folder.read(QStringLiteral("System.tmp")), expected);
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{askLeaveAfterSave()});
    EXPECT_EQ(services.shown()[0].style, platform::box_style::YesNoQuestion);
    // The port was closed: nothing is sent, nothing waited for.
    EXPECT_TRUE(services.waits().empty());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());

    // The next start shows what was saved.
    RecordingView next;
    tessaly::Form1Behaviour again{services, next};
    ASSERT_FALSE(again.load().has_value());
    EXPECT_EQ(next.shownEntry[Control::PortList], 2);
    EXPECT_EQ(next.shownEntry[Control::RateList], 7);
    EXPECT_EQ(next.selectedElement(tessaly::Group::Sound), 0);
    EXPECT_EQ(next.selectedElement(tessaly::Group::Light), 1);
}

TEST_F(Behaviour, SaveWritesSound2OnlyWhileItIsSelected)
{
    loadWith("COM1", 9600, 2, 1);
    services.answer(box_result::No);
    behaviour.saveClicked();
    EXPECT_EQ(setIni(), setIniWith("COM1", "9600", "2", "1"));
    behaviour.soundClicked(1);
    services.answer(box_result::No);
    behaviour.saveClicked();
    EXPECT_EQ(setIni(), setIniWith("COM1", "9600", "1", "1"));
}

TEST_F(Behaviour, SaveKeepsAStoredValueThatNamesNoEntry)
{
    line.linkAs(folder.file(QStringLiteral("COM1")));
    ASSERT_FALSE(load(setIniWith("COM12", "300", "1", "1")).has_value());
    behaviour.lightClicked(0);
    services.answer(box_result::No);
    behaviour.saveClicked();
    EXPECT_EQ(setIni(), setIniWith("COM12", "300", "1", "0"));

    // Once the operator picks entries, they are saved.
    behaviour.portChosen(1);
    behaviour.rateChosen(1);
    services.answer(box_result::No);
    behaviour.saveClicked();
    EXPECT_EQ(setIni(), setIniWith("COM2", "2400", "1", "0"));
}

TEST_F(Behaviour, AnLfSetIniLoadsAndASaveWritesItBackInCrLf)
{
    line.linkAs(folder.file(QStringLiteral("COM3")));
    ASSERT_FALSE(load("[System]\nCom=COM3\nBps=19200\nSound=0\nLight=1\nWorkTime=5\nShutup=quorrath\n").has_value());
    EXPECT_EQ(services.count(), 0u);
    EXPECT_EQ(view.shownEntry[Control::PortList], 2);
    EXPECT_EQ(view.shownEntry[Control::RateList], 4);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Sound), 0);
    EXPECT_EQ(view.selectedElement(tessaly::Group::Light), 1);

    services.answer(box_result::Yes);
    EXPECT_EQ(behaviour.saveClicked(), exit_status::Success);
    EXPECT_EQ(setIni(), setIniWith("COM3", "19200", "0", "1"));
}

// A list left without a selection by the load step: "参数测试" reports it as
// a failed opening would be reported and keeps the window and every choice.
struct NoSelectionCase
{
    const char *name;
    const char *com;
    const char *bps;
};

class TestWithoutSelection : public Behaviour, public ::testing::WithParamInterface<NoSelectionCase>
{
};

TEST_P(TestWithoutSelection, ReportsTheInvalidValueKeepsTheWindowAndSendsNothing)
{
    const NoSelectionCase &c = GetParam();
    line.linkAs(folder.file(QStringLiteral("COM1")));
    ASSERT_FALSE(load(setIniWith(c.com, c.bps, "1", "0")).has_value());
    behaviour.soundClicked(0);
    behaviour.lightClicked(1);
    const std::string chosen = view.pending();
    const tessaly::Form1Behaviour::Choice before = behaviour.choice();
    const std::map<Control, int> shown = view.shownEntry;
    services.clear();

    EXPECT_FALSE(behaviour.testClicked().has_value()) << "the window stays";
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{portError(alarmtest::boxes::otherError(380))});
    EXPECT_EQ(services.shown().at(0).style, platform::box_style::OkError);
    EXPECT_TRUE(view.ready());
    EXPECT_FALSE(behaviour.port().portOpen());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    // Every choice made so far is still there.
    EXPECT_EQ(behaviour.choice().sound, 0);
    EXPECT_EQ(behaviour.choice().light, 1);
    EXPECT_EQ(behaviour.choice().port, before.port);
    EXPECT_EQ(behaviour.choice().rate, before.rate);
    EXPECT_EQ(view.pending(), chosen);
    EXPECT_EQ(view.shownEntry, shown);

    // Once both lists show an entry, the test goes ahead.
    if (!before.port)
        behaviour.portChosen(0);
    if (!before.rate)
        behaviour.rateChosen(3);
    services.clear();
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(services.count(), 0u);
    EXPECT_TRUE(view.active());
    EXPECT_EQ(line.readAtLeast(9), QByteArray::fromHex(kLightOnly.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Lists, TestWithoutSelection,
                         ::testing::Values(NoSelectionCase{.name = "PortNamesNoEntry", .com = "COM12", .bps = "9600"},
                                           NoSelectionCase{.name = "RateNamesNoEntry", .com = "COM1", .bps = "300"},
                                           NoSelectionCase{.name = "NeitherNamesAnEntry", .com = "COM0", .bps = "75"}),
                         alarmtest::rowName);

// ------------------------------------------------- the system log

// The tool's lines of the system log, as its services take them (the real
// program's reach the log socket: tests/programs/journal_test.cpp).
class Journal : public Behaviour
{
protected:
    // The one line the last action left, as the log gets it.
    std::string lineOf(platform::JournalLevel level)
    {
        const auto &lines = services.journaled();
        if (m_read >= lines.size())
            return "(no line)";
        const alarmtest::TestServices::JournalLine &line = lines[m_read++];
        EXPECT_EQ(line.level, level);
        return platform::journalSafe(line.text);
    }
    // The lines not yet looked at.
    std::size_t unread() const { return services.journaled().size() - m_read; }

    // Whoever runs the tests: root in CI, a developer's own user elsewhere.
    std::string by() const
    {
        const passwd *pw = ::getpwuid(::getuid());
        return "by " + std::string(pw ? pw->pw_name : "?") + " (uid " + std::to_string(::getuid()) + ") in " +
               folder.path().toStdString() + ": ";
    }

    static constexpr platform::JournalLevel kNotice = platform::JournalLevel::Notice;
    static constexpr platform::JournalLevel kError = platform::JournalLevel::Error;
    std::size_t m_read = 0;
};

TEST_F(Journal, TestAndAllOffEachLeaveOneLine)
{
    loadWith("COM1", 9600, 1, 1);
    const std::string onLine = "COM1 -> " + line.slavePath().toStdString() + " (9600,n,8,1)";
    ASSERT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(lineOf(kNotice), "test " + by() + onLine + ": sent light on, sound 1 (mode 1)");
    // Choosing another port later changes nothing of where the all-off goes.
    behaviour.portChosen(4);
    ASSERT_FALSE(behaviour.allOffClicked().has_value());
    EXPECT_EQ(lineOf(kNotice), "all off " + by() + onLine + ": sent light off, no sound (mode 0)");
    // Option clicks and a refused test leave nothing.
    behaviour.lightClicked(0);
    behaviour.soundClicked(0);
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(unread(), 0u);
}

TEST_F(Journal, AFailedTestNamesTheNumberTheStepAndTheCause)
{
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB-gone"), folder.file(QStringLiteral("COM2"))));
    ASSERT_FALSE(load(alarmtest::standardSetIni(QStringLiteral("COM2"), 2400, 0, 1)).has_value());
    EXPECT_FALSE(behaviour.testClicked().has_value());
    EXPECT_EQ(lineOf(kError), "test " + by() +
                                  "COM2 -> /dev/ttyUSB-gone (2400,n,8,1): failure 8002 at opening the port: No such "
                                  "file or directory");
    EXPECT_EQ(unread(), 0u);
}

TEST_F(Journal, ASaveNamesTheFileAndWhetherItWasWhole)
{
    loadWith("COM1", 9600, 1, 1);
    behaviour.rateChosen(7);
    services.answer(box_result::No);
    EXPECT_FALSE(behaviour.saveClicked().has_value());
    const std::string file = folder.setIni().toStdString();
    EXPECT_EQ(lineOf(kNotice), "save " + by() + file + ": saved whole: Com=COM1 Bps=115200 Sound=1 Light=1");
    EXPECT_EQ(unread(), 0u) << "the question and its answer are not logged";

    // The copy's place is taken by a folder: the save cannot write it.
    ASSERT_TRUE(QFile::remove(folder.file(QStringLiteral("System.tmp"))));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("System.tmp")));
    EXPECT_EQ(behaviour.saveClicked(), exit_status::Untrapped);
    const std::string failed = lineOf(kError);
    EXPECT_EQ(failed.rfind("save " + by() + file + ": failure ", 0), 0u) << failed;
    EXPECT_NE(failed.find(" at saving: "), std::string::npos) << failed;
    EXPECT_TRUE(failed.ends_with("; not saved, Set.ini keeps what it held")) << failed;
}

// The package's Set.ini is a link to the file that is written: both are named.
TEST_F(Journal, ASaveThroughALinkNamesTheFileItWrote)
{
    const QString real = folder.file(QStringLiteral("real.ini"));
    folder.write(QStringLiteral("real.ini"), alarmtest::standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    line.linkAs(folder.file(QStringLiteral("COM1")));
    ASSERT_TRUE(QFile::link(real, folder.setIni()));
    ASSERT_FALSE(behaviour.load().has_value());
    services.answer(box_result::No);
    EXPECT_FALSE(behaviour.saveClicked().has_value());
    EXPECT_EQ(lineOf(kNotice), "save " + by() + folder.setIni().toStdString() + " -> " + real.toStdString() +
                                   ": saved whole: Com=COM1 Bps=9600 Sound=1 Light=1");
}

// ------------------------------------------------- the window as data

// What every view builds its tab order from: frames and labels take no focus.
TEST(Layout, TabOrderRunsFromTheSoundOptionsToTheHiddenTextBoxAndAllOff)
{
    std::vector<std::string> names;
    for (Control id : tessaly::tabOrder())
        names.emplace_back(expected_window::of(id).name);
    EXPECT_EQ(names, std::vector<std::string>({"Opt_Sound(0)", "Opt_Sound(1)", "Opt_Sound(2)", "Opt_Light(0)",
                                               "Opt_Light(1)", "Combo_CKH", "Combo_BTL", "Com_Close", "Com_Test",
                                               "Txt_Send", "Com_AllClose"}));
}

struct TabStopCase
{
    const char *name;
    // Positions count from 0 within one option group and index the enabled list. In selected, -1
    // means that no option is chosen; in stop, it means that the group takes no focus.
    int selected;
    std::vector<bool> enabled;
    int stop;
};

class TabStop : public ::testing::TestWithParam<TabStopCase>
{
};

TEST_P(TabStop, IsTheSelectedOptionOrWhileItIsGreyedTheFirstEnabledOne)
{
    const TabStopCase &c = GetParam();
    EXPECT_EQ(tessaly::tabStopElement(c.selected, c.enabled), c.stop);
}

// With option 2 selected but greyed, the stop falls back to the first enabled option: 0 when that
// one is enabled, 1 when it is greyed too. With everything greyed, even a valid selection of 0
// gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, TabStop,
                         ::testing::Values(TabStopCase{"Selected", 1, {true, true, false}, 1},
                                           TabStopCase{"GreyedSound2Selected", 2, {true, true, false}, 0},
                                           TabStopCase{"FirstGreyed", 2, {false, true, false}, 1},
                                           TabStopCase{"NoneSelected", -1, {true, true}, 0},
                                           TabStopCase{"NoneEnabled", 0, {false, false}, -1}),
                         alarmtest::rowName);

} // namespace
