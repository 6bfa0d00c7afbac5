#include "platform/boxes/display.h"

#include <cstdlib>

namespace platform {

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

bool displayReachable(bool (*probe)())
{
    const bool set = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    // Without a probe (the command programs) the box piece asks the display
    // itself and shows no box where it cannot be reached.
    return set && (!probe || probe());
}

} // namespace platform
