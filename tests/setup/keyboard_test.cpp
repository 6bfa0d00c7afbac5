// The setup window driven from the keyboard on a real, active window: Return
// and Enter press the focused command button; the first focus and Tab enter an
// option group at its selected option, so that Space there changes nothing.

#include "support/frames.h"
#include "support/keyboard_round.h"
#include "support/named_rows.h"
#include "tool_fixture.h"

#include "common/alarm_link.h"
#include "platform/qt/toolkit.h"

#include <QApplication>

#include <string>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::PrintTo;

using namespace tessalytest;
namespace box_result = platform::box_result;
using namespace std::chrono_literals;

QString focused()
{
    QWidget *w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("(none)");
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, key, modifiers);
}

class Keyboard : public ToolTest
{
protected:
    void showLoaded(int sound, int light)
    {
        loadWith(QStringLiteral("COM1"), 9600, sound, light);
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Tab `count` times from where the focus is; the names of the stops.
    QStringList tabStops(int count, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QStringList stops;
        for (int i = 0; i < count; ++i) {
            press(modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
            stops << focused();
        }
        return stops;
    }
};

// ---- Return and Enter ----

struct ReturnCase
{
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class ReturnKey : public Keyboard, public ::testing::WithParamInterface<ReturnCase>
{
};

TEST_P(ReturnKey, PressesTheFocusedCommandButtonAndNothingElse)
{
    const ReturnCase &c = GetParam();
    showLoaded(1, 1);

    // On a list nothing is pressed: there is no default button.
    form->rateList()->setFocus(Qt::TabFocusReason);
    press(c.key, c.modifiers);
    EXPECT_TRUE(ready());
    EXPECT_EQ(services.count(), 0u);
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());

    // "参数测试".
    form->testButton()->setFocus(Qt::TabFocusReason);
    press(c.key, c.modifiers);
    EXPECT_TRUE(active());
    EXPECT_EQ(line.readAtLeast(9), frames::bytes(frames::kLightSound1));

    // "全部关闭".
    form->allOffButton()->setFocus(Qt::TabFocusReason);
    press(c.key, c.modifiers);
    EXPECT_TRUE(ready());
    EXPECT_EQ(line.readAtLeast(9), kAllOffBytes);
    EXPECT_FALSE(form->behaviour().port().portOpen());

    // "保存并退出", answered No: saved, the window stays.
    form->saveButton()->setFocus(Qt::TabFocusReason);
    services.answer(box_result::No);
    press(c.key, c.modifiers);
    EXPECT_EQ(shownBoxes(), std::vector<ExpectedBox>{askLeaveAfterSave()});
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), alarmtest::standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

TEST_P(ReturnKey, DoesNotPressAButtonTheFocusIsNotOn)
{
    const ReturnCase &c = GetParam();
    showLoaded(1, 1);
    sound(1)->setFocus(Qt::TabFocusReason);
    press(c.key, c.modifiers);
    form->pendingBox()->setFocus(Qt::TabFocusReason);
    press(c.key, c.modifiers);
    EXPECT_TRUE(ready());
    EXPECT_EQ(services.count(), 0u);
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReturnKey,
    ::testing::Values(ReturnCase{.name = "Return", .key = Qt::Key_Return, .modifiers = Qt::NoModifier},
                      ReturnCase{.name = "KeypadEnter", .key = Qt::Key_Enter, .modifiers = Qt::KeypadModifier}),
    alarmtest::rowName);

TEST_F(Keyboard, ReturnWithAModifierPressesNothing)
{
    showLoaded(1, 1);
    form->testButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return, Qt::ControlModifier);
    press(Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(ready());
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

// ---- The first focus and Tab ----

struct FocusCase
{
    const char *name;
    int sound;
    int light;
    QString firstFocus;
    // The stops that Tab visits from there, round the window and back.
    QStringList tabStops;
};

class FirstFocus : public Keyboard, public ::testing::WithParamInterface<FocusCase>
{
};

TEST_P(FirstFocus, LandsOnTheSelectedOptionAndSpaceChangesNothing)
{
    const FocusCase &c = GetParam();
    showLoaded(c.sound, c.light);
    EXPECT_EQ(focused(), c.firstFocus);

    // Space presses the option that is selected already: the choice and its
    // frame stay.
    press(Qt::Key_Space);
    EXPECT_TRUE(sound(c.sound)->isChecked());
    EXPECT_TRUE(light(c.light)->isChecked());
    if (!pending().isEmpty()) {
        EXPECT_EQ(pending(), platform::toQString(common::Select_Frame(static_cast<std::int16_t>(c.light),
                                                                      static_cast<std::int16_t>(c.sound))));
    }
    EXPECT_EQ(services.count(), 0u);

    EXPECT_EQ(tabStops(static_cast<int>(c.tabStops.size())), c.tabStops);
}

const QStringList kAfterOptions = {"Combo_CKH", "Combo_BTL", "Com_Close", "Com_Test", "Txt_Send"};

INSTANTIATE_TEST_SUITE_P(
    StoredOptions, FirstFocus,
    ::testing::Values(FocusCase{.name = "Sound1Light1",
                                .sound = 1,
                                .light = 1,
                                .firstFocus = "Opt_Sound(1)",
                                .tabStops = QStringList{"Opt_Light(1)"} + kAfterOptions + QStringList{"Opt_Sound(1)"}},
                      FocusCase{.name = "Sound0Light1",
                                .sound = 0,
                                .light = 1,
                                .firstFocus = "Opt_Sound(0)",
                                .tabStops = QStringList{"Opt_Light(1)"} + kAfterOptions + QStringList{"Opt_Sound(0)"}},
                      FocusCase{.name = "Sound1Light0",
                                .sound = 1,
                                .light = 0,
                                .firstFocus = "Opt_Sound(1)",
                                .tabStops = QStringList{"Opt_Light(0)"} + kAfterOptions + QStringList{"Opt_Sound(1)"}}),
    alarmtest::rowName);

// "声音2" stored in Set.ini is selected but greyed and takes no focus: the
// sound group's first enabled option is its stop, so that the keyboard still
// reaches the group (the first focus lands there too).
struct GreyedCase
{
    const char *name;
    int light;
};

class GreyedSound2 : public Keyboard, public ::testing::WithParamInterface<GreyedCase>
{
};

TEST_P(GreyedSound2, TabStillReachesTheSoundGroup)
{
    const GreyedCase &c = GetParam();
    showLoaded(2, c.light);
    const QString lightStop = QStringLiteral("Opt_Light(%1)").arg(c.light);
    EXPECT_EQ(focused(), QStringLiteral("Opt_Sound(0)"));
    EXPECT_EQ(tabStops(7), QStringList{lightStop} + kAfterOptions + QStringList{"Opt_Sound(0)"});
    EXPECT_EQ(tabStops(2, Qt::ShiftModifier), QStringList({"Txt_Send", "Com_Test"}));
    form->portList()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabStops(2, Qt::ShiftModifier), QStringList({lightStop, "Opt_Sound(0)"}));
    // Reaching the group changes nothing: "声音2" stays chosen.
    EXPECT_TRUE(sound(2)->isChecked());
    EXPECT_EQ(form->behaviour().choice().sound, 2);
    EXPECT_EQ(services.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StoredOptions, GreyedSound2,
                         ::testing::Values(GreyedCase{.name = "Light0", .light = 0},
                                           GreyedCase{.name = "Light1", .light = 1}),
                         alarmtest::rowName);

TEST_F(Keyboard, SpaceOnTheGreyedGroupsStopChoosesItAndSound2DoesNotComeBack)
{
    showLoaded(2, 1);
    ASSERT_EQ(focused(), QStringLiteral("Opt_Sound(0)"));
    press(Qt::Key_Space);
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_EQ(pending(), QString::fromLatin1(frames::kLightOnly));
    // The arrow keys pass over the greyed option.
    press(Qt::Key_Down);
    EXPECT_TRUE(sound(1)->isChecked());
    press(Qt::Key_Down);
    EXPECT_FALSE(sound(2)->isChecked());
    EXPECT_EQ(form->behaviour().choice().sound, form->soundGroup()->checkedId());
    form->portList()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabStops(2, Qt::ShiftModifier),
              QStringList({"Opt_Light(1)", QStringLiteral("Opt_Sound(%1)").arg(form->soundGroup()->checkedId())}));
}

TEST_F(Keyboard, TabBackIntoAGroupLandsOnItsNewSelection)
{
    showLoaded(1, 1);
    ASSERT_EQ(focused(), QStringLiteral("Opt_Sound(1)"));
    // An arrow key moves the selection within the group and runs its click.
    press(Qt::Key_Up);
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_EQ(pending(), QString::fromLatin1(frames::kLightOnly));
    EXPECT_EQ(tabStops(2), QStringList({"Opt_Light(1)", "Combo_CKH"}));
    EXPECT_EQ(tabStops(2, Qt::ShiftModifier), QStringList({"Opt_Light(1)", "Opt_Sound(0)"}));

    // A click elsewhere in the group moves the stop with the selection.
    click(sound(1));
    click(light(0));
    form->rateList()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabStops(3, Qt::ShiftModifier), QStringList({"Combo_CKH", "Opt_Light(0)", "Opt_Sound(1)"}));
    EXPECT_TRUE(sound(1)->isChecked());
    EXPECT_TRUE(light(0)->isChecked());
}

TEST_F(Keyboard, SelectionsMadeByTheProgramMoveTheStop)
{
    showLoaded(1, 1);
    form->behaviour().selectLight(0);
    form->behaviour().selectSound(0);
    form->behaviour().selectLight(1);
    form->portList()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabStops(2, Qt::ShiftModifier), QStringList({"Opt_Light(1)", "Opt_Sound(0)"}));
}

