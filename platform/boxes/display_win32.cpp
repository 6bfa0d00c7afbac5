// Whether boxes can come on screen on Windows: the process runs on the
// interactive window station (a service or a task run without a logged-on
// user does not), where MessageBoxW reaches the operator.
#include "platform/boxes/display.h"

#include <windows.h>

namespace platform {

namespace {

bool interactiveStation()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    return station && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

bool displayReachable(bool (*probe)())
{
    return probe ? probe() : interactiveStation();
}

} // namespace platform
