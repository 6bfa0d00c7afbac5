#pragma once

#include "setup/hand_cursor.h"

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QSize>

// The window's icon and the hand cursor, drawn in code so that the program
// carries no image files.
namespace tessaly {

inline constexpr QSize kIconSize{48, 48};
inline constexpr QSize kHandSize{kHandSide, kHandSide};
inline constexpr QPoint kHandHotSpot{kHandHotSpotX, kHandHotSpotY};

// The dark green warning beacon on a transparent background.
QImage beaconImage();
QIcon beaconIcon();

// The hand of hand_cursor.h as an image: only opaque black, opaque white and
// transparent.
QImage handImage();
// The two-colour cursor made from handImage(), hot spot kHandHotSpot.
QCursor handCursor();

} // namespace tessaly
