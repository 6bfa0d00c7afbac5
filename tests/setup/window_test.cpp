// The setup window as it is created: frame, controls, places, fonts,
// cursors, tab order, initial states, icon and cursor images.

#include "support/named_rows.h"
#include "tool_fixture.h"

#include "setup/view_qt/images.h"
#include "support/painted_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>

#include <string>

namespace {

using alarmtest::PrintTo;

using namespace tessalytest;
using tessaly::Control;
using tessaly::SetupWindow;

// One row for each control the window must have. The strings are UTF-8 bytes, so the test passes
// them through QString::fromUtf8 before it compares them with Qt's text.
struct ControlCase
{
    // The object name that findChild looks up; the test's own name is derived from it as well, so
    // it must stay unique in the table.
    const char *name;
    // Compared exactly with the name in the meta-object: a subclass with its own Q_OBJECT would
    // not match, even though it is still a button or a box.
    const char *className;
    // Object name of the direct parent, not of some wider ancestor.
    const char *container;
    // Relative to the container, as QWidget::geometry() is: Opt_Light(0) at (8, 48) in Frame2,
    // itself at (8, 16), stands at (16, 64) in the window.
    QRect place; // pixels: twips / 15
    // Empty for the combo boxes and the line edit, from which the test reads no caption.
    const char *caption;
    // False demands the plain arrow. That holds for Txt_Send too: a line edit shows the I-beam
    // while it can be edited and the arrow once it is read-only.
    bool handCursor;
};

// Builds a new window for each row, neither loaded nor shown, so the rows see only what the
// constructor sets up.
class WindowControls : public ::testing::TestWithParam<ControlCase>
{
protected:
    // Must stay declared before the form, which is constructed from it; members are destroyed in
    // reverse order, so the services also outlive the window.
    alarmtest::TestServices services;
    SetupWindow form{services};
};

TEST_P(WindowControls, StandsInPlaceWithCaptionFontAndCursor)
{
    const ControlCase &c = GetParam();
    // The search goes down through all levels, so a control inside a frame is found from the
    // window; its parent is then checked on its own.
    auto *widget = form.findChild<QWidget *>(QString::fromUtf8(c.name));
    // A fatal check, since the lines below dereference the pointer.
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), c.className);
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromUtf8(c.container));
    EXPECT_EQ(widget->geometry(), c.place);

    // Stays null when none of the casts fits. A null QString compares equal to an empty one, so
    // the rows with an empty caption still match.
    QString caption;
    // QAbstractButton covers the radio buttons and the push buttons alike.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        caption = button->text();
    else if (auto *frame = qobject_cast<QGroupBox *>(widget))
        caption = frame->title();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        caption = label->text();
    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    // The text is returned with its mnemonic marker still in it, so an ampersand here would mean
    // an Alt shortcut on the control.
    EXPECT_FALSE(caption.contains(QLatin1Char('&'))) << "no access keys";

    const QFont font = widget->font();
    // These are the families asked for, in order of preference, and they do not depend on the
    // fonts installed. Which face is really used is looked at in
    // FontIsASongFaceWhereOneIsInstalled.
    EXPECT_EQ(font.families(),
              QStringList({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")}));
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 10.5);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());

    if (c.handCursor) {
        // A cursor built from a bitmap and a mask reports this shape; the pictures themselves are
        // compared below as images, pixel by pixel.
        EXPECT_EQ(widget->cursor().shape(), Qt::BitmapCursor);
        EXPECT_EQ(widget->cursor().hotSpot(), QPoint(13, 9));
        EXPECT_EQ(widget->cursor().bitmap().size(), QSize(32, 32));
        EXPECT_EQ(widget->cursor().bitmap().toImage(), tessaly::handCursor().bitmap().toImage());
        EXPECT_EQ(widget->cursor().mask().toImage(), tessaly::handCursor().mask().toImage());
    } else {
        EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
    }
}

