#pragma once

#include "platform/text/text.h"

namespace platform {

// Code page 936 conversions by the C library's iconv ("CP936"). A byte that
// is no character of the code page survives a decode and encode unchanged, as
// escapedByte(byte); a character the code page lacks is written as "?". Pure
// ASCII is converted without iconv. Where the C library has no conversion for
// the code page, text beyond ASCII throws MissingPiece.
Text decodeCp936(BytesView bytes);
Bytes encodeCp936(TextView text);

// The text lowercased by the Unicode simple case mapping (the C library's, in
// its C.UTF-8 locale), which lowers every character of code page 936 as Qt
// does; A to Z alone for ASCII. Throws MissingPiece without that locale.
Text lowerCase(TextView text);

} // namespace platform
