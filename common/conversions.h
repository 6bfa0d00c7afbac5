#pragma once

#include "platform/text/text.h"

#include <cstdint>

namespace common {

// Conversions of setting texts. Accepted: optional blanks around an optional
// sign and decimal digits. Not a number (the empty text included): Failure 13;
// outside the type's range: Failure 6.
std::int32_t toInt32(platform::TextView text);
std::int16_t toInt16(platform::TextView text);
// A decimal number, optionally with a fraction and an exponent, read the same
// whatever the locale.
double toDouble(platform::TextView text);

} // namespace common