// The last row is out of sight on purpose of the layout: Txt_Send has its top at 184, while the
// window is only 175 pixels high.
INSTANTIATE_TEST_SUITE_P(Layout, WindowControls,
                         ::testing::Values(ControlCase{.name = "Frame2",
                                                       .className = "QGroupBox",
                                                       .container = "Form1",
                                                       .place = {8, 16, 97, 145},
                                                       .caption = "发光选择",
                                                       .handCursor = false},
                                           ControlCase{.name = "Opt_Light(0)",
                                                       .className = "QRadioButton",
                                                       .container = "Frame2",
                                                       .place = {8, 48, 73, 25},
                                                       .caption = "不发光",
                                                       .handCursor = true},
                                           ControlCase{.name = "Opt_Light(1)",
                                                       .className = "QRadioButton",
                                                       .container = "Frame2",
                                                       .place = {8, 80, 73, 25},
                                                       .caption = "发光",
                                                       .handCursor = true},
                                           ControlCase{.name = "Frame1",
                                                       .className = "QGroupBox",
                                                       .container = "Form1",
                                                       .place = {112, 16, 121, 145},
                                                       .caption = "声音选择",
                                                       .handCursor = false},
                                           ControlCase{.name = "Opt_Sound(0)",
                                                       .className = "QRadioButton",
                                                       .container = "Frame1",
                                                       .place = {16, 32, 97, 25},
                                                       .caption = "不发声",
                                                       .handCursor = true},
                                           ControlCase{.name = "Opt_Sound(1)",
                                                       .className = "QRadioButton",
                                                       .container = "Frame1",
                                                       .place = {16, 64, 89, 25},
                                                       .caption = "声音1",
                                                       .handCursor = true},
                                           ControlCase{.name = "Opt_Sound(2)",
                                                       .className = "QRadioButton",
                                                       .container = "Frame1",
                                                       .place = {16, 96, 81, 25},
                                                       .caption = "声音2",
                                                       .handCursor = true},
                                           ControlCase{.name = "串口设置",
                                                       .className = "QGroupBox",
                                                       .container = "Form1",
                                                       .place = {240, 16, 169, 145},
                                                       .caption = "串口设置",
                                                       .handCursor = false},
                                           ControlCase{.name = "Label9",
                                                       .className = "QLabel",
                                                       .container = "串口设置",
                                                       .place = {16, 56, 65, 41},
                                                       .caption = "串口号",
                                                       .handCursor = false},
                                           ControlCase{.name = "Combo_CKH",
                                                       .className = "QComboBox",
                                                       .container = "串口设置",
                                                       .place = {64, 48, 57, 22},
                                                       .caption = "",
                                                       .handCursor = true},
                                           ControlCase{.name = "Label10",
                                                       .className = "QLabel",
                                                       .container = "串口设置",
                                                       .place = {16, 96, 65, 41},
                                                       .caption = "波特率",
                                                       .handCursor = false},
                                           ControlCase{.name = "Combo_BTL",
                                                       .className = "QComboBox",
                                                       .container = "串口设置",
                                                       .place = {64, 88, 89, 22},
                                                       .caption = "",
                                                       .handCursor = true},
                                           ControlCase{.name = "Com_Test",
                                                       .className = "QPushButton",
                                                       .container = "Form1",
                                                       .place = {424, 24, 89, 41},
                                                       .caption = "参数测试",
                                                       .handCursor = true},
                                           ControlCase{.name = "Com_AllClose",
                                                       .className = "QPushButton",
                                                       .container = "Form1",
                                                       .place = {424, 72, 89, 41},
                                                       .caption = "全部关闭",
                                                       .handCursor = true},
                                           ControlCase{.name = "Com_Close",
                                                       .className = "QPushButton",
                                                       .container = "Form1",
                                                       .place = {424, 120, 89, 41},
                                                       .caption = "保存并退出",
                                                       .handCursor = true},
                                           ControlCase{.name = "Txt_Send",
                                                       .className = "QLineEdit",
                                                       .container = "Form1",
                                                       .place = {24, 184, 385, 21},
                                                       .caption = "",
                                                       .handCursor = false}),
                         [](const ::testing::TestParamInfo<ControlCase> &info) {
                             // Test names take ASCII only.
                             std::string name;
                             // Drops every character but ASCII letters, digits and underscores:
                             // "Opt_Light(0)" becomes "Opt_Light0", still distinct from
                             // "Opt_Light1". The bytes of a Chinese character all lie outside
                             // these ranges.
                             for (const char *p = info.param.name; *p; ++p) {
                                 if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                                     *p == '_')
                                     name += *p;
                             }
                             // The frame with the purely Chinese name is left with nothing, and an
                             // empty test name is not accepted. Only one row may end up here,
                             // because a second would get the same name.
                             return name.empty() ? std::string("SerialFrame") : name;
                         });

