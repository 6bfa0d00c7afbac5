#pragma once

#include "platform/text/text.h"

namespace platform::detail {

// The system's conversions of code page 936 that the portable decode stands
// on (cp936.cpp). Both may throw MissingPiece where the system has none.

// The text of `bytes` as a whole; true only when it converts back to exactly
// the same bytes.
bool decodeWhole(BytesView bytes, Text &text);
// The one character that `bytes` (one byte or a pair) are in the code page,
// when it converts back to the same bytes; 0 otherwise.
char16_t characterOf(BytesView bytes);

} // namespace platform::detail
