#pragma once

namespace platform {

// True when DISPLAY or WAYLAND_DISPLAY is set and a platform Qt would pick can
// be reached. Qt aborts the process when none comes up, so a caller asks
// first and does without windows otherwise. Asks anew on every call.
bool displayUsable();

} // namespace platform