TEST(Window, IsAFixedWindowWithCloseBoxButNoMinimizeOrMaximize)
{
    alarmtest::TestServices services;
    SetupWindow form(services);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Korvane TessalyV1.0"));
    EXPECT_TRUE(form.isWindow());
    // Equal size, minimum and maximum are what keep the window from being resized.
    EXPECT_EQ(form.size(), QSize(526, 175));
    EXPECT_EQ(form.minimumSize(), QSize(526, 175));
    EXPECT_EQ(form.maximumSize(), QSize(526, 175));
    // CustomizeWindowHint switches off the default title bar hints, so the close box and the
    // system menu have to be asked for explicitly, and the two absent buttons are simply not asked
    // for.
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    form.centreOnScreen();
    const QRect screen = form.screen()->geometry();
    // Centred on the whole screen, not on the part a task bar leaves free. The division drops the
    // half pixel: on a 1920 by 1080 screen at the origin the window goes to (697, 452). Adding the
    // screen's own origin keeps this right on a second monitor.
    EXPECT_EQ(form.pos(), QPoint(screen.x() + (screen.width() - 526) / 2, screen.y() + (screen.height() - 175) / 2));
}

TEST(Window, FontIsASongFaceWhereOneIsInstalled)
{
    alarmtest::TestServices services;
    SetupWindow form(services);
    // QFontInfo tells the face that was actually matched, where QFont would only repeat the
    // request.
    const QString resolved = QFontInfo(form.testButton()->font()).family();
    // Without either family the system substitutes some other font, which says nothing about the
    // window, so the test is skipped and names the substitute.
    if (!QFontDatabase::hasFamily(QStringLiteral("AR PL UMing CN")) &&
        !QFontDatabase::hasFamily(QStringLiteral("SimSun")))
        GTEST_SKIP() << "no Song face installed; resolved to " << resolved.toStdString();
    // SimSun may be reported under its English or its Chinese name, and the prefix lets in any
    // UMing variant.
    EXPECT_TRUE(resolved == QStringLiteral("SimSun") || resolved == QStringLiteral("宋体") ||
                resolved.startsWith(QStringLiteral("AR PL UMing")))
        << resolved.toStdString();
}

