#pragma once

#include <QByteArray>

namespace platform {

// The platform on which windows and boxes go to the display this process was
// given: "wayland" where WAYLAND_DISPLAY (or a Wayland session) names a
// compositor that can be reached and Qt has its plugin, "xcb" where DISPLAY
// names an X server that can be reached; empty where neither. A display
// platform that QT_QPA_PLATFORM names comes first; any other value of it
// plays no part: offscreen or minimal are no display (a box there is seen by
// nobody and waits for ever), and a name Qt has no plugin for aborts the
// process. Asks anew on every call.
QByteArray displayPlatform();

// True when displayPlatform() finds one. Qt aborts the process when no
// platform comes up, so a caller asks first and does without windows
// otherwise.
bool displayUsable();

// Makes Qt start on displayPlatform(), whatever QT_QPA_PLATFORM said; false
// when there is none. Called before the application object exists.
bool useDisplayPlatform();

// The first entry of QT_QPA_PLATFORM ("a;b", each "name:options") that
// needs no display server and for which Qt has a plugin, such as offscreen in
// tests, vnc or linuxfb, with its options; empty when there is none.
QByteArray namedPlatformWithoutDisplay();

} // namespace platform
