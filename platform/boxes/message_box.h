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

// A message box is modal and returns the button pressed; the programs show
// theirs through platform::Services (services/services.h).
struct BoxRequest
{
    Text text;
    Text title; // the program's name when the caller gave none
    int style = box_style::Ok;
};

// The button a box counts as answered with when nobody can press one.
constexpr int defaultButton(int style)
{
    return style == box_style::AbortRetryIgnore ? box_result::Abort
           : style == box_style::YesNoQuestion  ? box_result::Yes
                                                : box_result::Ok;
}

// How boxes reach the screen where the program has a window of its own (the
// setup tool): in-process, not through the box piece (SystemServices).
using ScreenBox = std::function<int(const BoxRequest &)>;

// The one line a box becomes on standard error when there is no display.
Text boxAsLine(const BoxRequest &request);
// Writes that line, UTF-8, on standard error.
void writeBoxLine(const BoxRequest &request);

} // namespace platform