// The state before load() has run; keyboard_test.cpp and the drawn window below start from a
// loaded one instead.
TEST(Window, StartsWithTheInitialStates)
{
    alarmtest::TestServices services;
    SetupWindow form(services);
    EXPECT_FALSE(form.lightGroup()->button(0)->isChecked());
    EXPECT_TRUE(form.lightGroup()->button(1)->isChecked());
    EXPECT_FALSE(form.soundGroup()->button(0)->isChecked());
    EXPECT_TRUE(form.soundGroup()->button(1)->isChecked());
    EXPECT_FALSE(form.soundGroup()->button(2)->isChecked());
    // "声音2" is greyed from the start, but a greyed option can still be the selected one when
    // Set.ini asks for it.
    EXPECT_FALSE(form.soundGroup()->button(2)->isEnabled());
    // Exclusive groups uncheck the old option when another is checked, so that each group holds a
    // single choice.
    EXPECT_TRUE(form.soundGroup()->exclusive());
    EXPECT_TRUE(form.lightGroup()->exclusive());

    EXPECT_EQ(form.portList()->count(), 0);
    EXPECT_EQ(form.rateList()->count(), 0);
    EXPECT_FALSE(form.portList()->isEditable());
    EXPECT_FALSE(form.rateList()->isEditable());

    // Test enabled and all-off disabled is the combination that ToolTest::ready() looks for.
    EXPECT_TRUE(form.testButton()->isEnabled());
    EXPECT_FALSE(form.allOffButton()->isEnabled());
    EXPECT_TRUE(form.saveButton()->isEnabled());
    // A default or auto-default button could answer Return while the focus is elsewhere. The
    // keyboard tests count on Return doing nothing on a list, so all three buttons must have both
    // turned off.
    for (QPushButton *button : {form.testButton(), form.allOffButton(), form.saveButton()}) {
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
    }

    EXPECT_TRUE(form.pendingBox()->text().isEmpty());
    EXPECT_TRUE(form.pendingBox()->isReadOnly());
    // Creating the window must not open the port.
    EXPECT_FALSE(form.behaviour().port().portOpen());

    // An unfilled label lets the frame behind it show through instead of painting a patch of its
    // own.
    for (QWidget *label : {form.widget(tessaly::Control::PortLabel), form.widget(tessaly::Control::RateLabel)})
        EXPECT_FALSE(label->autoFillBackground()) << label->objectName().toStdString();
}

TEST(Window, ShowsNoTextBoxAndTheIconOfTheBeacon)
{
    alarmtest::TestServices services;
    SetupWindow form(services);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The box is moved out of view, not hidden: a hidden widget would be passed over by Tab, and
    // Txt_Send has to remain a stop.
    EXPECT_TRUE(form.pendingBox()->isVisible());
    // With its top at 184 against a height of 175 no part of the box falls inside the window,
    // hence the empty visible region on the next line.
    EXPECT_GE(form.pendingBox()->geometry().top(), form.height());
    EXPECT_TRUE(form.pendingBox()->visibleRegion().isEmpty());
    // The counterpart to the text box: the frames must have a region that shows, which also proves
    // that an empty region is not just the result of a window not yet laid out.
    for (QWidget *frame : {static_cast<QWidget *>(form.widget(tessaly::Control::LightFrame)),
                           static_cast<QWidget *>(form.widget(tessaly::Control::SoundFrame)),
                           static_cast<QWidget *>(form.widget(tessaly::Control::PortFrame))})
        EXPECT_FALSE(frame->visibleRegion().isEmpty());

    const QIcon icon = form.windowIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    // A pixmap may hold its pixels in another format than the image it came from, so both are
    // compared as ARGB32.
    EXPECT_EQ(icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_ARGB32), tessaly::beaconImage());
}

// Focusable widgets in the order of the window's focus chain. Of an option
// group only the selected option is a Tab stop (keyboard_test.cpp); all of
// them keep their place in the chain.
QStringList focusChain(QWidget *window)
{
    QStringList names;
    // The chain is a ring through the window itself. The walk starts after the window and stops on
    // coming back to it, so the window is never listed.
    QWidget *w = window->nextInFocusChain();
    while (w != window) {
        // Leaves out frames, labels and unnamed inner widgets. Being disabled does not matter
        // here, which is why Opt_Sound(2) and Com_AllClose are in the list although Tab would pass
        // over them.
        if (w->focusPolicy() != Qt::NoFocus && !w->objectName().isEmpty())
            names << w->objectName();
        w = w->nextInFocusChain();
    }
    return names;
}

