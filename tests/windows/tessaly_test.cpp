// Tessaly's native window under Wine: the window as its description gives it
// (caption, client area, captions, places from twips, greyed controls, the
// tab order), and its three buttons against a pseudo-terminal behind COM3 and
// a real Set.ini: "参数测试", "全部关闭", "保存并退出" with its question;
// the window as the screen shows it at 96, 120 and 144 dpi, and the
// keyboard-only round that the Linux window plays too.
#include "wine_session.h"

#include "expected_window.h"
#include "frames.h"
#include "keyboard_round.h"
#include "painted_window.h"
#include "program_folder.h"
#include "test_services.h"

#include "setup/view_qt/setup_window.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using alarmtest::ProgramFolder;
using alarmtest::PseudoTerminal;
using alarmtest::standardSetIni;
using alarmtest::WineSession;
using tessaly::Control;
using namespace std::chrono_literals;
namespace expected = alarmtest::expected_window;
namespace frames = alarmtest::frames;

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

const QString kTitle = QString::fromUtf8(expected::kCaption);

// The window's controls carry the ids 100 + their place in Control.
int idOf(Control id)
{
    return 100 + static_cast<int>(id);
}

// The name of the control with that id, as the window has always had it.
QString nameOf(int id)
{
    for (const expected::Row &row : expected::kControls)
        if (idOf(row.id) == id)
            return QString::fromUtf8(row.name);
    return QStringLiteral("(no control: %1)").arg(id);
}

class TessalyOnWine : public testing::Test
{
public:
    static void SetUpTestSuite() { s_session = std::make_unique<WineSession>(); }
    static void TearDownTestSuite() { s_session.reset(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_session->problem().isEmpty()) << s_session->problem().toStdString();
        s_session->pointPortAt(3, m_line);
        const QString copy = m_folder.file(QStringLiteral("tessaly.exe"));
        ASSERT_TRUE(QFile::copy(s_session->builtProgram(QStringLiteral("tessaly")), copy));
        m_folder.writeSetIni(startingSetIni());
        beforeStart();
        m_run = s_session->start(copy);
        m_window = s_session->box(kTitle);
        ASSERT_TRUE(m_window) << "no window titled " << kTitle.toStdString();
    }
    void TearDown() override
    {
        // The close box's key: the tool ends with 0, no save, no frame.
        if (m_run && m_run->running())
            s_session->press(kTitle, {QStringLiteral("alt+F4")});
        if (m_run)
            m_run->finish(10s);
        s_session->removePort(3);
    }

    virtual QByteArray startingSetIni() const { return standardSetIni(QStringLiteral("COM3"), 19200, 1, 1); }
    virtual void beforeStart() {}
    WineSession &wine() { return *s_session; }
    std::optional<alarmtest::ScreenBox> look() { return wine().box(kTitle); }

    static std::unique_ptr<WineSession> s_session;
    ProgramFolder m_folder;
    PseudoTerminal m_line;
    std::unique_ptr<alarmtest::BackgroundRun> m_run;
    std::optional<alarmtest::ScreenBox> m_window;
};

std::unique_ptr<WineSession> TessalyOnWine::s_session;

TEST_F(TessalyOnWine, the_window_as_described_fixed_and_in_the_tab_order)
{
    const auto &w = *m_window;
    EXPECT_EQ(w.client, QSize(526, 175));
    constexpr quint32 kMinimize = 0x00020000, kMaximize = 0x00010000, kSizing = 0x00040000, kSystemMenu = 0x00080000;
    EXPECT_EQ(w.style & (kMinimize | kMaximize | kSizing), 0u);
    EXPECT_NE(w.style & kSystemMenu, 0u);
    for (const expected::Row &row : expected::kControls) {
        const alarmtest::SeenControl *seen = w.control(idOf(row.id));
        ASSERT_TRUE(seen) << row.name;
        const expected::Twips place = expected::inClient(row);
        EXPECT_EQ(seen->place.topLeft(), QPoint(place.left / 15, place.top / 15)) << row.name;
        EXPECT_EQ(seen->place.width(), place.width / 15) << row.name;
        // A list's window is as tall as its list opened, and shows its entry.
        if (row.kind != expected::Kind::List) {
            EXPECT_EQ(seen->place.height(), place.height / 15) << row.name;
            EXPECT_EQ(seen->text, QString::fromUtf8(row.caption)) << row.name;
        }
        EXPECT_EQ(seen->enabled, row.enabled) << row.name;
    }
    // Tab stops in their order: the selected options, the lists, the buttons
    // and the hidden text box between "参数测试" and "全部关闭".
    QList<int> stops;
    for (const alarmtest::SeenControl &c : w.controls)
        if (c.tabStop)
            stops << c.id;
    EXPECT_EQ(stops, (QList<int>{idOf(Control::Sound1), idOf(Control::LightOn), idOf(Control::PortList),
                                 idOf(Control::RateList), idOf(Control::SaveButton), idOf(Control::TestButton),
                                 idOf(Control::PendingBox), idOf(Control::AllOffButton)}));
    // The loaded settings are shown: COM3, 19200, 发光, 声音1.
    EXPECT_EQ(w.control(idOf(Control::PortList))->text, QStringLiteral("COM3"));
    EXPECT_EQ(w.control(idOf(Control::RateList))->text, QStringLiteral("19200"));
    EXPECT_TRUE(w.control(idOf(Control::LightOn))->checked);
    EXPECT_TRUE(w.control(idOf(Control::Sound1))->checked);
}

