#pragma once

// A keyboard-only operator's round through the setup window, the same on
// Linux and on Windows: choose, test, switch off, save, answer No, save again
// and leave with Yes. Each step is one key, the control that has the focus
// after it, and the frame it puts on the line. The window starts from
// standardSetIni("COM3", 19200, sound 1, light 1), its port list at COM3.

#include "frames.h"

#include <array>

namespace alarmtest::keyboard_round {

// The answer to the box a step shows: the box result (IDYES 6, IDNO 7).
enum class Answer {
    None,
    Yes = 6,
    No = 7,
};

struct Step
{
    const char *key;              // xdotool's name of the key
    const char *focusAfter;       // the control's name, as the window has always had it
    const char *frame;            // what the key puts on the line; nullptr: nothing
    Answer answer = Answer::None; // the step shows "退出提示", answered so
};

inline constexpr char kPort[] = "COM3";
inline constexpr int kBaud = 19200;
inline constexpr char kFirstFocus[] = "Opt_Sound(1)";

inline constexpr std::array<Step, 16> kSteps{{
    // "不发声": light only, nothing sent yet.
    {"Up", "Opt_Sound(0)", nullptr},
    {"Tab", "Opt_Light(1)", nullptr},
    {"Tab", "Combo_CKH", nullptr},
    {"Tab", "Combo_BTL", nullptr},
    {"Tab", "Com_Close", nullptr},
    {"Tab", "Com_Test", nullptr},
    // "参数测试" greys itself: the focus goes on to the hidden text box.
    {"space", "Txt_Send", frames::kLightOnly},
    {"Tab", "Com_AllClose", nullptr},
    // "全部关闭" greys itself while "参数测试" is still grey: round to the
    // sound group's choice.
    {"space", "Opt_Sound(0)", frames::kAllOff},
    {"Tab", "Opt_Light(1)", nullptr},
    {"Tab", "Combo_CKH", nullptr},
    {"Tab", "Combo_BTL", nullptr},
    {"Tab", "Com_Close", nullptr},
    // Saved; No keeps the window, with the focus where it was.
    {"Return", "Com_Close", nullptr, Answer::No},
    {"Tab", "Com_Test", nullptr},
    {"shift+Tab", "Com_Close", nullptr},
}};

// Then Return on "保存并退出" once more, answered Yes: the tool ends with 0
// and sends nothing, the port being closed. Set.ini then holds this.
inline constexpr char kLastKey[] = "Return";
inline constexpr int kSavedSound = 0;
inline constexpr int kSavedLight = 1;

} // namespace alarmtest::keyboard_round
