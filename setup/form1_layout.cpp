/*
 * Keeps the setup window as one constant table, a row for each Control, and answers lookups in it.
 * The table's order is checked at compile time, which lets row() index it by id, while option()
 * searches by group and element and options() repeats that search until it fails. tabOrder() picks
 * the focusable rows and sorts them by tab index. The table never changes, so pointers and spans
 * into it stay valid; the current enabled states come from the caller of tabStopElement().
 */
#include "form1_layout.h"

#include <algorithm>

namespace tessaly {

namespace {

using C = Control;
using K = Kind;

// clang-format off
constexpr std::array<ControlRow, kControlCount> kRows{{
    {.id = C::Window,     .kind = K::Window, .container = C::Window, .name = "Form1", .caption = u"Korvane TessalyV1.0",
     .place = {0, 0, 7890, 2625}},
    {.id = C::LightFrame, .kind = K::Frame,  .container = C::Window, .name = "Frame2", .caption = u"发光选择",
     .place = {120, 240, 1455, 2175}, .tabIndex = 1},
    {.id = C::LightOff,   .kind = K::Option, .container = C::LightFrame, .name = "Opt_Light(0)", .caption = u"不发光",
     .place = {120, 720, 1095, 375}, .tabIndex = 5, .group = Group::Light, .element = 0, .cursor = Cursor::Hand},
    {.id = C::LightOn,    .kind = K::Option, .container = C::LightFrame, .name = "Opt_Light(1)", .caption = u"发光",
     .place = {120, 1200, 1095, 375}, .tabIndex = 6, .group = Group::Light, .element = 1, .selected = true,
     .cursor = Cursor::Hand},
    {.id = C::SoundFrame, .kind = K::Frame,  .container = C::Window, .name = "Frame1", .caption = u"声音选择",
     .place = {1680, 240, 1815, 2175}, .tabIndex = 0},
    {.id = C::SoundOff,   .kind = K::Option, .container = C::SoundFrame, .name = "Opt_Sound(0)", .caption = u"不发声",
     .place = {240, 480, 1455, 375}, .tabIndex = 2, .group = Group::Sound, .element = 0, .cursor = Cursor::Hand},
    {.id = C::Sound1,     .kind = K::Option, .container = C::SoundFrame, .name = "Opt_Sound(1)", .caption = u"声音1",
     .place = {240, 960, 1335, 375}, .tabIndex = 3, .group = Group::Sound, .element = 1, .selected = true,
     .cursor = Cursor::Hand},
    // Greyed for good: shown selected only when Set.ini already holds it.
    {.id = C::Sound2,     .kind = K::Option, .container = C::SoundFrame, .name = "Opt_Sound(2)", .caption = u"声音2",
     .place = {240, 1440, 1215, 375}, .tabIndex = 4, .group = Group::Sound, .element = 2, .enabled = false,
     .cursor = Cursor::Hand},
    {.id = C::PortFrame,  .kind = K::Frame,  .container = C::Window, .name = "串口设置", .caption = u"串口设置",
     .place = {3600, 240, 2535, 2175}, .tabIndex = 7},
    {.id = C::PortLabel,  .kind = K::Label,  .container = C::PortFrame, .name = "Label9", .caption = u"串口号",
     .place = {240, 840, 975, 615}, .tabIndex = 10, .labelFor = C::PortList},
    {.id = C::PortList,   .kind = K::List,   .container = C::PortFrame, .name = "Combo_CKH", .caption = u"",
     .place = {960, 720, 855, 330}, .tabIndex = 8, .cursor = Cursor::Hand},
    {.id = C::RateLabel,  .kind = K::Label,  .container = C::PortFrame, .name = "Label10", .caption = u"波特率",
     .place = {240, 1440, 975, 615}, .tabIndex = 11, .labelFor = C::RateList},
    {.id = C::RateList,   .kind = K::List,   .container = C::PortFrame, .name = "Combo_BTL", .caption = u"",
     .place = {960, 1320, 1335, 330}, .tabIndex = 9, .cursor = Cursor::Hand},
    {.id = C::TestButton, .kind = K::Button, .container = C::Window, .name = "Com_Test", .caption = u"参数测试",
     .place = {6360, 360, 1335, 615}, .tabIndex = 13, .cursor = Cursor::Hand},
    {.id = C::AllOffButton, .kind = K::Button, .container = C::Window, .name = "Com_AllClose", .caption = u"全部关闭",
     .place = {6360, 1080, 1335, 615}, .tabIndex = 15, .enabled = false, .cursor = Cursor::Hand},
    {.id = C::SaveButton, .kind = K::Button, .container = C::Window, .name = "Com_Close", .caption = u"保存并退出",
     .place = {6360, 1800, 1335, 615}, .tabIndex = 12, .cursor = Cursor::Hand},
    // Below the client area: never seen, yet a stop in the tab order.
    {.id = C::PendingBox, .kind = K::TextBox, .container = C::Window, .name = "Txt_Send", .caption = u"",
     .place = {360, 2760, 5775, 315}, .tabIndex = 14},
}};
// clang-format on

constexpr bool rowsInOrder()
{
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].id) != i)
            return false;
    return true;
}
// Stops the build when a row is out of place. A row left out is caught too: the array's size is
// fixed, so the last slot becomes a default row with the id Window (0), which does not match its
// index.
static_assert(rowsInOrder(), "row(id) indexes the table by the id");