TEST_F(TessalyOnWine, tab_runs_through_the_stops_and_space_tests_on_the_device)
{
    EXPECT_EQ(m_window->focus, idOf(Control::Sound1));
    for (const Control next :
         {Control::LightOn, Control::PortList, Control::RateList, Control::SaveButton, Control::TestButton}) {
        ASSERT_TRUE(wine().press(kTitle, {QStringLiteral("Tab")}));
        const auto now = look();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->focus, idOf(next));
    }
    // "参数测试" by the keyboard: the chosen frame at 19200 baud on COM3.
    ASSERT_TRUE(wine().press(kTitle, {QStringLiteral("space")}));
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kLightSound1));
    EXPECT_EQ(alarmtest::baudOf(m_line.lineSettings()), 19200);
    const auto active = look();
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->control(idOf(Control::TestButton))->enabled);
    EXPECT_TRUE(active->control(idOf(Control::AllOffButton))->enabled);
    // The close box while the device is on: the tool ends at once, sending nothing.
    ASSERT_TRUE(wine().press(kTitle, {QStringLiteral("alt+F4")}));
    const auto run = m_run->finish(15s);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(m_line.readUntilQuiet(300ms), QByteArray());
}

TEST_F(TessalyOnWine, the_arrow_keys_change_the_choice_within_a_group_past_the_greyed_option)
{
    ASSERT_EQ(m_window->focus, idOf(Control::Sound1));
    struct Step
    {
        const char *key;
        Control selected;
        const char *pending;
    };
    // Down from "声音1" passes the greyed "声音2" and comes round to "不发声".
    for (const Step step :
         {Step{"Up", Control::SoundOff, frames::kLightOnly}, Step{"Down", Control::Sound1, frames::kLightSound1},
          Step{"Down", Control::SoundOff, frames::kLightOnly}}) {
        ASSERT_TRUE(wine().press(kTitle, {QString::fromLatin1(step.key)}));
        const auto now = look();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->focus, idOf(step.selected)) << step.key;
        EXPECT_TRUE(now->control(idOf(step.selected))->checked) << step.key;
        EXPECT_TRUE(now->control(idOf(step.selected))->tabStop) << "Tab comes back to the choice";
        EXPECT_EQ(now->control(idOf(Control::PendingBox))->text, QString::fromLatin1(step.pending)) << step.key;
    }
    EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray()) << "a choice sends nothing";
}

TEST_F(TessalyOnWine, test_then_all_off_then_save_and_leave)
{
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::TestButton)));
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kLightSound1));

    ASSERT_TRUE(wine().click(kTitle, idOf(Control::AllOffButton)));
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kAllOff));
    const auto ready = look();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->control(idOf(Control::TestButton))->enabled);
    EXPECT_FALSE(ready->control(idOf(Control::AllOffButton))->enabled);

    // "不发声": the save writes Sound=0, then asks whether to leave.
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::SoundOff)));
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::SaveButton)));
    const auto question = wine().box(u("退出提示"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, u("     参数已经保存，是否退出本软件？    "));
    EXPECT_EQ(question->buttonIds, (QStringList{QStringLiteral("6"), QStringLiteral("7")}));
    EXPECT_EQ(question->defaultButton, 6) << "Yes is the default";
    const QByteArray saved =
        "[System]\r\nCom=COM3\r\nBps=19200\r\nSound=0\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n";
    EXPECT_EQ(m_folder.read(QStringLiteral("Set.ini")), saved);
    EXPECT_EQ(m_folder.read(QStringLiteral("System.tmp")), saved);
    ASSERT_TRUE(wine().press(u("退出提示"), {QStringLiteral("Return")}));
    const auto run = m_run->finish(15s);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    // The port was closed: leaving sends nothing more.
    EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray());
}

