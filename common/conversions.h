#pragma once

#include <QString>

#include <cstdint>

namespace common {

// Conversions of setting texts. Accepted: optional blanks around an optional
// sign and decimal digits. Not a number (the empty text included): Failure 13;
// outside the type's range: Failure 6.
std::int32_t toInt32(const QString &text);
std::int16_t toInt16(const QString &text);
// A decimal number, optionally with a fraction and an exponent.
double toDouble(const QString &text);

} // namespace common
