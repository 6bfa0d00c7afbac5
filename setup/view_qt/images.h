#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QSize>

// The window's icon and the hand cursor, drawn in code so that the program
// carries no image files.
namespace tessaly {

inline constexpr QSize kIconSize{48, 48};
inline constexpr QSize kHandSize{32, 32};
// The tip of the index finger.
inline constexpr QPoint kHandHotSpot{13, 9};

// The dark green warning beacon on a transparent background.
QImage beaconImage();
QIcon beaconIcon();

// The hand pointing upward: white with a black outline and a black cuff, on a
// transparent background. Only opaque black, opaque white and transparent.
QImage handImage();
// The two-colour cursor made from handImage(), hot spot kHandHotSpot.
QCursor handCursor();

} // namespace tessaly