TEST_F(TessalyOnWine, no_keeps_the_window_and_yes_with_the_port_open_switches_the_alarm_off)
{
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::TestButton)));
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kLightSound1));

    ASSERT_TRUE(wine().click(kTitle, idOf(Control::SaveButton)));
    ASSERT_TRUE(wine().box(u("退出提示")));
    ASSERT_TRUE(wine().press(u("退出提示"), {QStringLiteral("n")})); // No
    const auto stays = look();
    ASSERT_TRUE(stays) << "No keeps the window";
    EXPECT_TRUE(stays->control(idOf(Control::AllOffButton))->enabled) << "the port stays open";
    EXPECT_EQ(m_line.readUntilQuiet(300ms), QByteArray());

    ASSERT_TRUE(wine().click(kTitle, idOf(Control::SaveButton)));
    ASSERT_TRUE(wine().box(u("退出提示")));
    ASSERT_TRUE(wine().press(u("退出提示"), {QStringLiteral("Return")})); // Yes, the default
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kAllOff));
    const auto run = m_run->finish(15s);
    EXPECT_EQ(run.exitCode, 0);
}

// A Set.ini in code page 936 with a section in Chinese before System, a value
// in Chinese and a byte that is no character: a save rewrites the four keys
// and keeps every other byte.
class TessalyOnWineChinese : public TessalyOnWine
{
protected:
    QByteArray startingSetIni() const override { return kBefore; }

public:
    static inline const QByteArray kBefore = "[\xCF\xB5\xCD\xB3]\r\nName=\xCB\xCE\xCC\xE5\xFF\r\n"
                                             "[System]\r\nCom=COM3\r\nBps=9600\r\nSound=0\r\nLight=1\r\n"
                                             "WorkTime=5\r\nShutup=\xCD\xA3\xD6\xB9\r\n";
};

TEST_F(TessalyOnWineChinese, a_save_keeps_every_byte_it_does_not_rewrite)
{
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::Sound1)));
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::SaveButton)));
    ASSERT_TRUE(wine().box(u("退出提示")));
    const QByteArray after = "[\xCF\xB5\xCD\xB3]\r\nName=\xCB\xCE\xCC\xE5\xFF\r\n"
                             "[System]\r\nCom=COM3\r\nBps=9600\r\nSound=1\r\nLight=1\r\n"
                             "WorkTime=5\r\nShutup=\xCD\xA3\xD6\xB9\r\n";
    EXPECT_EQ(m_folder.read(QStringLiteral("Set.ini")).toHex(' '), after.toHex(' '));
    EXPECT_EQ(m_folder.read(QStringLiteral("System.tmp")), after);
    ASSERT_TRUE(wine().press(u("退出提示"), {QStringLiteral("Return")}));
    EXPECT_EQ(m_run->finish(15s).exitCode, 0);
}

// Asks for common controls 6 for the program beside it.
constexpr char kVisualStylesManifest[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
)";

bool askForVisualStyles(const ProgramFolder &folder)
{
    QFile manifest(folder.file(QStringLiteral("tessaly.exe.manifest")));
    return manifest.open(QIODevice::WriteOnly) && manifest.write(kVisualStylesManifest) > 0;
}

// The system's classic controls, or those of common controls 6 drawn in the
// prefix's visual style (by a manifest beside the program).
struct StyleRow
{
    const char *name;
    bool visualStyles;
};

class TessalyKeyboardOnWine : public TessalyOnWine, public testing::WithParamInterface<StyleRow>
{
protected:
    void beforeStart() override
    {
        if (GetParam().visualStyles) {
            ASSERT_TRUE(askForVisualStyles(m_folder));
        }
    }
};