// ---- The keyboard-only round ----

// A key by xdotool's name, as the Windows test presses it under Wine.
void pressNamed(const std::string &name)
{
    if (name == "shift+Tab")
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    else if (name == "Tab")
        press(Qt::Key_Tab);
    else if (name == "Up")
        press(Qt::Key_Up);
    else if (name == "space")
        press(Qt::Key_Space);
    else if (name == "Return")
        press(Qt::Key_Return);
    else
        FAIL() << "no key named " << name;
}

// The round that tests/windows plays on the Windows window under Wine: the
// same keys leave the focus on the same controls and put the same frames on
// the line. A button that greys itself hands the focus on.
TEST_F(Keyboard, TheKeyboardOnlyRoundTestsSwitchesOffAndSaves)
{
    namespace round = alarmtest::keyboard_round;
    loadWith(QString::fromLatin1(round::kPort), round::kBaud, 1, 1);
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(focused(), QString::fromLatin1(round::kFirstFocus));
    for (const round::Step &step : round::kSteps) {
        SCOPED_TRACE(std::string(step.key) + " to " + step.focusAfter);
        if (step.answer != round::Answer::None)
            services.answer(static_cast<int>(step.answer));
        pressNamed(step.key);
        EXPECT_EQ(focused(), QString::fromUtf8(step.focusAfter));
        if (step.frame)
            EXPECT_EQ(line.readAtLeast(9).toHex().toUpper(), QByteArray(step.frame));
        else
            EXPECT_TRUE(line.readUntilQuiet(50ms).isEmpty());
    }
    services.answer(box_result::Yes);
    pressNamed(round::kLastKey);
    ASSERT_TRUE(form->behaviour().ended().has_value());
    EXPECT_EQ(*form->behaviour().ended(), 0);
    EXPECT_EQ(services.count(), 2u);
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")),
              alarmtest::standardSetIni(QString::fromLatin1(round::kPort), round::kBaud, round::kSavedSound,
                                        round::kSavedLight));
}

} // namespace
