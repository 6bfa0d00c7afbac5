#include "platform/boxes/display.h"

#include <cstdlib>

namespace platform {

namespace {

struct DisplayState
{
    int known = -1; // -1 unknown, 0 none, 1 reachable
    bool (*probe)() = nullptr;
};

DisplayState &state()
{
    static DisplayState s;
    return s;
}

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

bool hasDisplay()
{
    auto &s = state();
    if (s.known < 0) {
        bool usable = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
        // Without a probe (the command programs) the box piece asks the
        // display itself and shows no box where it cannot be reached.
        if (usable && s.probe)
            usable = s.probe();
        s.known = usable ? 1 : 0;
    }
    return s.known == 1;
}

void setDisplayProbe(bool (*probe)())
{
    state().probe = probe;
    state().known = -1;
}

} // namespace platform
