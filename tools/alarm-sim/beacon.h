#pragma once

class QPainter;

namespace alarmsim {

// The beacon, drawn into the 48 x 48 square at the painter's origin; scale
// the painter for other sizes. Lit: a glowing red-amber dome with rays.
void paintBeacon(QPainter &painter, bool lit);

} // namespace alarmsim
