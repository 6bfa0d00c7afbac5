// The setup tool's window on its behaviour: what the widgets show of the load
// step and carry into it (the lists, the options, a key, the close box), on a
// real pseudo-terminal and a real Set.ini. The behaviour itself (load, clicks,
// "参数测试", "全部关闭", "保存并退出") is tested without widgets in
// form1_behaviour_test.cpp.

#include "support/frames.h"
#include "tool_fixture.h"

#include "common/exit_status.h"

#include "platform/qt/toolkit.h"

#include <QApplication>

namespace {

namespace frames = alarmtest::frames;

using namespace tessalytest;
using namespace std::chrono_literals;
namespace exit_status = common::exit_status;
namespace box_result = platform::box_result;

const QString kLightOnly = QString::fromLatin1(frames::kLightOnly);
const QString kSound1Only = QString::fromLatin1(frames::kSound1Only);
const QString kLightSound1 = QString::fromLatin1(frames::kLightSound1);

// Serves both as input for load() and as the exact file expected after a save. WorkTime and Shutup
// are fixed here, so a byte-for-byte match also shows that saving carries over the two values the
// window offers no choice for.
QByteArray setIniWith(const QString &com, const QString &bps, const QString &sound, const QString &light)
{
    return alarmtest::systemSection(
        {{"Com", com}, {"Bps", bps}, {"Sound", sound}, {"Light", light}, {"WorkTime", "5"}, {"Shutup", "quorrath"}});
}

// The lists hold their entries and show the loaded choice; what the operator
// picks in them and in the options is what a save writes, and the next start
// shows it.
TEST_F(ToolTest, TheWidgetsShowTheLoadAndCarryTheChoiceIntoTheSave)
{
    loadWith(QStringLiteral("COM3"), 19200, 1, 1);
    QStringList ports;
    for (int i = 0; i < form->portList()->count(); ++i)
        ports << form->portList()->itemText(i);
    QStringList rates;
    for (int i = 0; i < form->rateList()->count(); ++i)
        rates << form->rateList()->itemText(i);
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
    EXPECT_EQ(rates, QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(form->portList()->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form->rateList()->currentText(), QStringLiteral("19200"));
    EXPECT_TRUE(sound(1)->isChecked());
    EXPECT_TRUE(light(1)->isChecked());
    EXPECT_FALSE(sound(2)->isEnabled());
    EXPECT_TRUE(ready());

    form->portList()->setCurrentText(QStringLiteral("COM2"));
    form->rateList()->setCurrentText(QStringLiteral("115200"));
    click(sound(0));
    EXPECT_EQ(pending(), kLightOnly);
    services.answer(box_result::Yes);
    const auto ended = click(form->saveButton());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, exit_status::Success);
    const QByteArray expected = setIniWith("COM2", "115200", "0", "1");
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), expected);

    ASSERT_FALSE(load(expected).has_value());
    EXPECT_EQ(form->portList()->currentText(), QStringLiteral("COM2"));
    EXPECT_EQ(form->rateList()->currentText(), QStringLiteral("115200"));
    EXPECT_TRUE(sound(0)->isChecked());
    EXPECT_TRUE(light(1)->isChecked());
}

TEST_F(ToolTest, GreyedSound2CannotBeClicked)
{
    loadWith(QStringLiteral("COM1"), 9600, 1, 0);
    // Taken before the click because pending() by itself would miss a handling that cleared the
    // text and put the same frame back; the history would then grow by two entries.
    const QStringList before = pendingHistory;
    click(sound(2));
    EXPECT_TRUE(sound(1)->isChecked());
    EXPECT_FALSE(sound(2)->isChecked());
    EXPECT_EQ(pending(), kSound1Only);
    EXPECT_EQ(pendingHistory, before);
}

TEST_F(ToolTest, KeyboardSelectionRunsTheClickHandlingOnce)
{
    loadWith(QStringLiteral("COM1"), 9600, 0, 1);
    form->show();
    // Key presses reach the button only in an active window with the focus set, so both are
    // arranged before the key is sent.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    sound(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sound(0), Qt::Key_Down);
    EXPECT_TRUE(sound(1)->isChecked());
    // One run of the handling gives exactly two entries: the loaded kLightOnly is cleared, then
    // kLightSound1 is put in. Reacting to both the selection change and the click would show up as
    // further entries.
    EXPECT_EQ(pendingHistory, QStringList({QString(), kLightSound1}));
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
    EXPECT_EQ(services.count(), 0u);
    EXPECT_EQ(folder.read(QStringLiteral("Set.ini")), before);
    EXPECT_FALSE(folder.exists(QStringLiteral("System.tmp")));
    EXPECT_TRUE(line.readUntilQuiet(100ms).isEmpty());
}

} // namespace
