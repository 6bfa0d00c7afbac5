/*
 * Draws the beacon icon from vector shapes and turns the character rows of the hand into an image
 * and a two-colour cursor. beaconIcon() and handCursor() each start from the matching image
 * function, which builds a new QImage on every call. They then go through QPixmap and QBitmap, so
 * these two need the application object to exist first.
 */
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
    // A new QImage holds uninitialised pixels, so it must be cleared before shapes are blended
    // onto it.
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
    // Angles count anticlockwise from three o'clock, so this sweep runs from (13, 28) over the top
    // at y = 17 to (35, 28).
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
    // Clear mode erases what the path covers whatever the brush colour; a brush is still needed
    // for the path to be filled.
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
    QImage hand(kHandSize, QImage::Format_ARGB32);
    hand.fill(Qt::transparent);
    for (int y = 0; y < kHandSide; ++y) {
        for (int x = 0; x < kHandSide; ++x) {
            const char px = kHandRows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (px != ' ')
                hand.setPixel(x, y, px == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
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
    // Pixels skipped below keep 0 in both images, the pair that Qt shows as transparent.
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
