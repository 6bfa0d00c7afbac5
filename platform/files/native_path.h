#pragma once

#include "platform/text/text.h"

namespace platform {

// File names are bytes to the system. A folder unpacked from an archive made
// on another system may carry names that are no UTF-8 (GBK, say), which a
// plain conversion turns into U+FFFD for good. Here each byte that is not part
// of a valid UTF-8 sequence becomes the lone surrogate U+DC00 + byte, so that
// a path read from the system goes back to exactly the same bytes. Every call
// of the platform layer that hands a path to the system goes through
// nativePath().
Text pathFromNative(BytesView bytes);
Bytes nativePath(TextView path);

// The path behind every link of `path` (realpath), by its bytes; empty when
// a link dangles or nothing is there.
Bytes canonicalPath(const Bytes &path);

} // namespace platform
