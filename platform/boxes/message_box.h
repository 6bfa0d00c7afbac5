#pragma once

#include "platform/text/text.h"

#include <cstddef>
#include <functional>

namespace platform {

// Style values and results as the programs compare them.
namespace box_style {
inline constexpr int Ok = 0;
inline constexpr int AbortRetryIgnore = 2;
inline constexpr int OkError = 16;
inline constexpr int YesNoQuestion = 36; // Yes is the default button
} // namespace box_style

namespace box_result {
inline constexpr int Ok = 1;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace box_result

struct BoxRequest
{
    Text text;
    Text title; // the program's name when the caller gave none
    int style = box_style::Ok;
};

// Answers a box instead of a person; tests install one to script the answers.
using BoxResponder = std::function<int(const BoxRequest &)>;

// Modal message box; returns the button pressed. With no title of its own the
// box carries the program's name.
int messageBox(TextView text, int style);
int messageBox(TextView text, int style, TextView title);

// Installs a responder and returns the previous one (empty: the real boxes).
BoxResponder setBoxResponder(BoxResponder responder);

// The button a box counts as answered with when nobody can press one.
constexpr int defaultButton(int style)
{
    return style == box_style::AbortRetryIgnore ? box_result::Abort
           : style == box_style::YesNoQuestion  ? box_result::Yes
                                                : box_result::Ok;
}

// How boxes reach the screen: in-process where the program has a window
// (the setup tool), else through the box piece beside the command programs,
// loaded only when a box is to be shown (box_call.h).
using ScreenBox = std::function<int(const BoxRequest &)>;
void setScreenBox(ScreenBox screenBox);

// The one line a box becomes on standard error when there is no display.
Text boxAsLine(const BoxRequest &request);
// Writes that line, UTF-8, on standard error.
void writeBoxLine(const BoxRequest &request);

} // namespace platform