TEST(Window, TabOrderRunsFromTheSoundOptionsToTheHiddenTextBoxAndAllOff)
{
    alarmtest::TestServices services;
    SetupWindow form(services);
    EXPECT_EQ(focusChain(&form),
              QStringList({"Opt_Sound(0)", "Opt_Sound(1)", "Opt_Sound(2)", "Opt_Light(0)", "Opt_Light(1)", "Combo_CKH",
                           "Combo_BTL", "Com_Close", "Com_Test", "Txt_Send", "Com_AllClose"}));
    // A frame or label that took the focus would add a stop between the controls.
    for (QWidget *none : {static_cast<QWidget *>(form.widget(tessaly::Control::SoundFrame)),
                          static_cast<QWidget *>(form.widget(tessaly::Control::LightFrame)),
                          static_cast<QWidget *>(form.widget(tessaly::Control::PortFrame)),
                          static_cast<QWidget *>(form.widget(tessaly::Control::PortLabel)),
                          static_cast<QWidget *>(form.widget(tessaly::Control::RateLabel))})
        EXPECT_EQ(none->focusPolicy(), Qt::NoFocus) << none->objectName().toStdString();
}

TEST(Window, TabKeyEntersTheHiddenTextBoxWhichTakesNoTyping)
{
    alarmtest::TestServices services;
    SetupWindow form(services);
    // Tab passes over a disabled button, so without this line the third stop would not be
    // Com_AllClose but the sound group, where the chain begins again.
    form.allOffButton()->setEnabled(true); // as in the state after a test
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.saveButton()->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // The focus widget is asked for anew in each round, since the key must go to wherever the
    // previous Tab led.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, QStringList({"Com_Test", "Txt_Send", "Com_AllClose"}));

    form.pendingBox()->setFocus(Qt::TabFocusReason);
    // The box takes the focus but is read-only, so typed characters must leave it empty.
    QTest::keyClicks(form.pendingBox(), QStringLiteral("0110"));
    QTest::keyClick(form.pendingBox(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(form.pendingBox()->text().isEmpty());
}

TEST(Images, BeaconIsDarkGreenWithRaysBodyAndATransparentHighlight)
{
    const QImage icon = tessaly::beaconImage();
    ASSERT_EQ(icon.size(), QSize(48, 48));
    const QRgb green = qRgba(0, 76, 0, 255);
    // Background transparent at the corners and between the rays.
    for (const QPoint p : {QPoint(0, 0), QPoint(47, 0), QPoint(0, 47), QPoint(47, 47), QPoint(18, 4), QPoint(30, 4)})
        EXPECT_EQ(qAlpha(icon.pixel(p)), 0) << p.x() << "," << p.y();
    // The three rays, the body and its base.
    for (const QPoint p : {QPoint(24, 5), QPoint(11, 9), QPoint(37, 9), QPoint(18, 30), QPoint(24, 20), QPoint(24, 36),
                           QPoint(10, 42), QPoint(38, 42)})
        EXPECT_EQ(icon.pixel(p), green) << p.x() << "," << p.y();
    // The D-shaped highlight lets the background through inside the body.
    for (const QPoint p : {QPoint(28, 25), QPoint(29, 27), QPoint(28, 29)})
        EXPECT_EQ(qAlpha(icon.pixel(p)), 0) << p.x() << "," << p.y();
    // Every opaque pixel is the beacon's green.
    for (int y = 0; y < 48; ++y) {
        // Only fully opaque pixels are held to the green; a partly transparent one is let through.
        // ASSERT stops at the first wrong pixel instead of reporting up to 2304 of them.
        for (int x = 0; x < 48; ++x) {
            const QRgb px = icon.pixel(x, y);
            if (qAlpha(px) == 255) {
                ASSERT_EQ(px, green) << x << "," << y;
            }
        }
    }
}

TEST(Images, HandIsWhiteWithBlackOutlineAndCuffPointingAtItsHotSpot)
{
    const QImage hand = tessaly::handImage();
    ASSERT_EQ(hand.size(), QSize(32, 32));
    int white = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb px = hand.pixel(x, y);
            // qRgb() yields an alpha of 255, so this rejects half-transparent pixels as well as a
            // third colour.
            const bool allowed = qAlpha(px) == 0 || px == qRgb(0, 0, 0) || px == qRgb(255, 255, 255);
            ASSERT_TRUE(allowed) << "two colours only, at " << x << "," << y;
            // The comparison counts as 1 or 0, which makes this the number of white pixels.
            white += px == qRgb(255, 255, 255);
            // White never touches the background: the outline is closed.
            if (px == qRgb(255, 255, 255)) {
                // Looks at the four direct neighbours; diagonal ones are not examined.
                for (const QPoint n : {QPoint(x - 1, y), QPoint(x + 1, y), QPoint(x, y - 1), QPoint(x, y + 1)})
                    ASSERT_NE(qAlpha(hand.pixel(n)), 0) << x << "," << y;
            }
        }
    }
    // Keeps a hand that is outline only, with no white filling, from passing the checks above.
    EXPECT_GT(white, 60);
    // The finger's tip is the topmost opaque pixel, at the hot spot.
    EXPECT_EQ(hand.pixel(13, 9), qRgb(0, 0, 0));
    // With rows 0 to 8 empty, the opaque pixel at (13, 9) lies in the topmost row of the drawing,
    // so the hot spot is at its upper edge.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(qAlpha(hand.pixel(x, y)), 0) << x << "," << y;
    EXPECT_EQ(hand.pixel(13, 12), qRgb(255, 255, 255)); // inside the finger
    // The cuff at the wrist is solid black.
    for (int x = 12; x < 24; ++x)
        EXPECT_EQ(hand.pixel(x, 28), qRgb(0, 0, 0)) << x;

    const QCursor cursor = tessaly::handCursor();
    EXPECT_EQ(cursor.hotSpot(), QPoint(13, 9));
    // In one-bit images the index is the bit itself: a mask bit of 1 means the pixel is drawn, and
    // a bitmap bit of 1 then means black, 0 white.
    const QImage mask = cursor.mask().toImage().convertToFormat(QImage::Format_Mono);
    const QImage bits = cursor.bitmap().toImage().convertToFormat(QImage::Format_Mono);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb px = hand.pixel(x, y);
            EXPECT_EQ(mask.pixelIndex(x, y) == 1, qAlpha(px) != 0) << x << "," << y;
            // The colour bit counts only where the mask is set; under a transparent pixel it is
            // left unchecked.
            if (qAlpha(px) != 0) {
                EXPECT_EQ(bits.pixelIndex(x, y) == 1, px == qRgb(0, 0, 0)) << x << "," << y;
            }
        }
    }
}