// The keyboard-only round of support/keyboard_round.h, which the Linux
// window plays too: the same keys leave the focus on the same controls and
// put the same frames on the line; a button that greys itself hands the
// focus on, and the window gives it back after the question.
TEST_P(TessalyKeyboardOnWine, the_keyboard_only_round_tests_switches_off_and_saves)
{
    namespace round = alarmtest::keyboard_round;
    ASSERT_EQ(startingSetIni(), standardSetIni(QString::fromLatin1(round::kPort), round::kBaud, 1, 1));
    EXPECT_EQ(nameOf(m_window->focus), QString::fromLatin1(round::kFirstFocus));
    const QString question = u("退出提示");
    for (const round::Step &step : round::kSteps) {
        SCOPED_TRACE(std::string(step.key) + " to " + step.focusAfter);
        ASSERT_TRUE(wine().press(kTitle, {QString::fromLatin1(step.key)}));
        if (step.answer != round::Answer::None) {
            ASSERT_TRUE(wine().box(question));
            ASSERT_TRUE(wine().press(
                question, {step.answer == round::Answer::Yes ? QStringLiteral("Return") : QStringLiteral("n")}));
        }
        // The window takes its activation back from the box in its own time.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::optional<alarmtest::ScreenBox> now;
        do
            now = look();
        while (now && nameOf(now->focus) != QString::fromUtf8(step.focusAfter) && step.answer != round::Answer::None &&
               std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(now);
        EXPECT_EQ(nameOf(now->focus), QString::fromUtf8(step.focusAfter));
        if (step.frame)
            EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(step.frame));
        else
            EXPECT_EQ(m_line.readUntilQuiet(100ms), QByteArray());
    }
    ASSERT_TRUE(wine().press(kTitle, {QString::fromLatin1(round::kLastKey)}));
    ASSERT_TRUE(wine().box(question));
    ASSERT_TRUE(wine().press(question, {QStringLiteral("Return")}));
    const auto run = m_run->finish(15s);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(m_line.readUntilQuiet(300ms), QByteArray()) << "the port was closed: leaving sends nothing";
    EXPECT_EQ(m_folder.read(QStringLiteral("Set.ini")),
              standardSetIni(QString::fromLatin1(round::kPort), round::kBaud, round::kSavedSound, round::kSavedLight));
}

INSTANTIATE_TEST_SUITE_P(Styles, TessalyKeyboardOnWine,
                         testing::Values(StyleRow{"Classic", false}, StyleRow{"VisualStyles", true}),
                         [](const testing::TestParamInfo<StyleRow> &info) { return std::string(info.param.name); });

// "声音2" from Set.ini: selected but greyed, so the sound group's stop and
// the first focus are "不发声". The focus alone chooses nothing: "声音2"
// stays the choice, its frame the pending one, until a key or click.
class TessalyOnWineSound2 : public TessalyKeyboardOnWine
{
protected:
    QByteArray startingSetIni() const override { return standardSetIni(QStringLiteral("COM3"), 19200, 2, 1); }
};

TEST_P(TessalyOnWineSound2, the_first_focus_on_the_groups_stop_leaves_sound_2_chosen)
{
    EXPECT_EQ(nameOf(m_window->focus), QStringLiteral("Opt_Sound(0)"));
    EXPECT_TRUE(m_window->control(idOf(Control::Sound2))->checked);
    EXPECT_FALSE(m_window->control(idOf(Control::SoundOff))->checked);
    EXPECT_EQ(m_window->control(idOf(Control::PendingBox))->text, QString::fromLatin1(frames::kLightSound2));
    // Round the window and back into the group: still nothing chosen by it.
    ASSERT_TRUE(wine().press(kTitle, QStringList(7, QStringLiteral("Tab"))));
    const auto now = look();
    ASSERT_TRUE(now);
    EXPECT_EQ(nameOf(now->focus), QStringLiteral("Opt_Sound(0)"));
    EXPECT_TRUE(now->control(idOf(Control::Sound2))->checked);
    EXPECT_EQ(now->control(idOf(Control::PendingBox))->text, QString::fromLatin1(frames::kLightSound2));
    ASSERT_TRUE(wine().click(kTitle, idOf(Control::TestButton)));
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kLightSound2));
}

INSTANTIATE_TEST_SUITE_P(Styles, TessalyOnWineSound2,
                         testing::Values(StyleRow{"Classic", false}, StyleRow{"VisualStyles", true}),
                         [](const testing::TestParamInfo<StyleRow> &info) { return std::string(info.param.name); });

