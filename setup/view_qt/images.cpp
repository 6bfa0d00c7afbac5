#include "images.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaly {

namespace {

const QColor kBeaconGreen(0, 76, 0);

} // namespace

QImage beaconImage()
{
    QImage image(kIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Three rays above the body: one upright between two slanting ones.
    QPen ray(kBeaconGreen, 3.2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(ray);
    p.drawLine(QPointF(24, 2.5), QPointF(24, 10));
    p.drawLine(QPointF(8.5, 7), QPointF(14, 12.5));
    p.drawLine(QPointF(39.5, 7), QPointF(34, 12.5));

    // The rounded body on its base.
    p.setPen(Qt::NoPen);
    p.setBrush(kBeaconGreen);
    QPainterPath body;
    body.moveTo(13, 41);
    body.lineTo(13, 28);
    body.arcTo(QRectF(13, 17, 22, 22), 180, -180);
    body.lineTo(35, 41);
    body.closeSubpath();
    p.drawPath(body);
    p.drawRoundedRect(QRectF(8, 39, 32, 6), 2, 2);

    // The D-shaped highlight at the upper right lets the background through.
    QPainterPath highlight;
    highlight.moveTo(27, 21);
    highlight.arcTo(QRectF(23, 21, 8, 11), 90, -180);
    highlight.closeSubpath();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawPath(highlight);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QIcon beaconIcon()
{
    return QIcon(QPixmap::fromImage(beaconImage()));
}

QImage handImage()
{
    // The hand's shape first; its border then becomes the black outline, so
    // the outline is one pixel wide wherever the parts meet.
    QImage shape(kHandSize, QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(12, 9, 3, 1); // index finger, pointing up: its tip
        p.drawRect(11, 10, 5, 12);
        p.drawRect(16, 14, 2, 1); // middle finger, bent
        p.drawRect(15, 15, 4, 8);
        p.drawRect(19, 15, 2, 1); // ring finger
        p.drawRect(18, 16, 4, 7);
        p.drawRect(22, 16, 2, 1); // little finger
        p.drawRect(21, 17, 4, 6);
        p.drawRect(11, 20, 14, 7); // palm
        const QPoint thumb[] = {{11, 20}, {8, 18}, {6, 18}, {5, 20}, {9, 25}, {11, 27}};
        p.drawPolygon(thumb, 6);
    }

    QImage hand(kHandSize, QImage::Format_ARGB32);
    hand.fill(Qt::transparent);
    const auto inside = [&shape](int x, int y) {
        return x >= 0 && y >= 0 && x < shape.width() && y < shape.height() && qAlpha(shape.pixel(x, y)) != 0;
    };
    for (int y = 0; y < hand.height(); ++y) {
        for (int x = 0; x < hand.width(); ++x) {
            if (!inside(x, y))
                continue;
            const bool border = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            hand.setPixel(x, y, border ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }

    QPainter p(&hand);
    p.setPen(Qt::black);
    // Where the bent fingers lie against each other.
    p.drawLine(15, 17, 15, 20);
    p.drawLine(18, 18, 18, 20);
    p.drawLine(21, 19, 21, 20);
    // The solid cuff at the wrist.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(11, 26, 14, 5);
    p.end();
    return hand;
}

QCursor handCursor()
{
    const QImage hand = handImage();
    // Two-colour cursor: a bit set in the mask is opaque, the bitmap then
    // chooses black (set) or white (clear).
    QImage bits(kHandSize, QImage::Format_Mono);
    QImage mask(kHandSize, QImage::Format_Mono);
    bits.setColor(0, qRgb(255, 255, 255));
    bits.setColor(1, qRgb(0, 0, 0));
    mask.setColor(0, qRgb(255, 255, 255));
    mask.setColor(1, qRgb(0, 0, 0));
    bits.fill(0);
    mask.fill(0);
    for (int y = 0; y < hand.height(); ++y) {
        for (int x = 0; x < hand.width(); ++x) {
            const QRgb px = hand.pixel(x, y);
            if (qAlpha(px) == 0)
                continue;
            mask.setPixel(x, y, 1);
            bits.setPixel(x, y, qRed(px) < 128 ? 1 : 0);
        }
    }
    return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), kHandHotSpot.x(), kHandHotSpot.y());
}

} // namespace tessaly
