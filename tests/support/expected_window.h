#pragma once

// The setup window as it is created, written out once for the tests of both
// views (the Qt window on Linux, the native one under Wine) and of the
// pictures they paint: the window, and each control by the name it has always
// had, with its kind, container, caption, place in twips within the
// container, tab index and initial state. The views build from their own
// rows; these are what they are held to, never read from them. The ids and
// groups of the layout header are only the handles by which the views
// address a control.

#include "setup/form1_layout.h"

#include <array>
#include <string_view>

namespace alarmtest::expected_window {

enum class Kind {
    Frame,
    Option,
    Label,
    List,
    Button,
    TextBox,
};

// Left and top from the container's top-left corner; 1/1440 inch.
struct Twips
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct Row
{
    tessaly::Control id;
    const char *name;
    Kind kind;
    const char *container; // kWindowName: the window's client area
    const char *caption;   // UTF-8; empty for the lists and the text box
    Twips place;
    int tab; // the place in the tab order (frames and labels take no focus)
    bool enabled = true;
    bool selected = false; // an option at creation
    bool handCursor = false;
    tessaly::Group group = tessaly::Group::None; // an option's group
    int element = -1;                            // and its index in it
    const char *labelFor = nullptr;              // a label: the list standing over its right part
};

inline constexpr char kWindowName[] = "Form1";
inline constexpr char kCaption[] = "Korvane TessalyV1.0";
// The client area; it cannot be resized.
inline constexpr Twips kClient{0, 0, 7890, 2625};
// 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;

namespace detail {
using C = tessaly::Control;
using G = tessaly::Group;
} // namespace detail

// By container, left to right as they stand on the window.
// clang-format off
inline constexpr std::array<Row, 16> kControls{{
    {.id = detail::C::LightFrame, .name = "Frame2", .kind = Kind::Frame, .container = kWindowName,
     .caption = "发光选择", .place = {120, 240, 1455, 2175}, .tab = 1},
    {.id = detail::C::LightOff, .name = "Opt_Light(0)", .kind = Kind::Option, .container = "Frame2",
     .caption = "不发光", .place = {120, 720, 1095, 375}, .tab = 5, .handCursor = true,
     .group = detail::G::Light, .element = 0},
    {.id = detail::C::LightOn, .name = "Opt_Light(1)", .kind = Kind::Option, .container = "Frame2",
     .caption = "发光", .place = {120, 1200, 1095, 375}, .tab = 6, .selected = true, .handCursor = true,
     .group = detail::G::Light, .element = 1},
    {.id = detail::C::SoundFrame, .name = "Frame1", .kind = Kind::Frame, .container = kWindowName,
     .caption = "声音选择", .place = {1680, 240, 1815, 2175}, .tab = 0},
    {.id = detail::C::SoundOff, .name = "Opt_Sound(0)", .kind = Kind::Option, .container = "Frame1",
     .caption = "不发声", .place = {240, 480, 1455, 375}, .tab = 2, .handCursor = true,
     .group = detail::G::Sound, .element = 0},
    {.id = detail::C::Sound1, .name = "Opt_Sound(1)", .kind = Kind::Option, .container = "Frame1",
     .caption = "声音1", .place = {240, 960, 1335, 375}, .tab = 3, .selected = true, .handCursor = true,
     .group = detail::G::Sound, .element = 1},
    {.id = detail::C::Sound2, .name = "Opt_Sound(2)", .kind = Kind::Option, .container = "Frame1",
     .caption = "声音2", .place = {240, 1440, 1215, 375}, .tab = 4, .enabled = false, .handCursor = true,
     .group = detail::G::Sound, .element = 2},
    {.id = detail::C::PortFrame, .name = "串口设置", .kind = Kind::Frame, .container = kWindowName,
     .caption = "串口设置", .place = {3600, 240, 2535, 2175}, .tab = 7},
    {.id = detail::C::PortLabel, .name = "Label9", .kind = Kind::Label, .container = "串口设置",
     .caption = "串口号", .place = {240, 840, 975, 615}, .tab = 10, .labelFor = "Combo_CKH"},
    {.id = detail::C::PortList, .name = "Combo_CKH", .kind = Kind::List, .container = "串口设置",
     .caption = "", .place = {960, 720, 855, 330}, .tab = 8, .handCursor = true},
    {.id = detail::C::RateLabel, .name = "Label10", .kind = Kind::Label, .container = "串口设置",
     .caption = "波特率", .place = {240, 1440, 975, 615}, .tab = 11, .labelFor = "Combo_BTL"},
    {.id = detail::C::RateList, .name = "Combo_BTL", .kind = Kind::List, .container = "串口设置",
     .caption = "", .place = {960, 1320, 1335, 330}, .tab = 9, .handCursor = true},
    {.id = detail::C::TestButton, .name = "Com_Test", .kind = Kind::Button, .container = kWindowName,
     .caption = "参数测试", .place = {6360, 360, 1335, 615}, .tab = 13, .handCursor = true},
    {.id = detail::C::AllOffButton, .name = "Com_AllClose", .kind = Kind::Button, .container = kWindowName,
     .caption = "全部关闭", .place = {6360, 1080, 1335, 615}, .tab = 15, .enabled = false, .handCursor = true},
    {.id = detail::C::SaveButton, .name = "Com_Close", .kind = Kind::Button, .container = kWindowName,
     .caption = "保存并退出", .place = {6360, 1800, 1335, 615}, .tab = 12, .handCursor = true},
    // Below the client area: never seen, yet a stop in the tab order.
    {.id = detail::C::PendingBox, .name = "Txt_Send", .kind = Kind::TextBox, .container = kWindowName,
     .caption = "", .place = {360, 2760, 5775, 315}, .tab = 14},
}};
// clang-format on

// The control of that name; nullptr when there is none.
constexpr const Row *named(std::string_view name)
{
    for (const Row &r : kControls)
        if (name == r.name)
            return &r;
    return nullptr;
}

// The control a view addresses by `id`; every id but the window's is listed.
constexpr const Row &of(tessaly::Control id)
{
    for (const Row &r : kControls)
        if (r.id == id)
            return r;
    return kControls.front();
}

// The place in the client area: a control in a frame moved by the frame's.
constexpr Twips inClient(const Row &r)
{
    Twips place = r.place;
    if (const Row *frame = named(r.container)) {
        place.left += frame->place.left;
        place.top += frame->place.top;
    }
    return place;
}

} // namespace alarmtest::expected_window