// Goes by the kind because a tab index proves nothing: frames and labels have one too, such as 0
// for SoundFrame.
bool takesFocus(Kind kind)
{
    return kind == Kind::Option || kind == Kind::List || kind == Kind::Button || kind == Kind::TextBox;
}

} // namespace

std::span<const ControlRow> controls()
{
    // Row 0 is the window itself, as Control::Window is the first enumerator.
    return std::span<const ControlRow>(kRows).subspan(1);
}

const ControlRow &row(Control id)
{
    // at() throws std::out_of_range for a value cast from outside the enum.
    return kRows.at(static_cast<std::size_t>(id));
}

const ControlRow *option(Group group, int element)
{
    // The kind is tested too because rows that are no options share the defaults Group::None and
    // -1, and would match a search for that pair.
    for (const ControlRow &r : kRows)
        if (r.kind == Kind::Option && r.group == group && r.element == element)
            return &r;
    return nullptr;
}

std::vector<Control> options(Group group)
{
    std::vector<Control> list;
    // Ends at the first element not found, so a group's elements must run from 0 without a gap:
    // Sound yields 0, 1 and 2 and ends at 3. Group::None yields an empty list.
    for (int element = 0; const ControlRow *r = option(group, element); ++element)
        list.push_back(r->id);
    return list;
}

const char *groupName(Group group)
{
    switch (group) {
    case Group::Light:
        return "Opt_Light";
    case Group::Sound:
        return "Opt_Sound";
    case Group::None:
        break;
    }
    return "";
}

std::vector<Control> tabOrder()
{
    std::vector<const ControlRow *> stops;
    // Greyed controls stay in the order, such as AllOffButton, which can be enabled later.
    for (const ControlRow &r : controls())
        if (takesFocus(r.kind))
            stops.push_back(&r);
    // std::sort does not keep equal keys in order, so focusable rows need distinct tab indexes.
    // Gaps do no harm: SoundOff (2) comes first, and LightOn (6) is followed by PortList (8).
    std::sort(stops.begin(), stops.end(),
              [](const ControlRow *a, const ControlRow *b) { return a->tabIndex < b->tabIndex; });
    std::vector<Control> order;
    for (const ControlRow *r : stops)
        order.push_back(r->id);
    return order;
}

int tabStopElement(int selected, const std::vector<bool> &enabledByElement)
{
    const auto count = static_cast<int>(enabledByElement.size());
    // The range test comes first so that -1 or an index past the end leads to the search instead
    // of making at() throw. With element 2 selected but only 0 and 1 enabled, the result is 0.
    if (selected >= 0 && selected < count && enabledByElement.at(static_cast<std::size_t>(selected)))
        return selected;
    for (int element = 0; element < count; ++element)
        if (enabledByElement.at(static_cast<std::size_t>(element)))
            return element;
    return -1;
}

} // namespace tessaly