// ---- The window as drawn ----

// The window drawn as on a screen of that many dots per inch. The same
// faults are looked for in the Windows window's screenshot under Wine
// (tests/windows), which is also compared with this picture.
struct DpiCase
{
    const char *name;
    int dpi;
};

// Runs its tests on a loaded window, once for each resolution in the table at the end.
class DrawnWindow : public ToolTest, public ::testing::WithParamInterface<DpiCase>
{
protected:
    // Every call replaces the form with a newly loaded one through loadWith(), so changes made to
    // the earlier window, and pointers into it, do not survive a second call.
    QImage drawn()
    {
        loadWith(QStringLiteral("COM3"), 19200, 1, 1);
        form->show();
        // EXPECT and not ASSERT, because a fatal check returns without a value and so does not
        // compile in a function that returns an image.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return alarmtest::drawnAt(*form, GetParam().dpi);
    }
};

TEST_P(DrawnWindow, ShowsEveryControlAtItsPlaceOnTheWindowsColour)
{
    const DpiCase &c = GetParam();
    const QImage picture = drawn();
    // The resolution is part of the name, as in "qt-120dpi", so the rows do not share one.
    alarmtest::keepPicture(picture, QStringLiteral("qt-%1dpi").arg(c.dpi));
    const QStringList faults = alarmtest::paintingFaults(picture, c.dpi);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// A picture with the fault seen in the field: the frames' insides left black,
// their contents never drawn, only the frames' captions and the buttons.
TEST_P(DrawnWindow, AWindowWithBlackFramesIsFound)
{
    const DpiCase &c = GetParam();
    QImage picture = drawn();
    {
        // The block ends the painter before the picture is examined; a painter must be finished
        // with an image before others use it.
        QPainter painter(&picture);
        for (const Control frame : {Control::LightFrame, Control::SoundFrame, Control::PortFrame}) {
            const QRect place = alarmtest::placeAt(frame, c.dpi);
            // Spares two pixels at the sides and the bottom, and the top eighth, where the caption
            // is: a frame 145 pixels high keeps its upper 18 rows.
            painter.fillRect(place.adjusted(2, place.height() / 8, -2, -2), Qt::black);
        }
    }
    const QStringList faults = alarmtest::paintingFaults(picture, c.dpi);
    // The three frames and some of the controls inside them, all covered by the black. The colon
    // after the name keeps a longer name with the same beginning from matching.
    for (const char *name : {"Frame1", "Frame2", "串口设置", "Opt_Light(1)", "Opt_Sound(1)", "Label9", "Combo_BTL"})
        EXPECT_TRUE(faults.filter(QString::fromUtf8(name) + QLatin1Char(':')).size() > 0)
            << name << " not found at fault in:\n"
            << faults.join(QLatin1Char('\n')).toStdString();
    // Com_Test stands outside the frames, so a fault reported for it would mean that the search
    // blames controls which are in order.
    EXPECT_TRUE(faults.filter(QStringLiteral("Com_Test:")).isEmpty()) << "the buttons were drawn";
    // drawn() builds a fresh window here, so the blackened picture is compared with an intact one.
    EXPECT_FALSE(alarmtest::drawnAlike(drawn(), picture, c.dpi).isEmpty());
}

// A font left at its size for 96 dpi on a finer screen is seen by the
// comparison with the window drawn right, each caption smaller than there.
TEST_P(DrawnWindow, ACaptionFontNotScaledWithTheScreenIsFound)
{
    const DpiCase &c = GetParam();
    const QImage right = drawn();
    // A picture compared with itself must give no differences; otherwise those found below would
    // prove nothing.
    EXPECT_TRUE(alarmtest::drawnAlike(right, right, c.dpi).isEmpty());
    // At 96 dpi the factor below is 96 / 96, the font would stay as it is and there would be
    // nothing to find.
    if (c.dpi == 96)
        return;
    QFont small = form->font();
    // Undoes the enlargement that the finer screen brings: 10.5 points become 8.4 at 120 dpi and 7
    // at 144 dpi.
    small.setPointSizeF(small.pointSizeF() * 96 / c.dpi);
    // Set on the window alone; the controls named below must take the change over from it for
    // their captions to shrink.
    form->setFont(small);
    // Draws the existing form directly, because drawn() would replace it with a new window in the
    // right font.
    const QStringList differences = alarmtest::drawnAlike(right, alarmtest::drawnAt(*form, c.dpi), c.dpi);
    for (const char *name : {"Frame2", "Opt_Light(1)", "Opt_Sound(2)", "Label10", "Combo_CKH", "Com_Close"})
        EXPECT_TRUE(differences.filter(QString::fromUtf8(name) + QLatin1Char(':')).size() > 0)
            << name << " not found different in:\n"
            << differences.join(QLatin1Char('\n')).toStdString();
}

// Each test of DrawnWindow runs at all three resolutions, though the font test ends early in the
// 96 dpi row.
INSTANTIATE_TEST_SUITE_P(Dpi, DrawnWindow,
                         ::testing::Values(DpiCase{.name = "Dpi96", .dpi = 96}, DpiCase{.name = "Dpi120", .dpi = 120},
                                           DpiCase{.name = "Dpi144", .dpi = 144}),
                         alarmtest::rowName);

} // namespace
