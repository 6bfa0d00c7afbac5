// Whether boxes can come on screen on Windows: the process runs on the
// interactive window station (a service or a task run without a logged-on
// user does not), where MessageBoxW reaches the operator.
#include "platform/boxes/display.h"

#include <windows.h>

namespace platform {

namespace {

struct DisplayState
{
    int known = -1; // -1 not asked yet, 0 none, 1 visible
    bool (*probe)() = nullptr;
};

DisplayState &state()
{
    static DisplayState s;
    return s;
}

bool interactiveStation()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    return station && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

bool hasDisplay()
{
    auto &s = state();
    if (s.known < 0)
        s.known = (s.probe ? s.probe() : interactiveStation()) ? 1 : 0;
    return s.known == 1;
}

void setDisplayProbe(bool (*probe)())
{
    state().probe = probe;
    state().known = -1;
}

} // namespace platform
