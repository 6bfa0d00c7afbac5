#pragma once

// The six frames (frame_texts.h), and their forms as Qt's byte arrays.

#include "frame_texts.h"

#include <QByteArray>

namespace alarmtest::frames {

// The frame's nine bytes.
inline QByteArray bytes(const char *frame)
{
    return QByteArray::fromHex(frame);
}

// The frame as QByteArray::toHex writes bytes (lower case, no blanks).
inline QByteArray lowerHex(const char *frame)
{
    return QByteArray(frame).toLower();
}

} // namespace alarmtest::frames
