/*
 * Draws the beacon back to front in fixed 48-unit coordinates: rays, dome, highlight, base. The
 * order matters at the bottom, where the base, starting at y 36.5, covers the dome's lower edge at
 * y 37. The lit flag picks the colours and adds the rays; the other outlines stay the same.
 */
#include "beacon.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace alarmsim {

void paintBeacon(QPainter &p, bool lit)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    if (lit) {
        QPen ray(QColor(0xFF, 0xB0, 0x00), 2.5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(ray);
        p.drawLine(QPointF(24, 1.5), QPointF(24, 5));
        p.drawLine(QPointF(7, 5), QPointF(10.5, 9));
        p.drawLine(QPointF(41, 5), QPointF(37.5, 9));
        p.drawLine(QPointF(2.5, 19), QPointF(7.5, 20.5));
        p.drawLine(QPointF(45.5, 19), QPointF(40.5, 20.5));
    }

    QPainterPath dome;
    dome.moveTo(13, 37);
    dome.lineTo(13, 22);
    // The box centres the arc on (24, 22) with radius 11. It starts at 180 degrees, the point (13,
    // 22), and the negative sweep runs over the top to (35, 22).
    dome.arcTo(QRectF(13, 11, 22, 22), 180, -180);
    dome.lineTo(35, 37);
    dome.closeSubpath();
    QRadialGradient glow(QPointF(24, 22), 16);
    if (lit) {
        glow.setColorAt(0, QColor(0xFF, 0xF4, 0xB0));
        glow.setColorAt(0.45, QColor(0xFF, 0x7A, 0x1A));
        glow.setColorAt(1, QColor(0xD8, 0x1E, 0x10));
    } else {
        glow.setColorAt(0, QColor(0x9A, 0x9A, 0x9A));
        glow.setColorAt(1, QColor(0x5E, 0x5E, 0x5E));
    }
    p.setPen(QPen(lit ? QColor(0x9A, 0x14, 0x08) : QColor(0x40, 0x40, 0x40), 1.2));
    p.setBrush(glow);
    p.drawPath(dome);

    // Highlight on the glass.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, lit ? 170 : 90));
    p.drawEllipse(QRectF(17, 16, 3.5, 9));

    // Base.
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(QColor(0x4A, 0x4A, 0x50));
    p.drawRoundedRect(QRectF(8.5, 36.5, 31, 8), 2, 2);

    p.restore();
}

} // namespace alarmsim
