#pragma once

// The setup window as it is created, without a toolkit: every view (the Qt
// window on Linux, the native one on Windows) builds its controls from these
// rows, so that both show the same captions, places, fonts, cursors, tab
// order and initial states.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessaly {

// The window and its controls, by the project's names. The names the window
// has always had (Frame2, Opt_Light(0), ...) are in the rows; setup/README.md
// maps one to the other.
enum class Control : std::uint8_t {
    Window,
    LightFrame,
    LightOff,
    LightOn,
    SoundFrame,
    SoundOff,
    Sound1,
    Sound2,
    PortFrame,
    PortLabel,
    PortList,
    RateLabel,
    RateList,
    TestButton,
    AllOffButton,
    SaveButton,
    PendingBox,
};
inline constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::PendingBox) + 1;

enum class Kind : std::uint8_t {
    Window,
    Frame,
    Option,  // one element of an option group
    Label,   // no background of its own: the frame shows through
    List,    // a drop-down list the operator picks from, never types in
    Button,  // never the default or cancel button
    TextBox, // one line, read-only
};

// The two option groups; an option's element index is its place in the group.
enum class Group : std::uint8_t {
    None,
    Light, // 0 "不发光", 1 "发光"
    Sound, // 0 "不发声", 1 "声音1", 2 "声音2"
};

enum class Cursor : std::uint8_t {
    Arrow,
    Hand, // the pointing hand, 32 x 32, hot spot at the finger's tip
};

// Left and top from the container's top-left corner; 1/1440 inch.
struct Twips
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;

struct ControlRow
{
    Control id = Control::Window;
    Kind kind = Kind::Window;
    Control container = Control::Window;
    const char *name = nullptr;        // the control's name as the window has always had it
    const char16_t *caption = nullptr; // empty for lists and the text box
    Twips place;
    int tabIndex = -1; // the place in the tab order; frames and labels take no focus
    Group group = Group::None;
    int element = -1;      // for an option: its index in the group
    bool enabled = true;   // at creation
    bool selected = false; // for an option: at creation
    Cursor cursor = Cursor::Arrow;
    // For a label: the list it names (to a screen reader too); Window: none.
    Control labelFor = Control::Window;
};

// Every control that shows text: the first face installed of these, at 10.5
// points, regular, not italic, underlined or struck out, GB2312 (134).
struct FontRow
{
    std::array<const char16_t *, 3> faces{u"宋体", u"SimSun", u"AR PL UMing CN"};
    double points = 10.5;
    int weight = 400;
    int charset = 134;
};
inline constexpr FontRow kFont;

// The controls, by container, left to right as they stand.
std::span<const ControlRow> controls();
// Any row, the window's included: its caption and client area, which is
// fixed (no resizing, no minimize or maximize box, a close box).
const ControlRow &row(Control id);

// The option of `group` at `element`; nullptr when the group has none there.
const ControlRow *option(Group group, int element);
// The options of a group, by element index.
std::vector<Control> options(Group group);
// "Opt_Light" and "Opt_Sound": the names the groups have always had.
const char *groupName(Group group);

// The controls that take the focus, in the tab order.
std::vector<Control> tabOrder();

// The option of a group that Tab stops at: the selected one, or, while that
// is greyed ("声音2" stored in Set.ini), the group's first enabled option, so
// that the keyboard still reaches the group. -1 when none is enabled.
int tabStopElement(int selected, const std::vector<bool> &enabledByElement);

// The lists' entries, filled by the load step in this order.
inline constexpr std::array<std::u16string_view, 9> kPortEntries{u"COM1", u"COM2", u"COM3", u"COM4", u"COM5",
                                                                 u"COM6", u"COM7", u"COM8", u"COM9"};
inline constexpr std::array<std::u16string_view, 8> kRateEntries{u"1200",  u"2400",  u"4800",  u"9600",
                                                                 u"19200", u"38400", u"57600", u"115200"};

} // namespace tessaly
