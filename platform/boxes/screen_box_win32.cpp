// Boxes on Win32: MessageBoxW with the style's buttons, default button and
// icon, owned by the program's active window (Tessaly's) so that it is modal
// to it. The system's results are the numbers the programs compare with.
#include "platform/boxes/screen_box.h"

#include "platform/win32/calls.h"

#include <string>

namespace platform {

namespace {

UINT typeOf(int style)
{
    switch (style) {
    case box_style::AbortRetryIgnore:
        return MB_ABORTRETRYIGNORE | MB_DEFBUTTON1;
    case box_style::OkError:
        return MB_OK | MB_ICONERROR;
    case box_style::YesNoQuestion:
        return MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1;
    default:
        return MB_OK;
    }
}

} // namespace

int showBoxOnScreen(const BoxRequest &request)
{
    const std::wstring text(request.text.begin(), request.text.end());
    const std::wstring title(request.title.begin(), request.title.end());
    // A program without a window of its own still brings its box to the front.
    const HWND owner = ::GetActiveWindow();
    const UINT type = typeOf(request.style) | (owner ? MB_APPLMODAL : MB_SETFOREGROUND | MB_TASKMODAL);
    const int pressed = win32::messageBox(owner, text.c_str(), title.c_str(), type);
    if (pressed > 0)
        return pressed;
    // No desktop to show it on (a service, a locked-down session): the box
    // still reaches whoever reads standard error, and counts as answered with
    // its default button.
    writeBoxLine(request);
    return defaultButton(request.style);
}

} // namespace platform