// The window as the screen shows it, at the prefix's dots per inch: the same
// faults as the Linux window's picture is checked for (tests/setup), so that
// a control that is never painted, or a frame left black, is seen.
struct DpiRow
{
    const char *name;
    int dpi;
    bool visualStyles = false; // as in StyleRow
};

class TessalyDrawnOnWine : public TessalyOnWine, public testing::WithParamInterface<DpiRow>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_session->problem().isEmpty()) << s_session->problem().toStdString();
        ASSERT_TRUE(wine().setLogPixels(GetParam().dpi));
        TessalyOnWine::SetUp();
    }
    void TearDown() override
    {
        TessalyOnWine::TearDown();
        wine().setLogPixels(96);
    }
    void beforeStart() override
    {
        if (GetParam().visualStyles) {
            ASSERT_TRUE(askForVisualStyles(m_folder));
        }
    }
};

// The Linux window loaded from the same Set.ini, drawn at the same dots per
// inch: what the Windows window is compared with.
QImage linuxWindowAt(int dpi, const QByteArray &setIni)
{
    ProgramFolder folder;
    folder.writeSetIni(setIni);
    alarmtest::TestServices services;
    services.setProgramFolder(folder.corePath());
    tessaly::SetupWindow form(services);
    const common::Outcome ended = form.behaviour().load();
    if (ended)
        return {};
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return {};
    return alarmtest::drawnAt(form, dpi);
}

TEST_P(TessalyDrawnOnWine, every_control_is_painted_at_its_place_on_the_windows_colour)
{
    const int dpi = GetParam().dpi;
    const QString file = m_folder.file(QStringLiteral("shot.bmp"));
    // The window paints after it is shown: the picture counts once two taken
    // one after the other agree.
    QImage picture;
    QImage previous;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    do {
        previous = picture;
        ASSERT_TRUE(wine().shot(kTitle, file));
        picture = QImage(file);
        ASSERT_FALSE(picture.isNull()) << "no picture in " << file.toStdString();
    } while (picture != previous && std::chrono::steady_clock::now() < deadline);
    alarmtest::keepPicture(picture, QString::fromLatin1(GetParam().name));
    const QStringList faults = alarmtest::paintingFaults(picture, dpi);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // Each caption as large and where the Linux window shows it.
    const QImage linux = linuxWindowAt(dpi, startingSetIni());
    ASSERT_FALSE(linux.isNull());
    alarmtest::keepPicture(linux, QStringLiteral("%1-linux").arg(QString::fromLatin1(GetParam().name)));
    const QStringList differences = alarmtest::drawnAlike(linux, picture, dpi);
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// The pointer reaches what the frames hold: a click on "不发声" chooses it,
// one on "参数测试" then sends the frame of light without sound.
TEST_P(TessalyDrawnOnWine, the_pointer_reaches_the_controls_inside_the_frames)
{
    const int dpi = GetParam().dpi;
    auto clickOn = [&](Control id) {
        const QRect place = alarmtest::placeAt(id, dpi);
        const QPoint at = m_window->origin + place.center();
        wine().xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y())});
        wine().xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    clickOn(Control::SoundOff);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<alarmtest::ScreenBox> now;
    do
        now = look();
    while (now && !now->control(idOf(Control::SoundOff))->checked && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->control(idOf(Control::SoundOff))->checked);
    EXPECT_FALSE(now->control(idOf(Control::Sound1))->checked);
    EXPECT_EQ(now->control(idOf(Control::PendingBox))->text, QString::fromLatin1(frames::kLightOnly));
    clickOn(Control::TestButton);
    EXPECT_EQ(m_line.readAtLeast(9, 15s).toHex().toUpper(), QByteArray(frames::kLightOnly));
}

INSTANTIATE_TEST_SUITE_P(Dpi, TessalyDrawnOnWine,
                         testing::Values(DpiRow{"Dpi96", 96}, DpiRow{"Dpi120", 120}, DpiRow{"Dpi144", 144},
                                         DpiRow{"Dpi96VisualStyles", 96, true},
                                         DpiRow{"Dpi144VisualStyles", 144, true}),
                         [](const testing::TestParamInfo<DpiRow> &info) { return std::string(info.param.name); });

} // namespace
