#pragma once

#include "platform/text/text.h"

#include <sys/types.h>

namespace platform {

// Code that a program loads (its box piece, the toolkit's plugins, qt.conf)
// must be as safe as the program file itself: owned by root or by the owner
// of the program file (a plain install in a home folder), and writable by
// nobody else. These say why a place is not; empty when it is. Plain calls of
// the system, no state: the box piece compiles them in as well.

// Why `path` could be changed by another user: not owned by root or `owner`,
// or writable by its group or by others. A link is followed when `follow`,
// and then the link and its end are both judged.
Bytes untrustedPlace(const Bytes &path, uid_t owner, bool follow);

// Why a folder that the toolkit takes plugins from (`folder`/<kind>/...)
// could be changed by another user: the folder itself, every folder in it and
// every entry of those, links followed.
Bytes untrustedPluginFolder(const Bytes &folder, uid_t owner);

} // namespace platform
