#pragma once

namespace platform {

// True when a display is set and can be reached; without one, boxes become
// lines on standard error. Asked once, of the probe when one is set (a program
// that links the toolkit sets it), else of the toolkit module.
bool hasDisplay();
void setDisplayProbe(bool (*probe)());

} // namespace platform
