#pragma once

#include "platform/text/text.h"

namespace platform {

// Code page 936 conversions. Pure ASCII is converted here; anything else by
// the toolkit's tables (toolkit_module.h). A byte that is no character of the
// code page survives a decode and encode unchanged, as the lone surrogate
// U+DC00 + byte. Without the tables a text beyond ASCII fails with 5.
Text decodeCp936(BytesView bytes);
Bytes encodeCp936(TextView text);

// The text lowercased as the toolkit lowers it; A to Z alone for ASCII.
Text lowerCase(TextView text);

} // namespace platform
