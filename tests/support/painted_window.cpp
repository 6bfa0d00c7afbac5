#include "painted_window.h"

#include <QColor>
#include <QDir>

#include <algorithm>
#include <map>
#include <vector>

namespace alarmtest {

namespace {

using tessaly::Control;
using ControlRow = expected_window::Row;
using expected_window::Kind;

int scaled(int twips, int dpi)
{
    return (twips * dpi + 720) / 1440;
}

// Text strokes: the darker part of a caption's ink. Thin strokes drawn
// smoothed at 96 dpi are mid grey, greyed text lighter still.
bool dark(QRgb pixel)
{
    return qGray(pixel) < 140;
}

// Near black, as the inside of a frame that is never painted.
bool black(QRgb pixel)
{
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 40;
}

bool near(QRgb a, QRgb b, int by)
{
    return std::abs(qRed(a) - qRed(b)) <= by && std::abs(qGreen(a) - qGreen(b)) <= by &&
           std::abs(qBlue(a) - qBlue(b)) <= by;
}

// Ink of any shade, greyed text's too: a visual style may draw it only a
// little darker than the face.
bool ink(QRgb pixel, QRgb background)
{
    return std::abs(qGray(pixel) - qGray(background)) > 15;
}

struct Count
{
    int light = 0;
    int dark = 0;
    int strong = 0; // well darker than the face the text stands on
    int ink = 0;
    int background = 0;
    int all = 0;
};

Count count(const QImage &image, const QRect &area, QRgb background, QRgb face)
{
    Count c;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            c.light += qGray(p) > 150 ? 1 : 0;
            c.dark += dark(p) ? 1 : 0;
            c.strong += qGray(p) < qGray(face) - 60 ? 1 : 0;
            c.ink += ink(p, background) ? 1 : 0;
            c.background += near(p, background, 12) ? 1 : 0;
            ++c.all;
        }
    return c;
}

// The most frequent colour of an area.
QRgb commonest(const QImage &image, const QRect &area)
{
    std::map<QRgb, int> seen;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++seen[image.pixel(x, y) | 0xFF000000u];
    if (seen.empty())
        return 0;
    return std::max_element(seen.begin(), seen.end(), [](const auto &a, const auto &b) { return a.second < b.second; })
        ->first;
}

// A square of `side` pixels all near black somewhere in the area.
bool blackBlock(const QImage &image, const QRect &area, int side)
{
    const QRect inside = area.intersected(image.rect());
    const int w = inside.width(), h = inside.height();
    if (w < side || h < side)
        return false;
    std::vector<int> sum(static_cast<std::size_t>((w + 1) * (h + 1)), 0);
    auto at = [&](int x, int y) -> int & { return sum[static_cast<std::size_t>(y * (w + 1) + x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) +
                               (black(image.pixel(inside.left() + x, inside.top() + y)) ? 1 : 0);
    for (int y = side; y <= h; ++y)
        for (int x = side; x <= w; ++x)
            if (at(x, y) - at(x - side, y) - at(x, y - side) + at(x - side, y - side) == side * side)
                return true;
    return false;
}

QString where(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// 1 at 96 dpi.
int pixelsAt(int at96, int dpi)
{
    return (at96 * dpi + 48) / 96;
}

// Between the port frame's right edge and the buttons' left edge.
QRgb windowColour(const QImage &image, int dpi)
{
    const QRect portFrame = placeAt(Control::PortFrame, dpi);
    const QRect test = placeAt(Control::TestButton, dpi);
    const QRect strip(portFrame.right() + pixelsAt(3, dpi), 0, test.left() - portFrame.right() - pixelsAt(6, dpi),
                      image.height());
    return commonest(image, strip);
}

// Where a control's caption or shown entry is drawn; empty for none.
QRect textArea(const ControlRow &r, int dpi)
{
    auto px = [dpi](int at96) { return pixelsAt(at96, dpi); };
    const QRect place = placeAt(r, dpi);
    switch (r.kind) {
    case Kind::Frame:
        // The caption on the top edge.
        return {place.left() + px(4), place.top(), place.width() - px(8), px(18)};
    case Kind::Option:
        // Right of the round indicator.
        return {place.left() + px(20), place.top(), place.width() - px(20), place.height()};
    case Kind::Label: {
        // Left of the list that stands over the label's right part.
        const QRect list = placeAt(*expected_window::named(r.labelFor), dpi);
        // One line at the top: the next label's own area begins a pixel
        // before this one's ends.
        return {place.left(), place.top(), list.left() - place.left() - px(1), px(20)};
    }
    case Kind::Button:
        return place.adjusted(px(4), px(4), -px(4), -px(4));
    case Kind::List:
        // The entry shown, left of the arrow.
        return place.adjusted(px(3), px(3), -px(20), -px(3));
    case Kind::TextBox:
        break;
    }
    return {};
}

// Captions without a face of their own stand on the window's colour;
// buttons and lists have a light face of their own.
bool standsOnWindowColour(Kind kind)
{
    return kind == Kind::Frame || kind == Kind::Option || kind == Kind::Label;
}

QRgb faceOf(const QImage &image, const ControlRow &r, const QRect &text, QRgb background)
{
    return standsOnWindowColour(r.kind) ? background : commonest(image, text);
}

// The box round a caption's ink: its strokes, or a greyed caption's lighter
// ones. Lines are left out (a frame's edge beside its caption: a run longer
// than a character is wide), and so are dots on their own (a dotted focus mark).
QRect inkBox(const QImage &image, const ControlRow &r, int dpi)
{
    const QRect text = textArea(r, dpi).intersected(image.rect());
    const QRgb background = windowColour(image, dpi);
    const QRgb face = faceOf(image, r, text, background);
    const int w = text.width(), h = text.height();
    std::vector<char> mask(static_cast<std::size_t>(w * h), 0);
    auto at = [&](int x, int y) -> char & { return mask[static_cast<std::size_t>(y * w + x)]; };
    auto on = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && at(x, y) != 0; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(text.left() + x, text.top() + y);
            at(x, y) = (r.enabled ? qGray(p) < qGray(face) - 60 : ink(p, face)) ? 1 : 0;
        }
    // A character is 14 pixels wide at 96 dpi (10.5 points): a longer run is
    // a line, and its row is left out whole, with the line's stub before the
    // caption.
    const int line = pixelsAt(15, dpi);
    for (int y = 0; y < h; ++y) {
        int run = 0;
        bool isLine = false;
        for (int x = 0; x < w; ++x) {
            run = at(x, y) ? run + 1 : 0;
            isLine = isLine || run > line;
        }
        if (isLine)
            for (int x = 0; x < w; ++x)
                at(x, y) = 0;
    }
    QRect box;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (at(x, y) && (on(x - 1, y) || on(x + 1, y) || on(x, y - 1) || on(x, y + 1)))
                box |= QRect(text.left() + x, text.top() + y, 1, 1);
    return box;
}

} // namespace

QRect placeAt(const ControlRow &row, int dpi)
{
    int left = scaled(row.place.left, dpi);
    int top = scaled(row.place.top, dpi);
    if (const ControlRow *frame = expected_window::named(row.container)) {
        left += scaled(frame->place.left, dpi);
        top += scaled(frame->place.top, dpi);
    }
    return {left, top, scaled(row.place.width, dpi), scaled(row.place.height, dpi)};
}

QRect placeAt(Control id, int dpi)
{
    return placeAt(expected_window::of(id), dpi);
}

QStringList drawnAlike(const QImage &reference, const QImage &picture, int dpi)
{
    QStringList differences;
    const QImage one = reference.convertToFormat(QImage::Format_RGB32);
    const QImage other = picture.convertToFormat(QImage::Format_RGB32);
    const double scale = dpi / 96.0;
    for (const ControlRow &r : expected_window::kControls) {
        if (textArea(r, dpi).isEmpty())
            continue;
        const QRect a = inkBox(one, r, dpi);
        const QRect b = inkBox(other, r, dpi);
        const QString name = QString::fromUtf8(r.name);
        if (a.isEmpty() || b.isEmpty()) {
            differences << QStringLiteral("%1: text in one picture only").arg(name);
            continue;
        }
        // The same font at the same size: as wide and as tall, give or take a
        // stroke's smoothing and a style's focus mark.
        auto unlike = [scale](int one, int other) { return std::abs(other - one) > std::max(0.12 * one, 3 * scale); };
        const QPoint shift = b.center() - a.center();
        if (unlike(a.width(), b.width()) || unlike(a.height(), b.height()) || std::abs(shift.x()) > 10 * scale ||
            std::abs(shift.y()) > 6 * scale)
            differences
                << QStringLiteral("%1: text at %2, not near %3 as in the reference").arg(name, where(b), where(a));
    }
    return differences;
}

QStringList paintingFaults(const QImage &picture, int dpi)
{
    QStringList faults;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QSize expected(scaled(expected_window::kClient.width, dpi), scaled(expected_window::kClient.height, dpi));
    if ((image.size() - expected).width() < -2 || (image.size() - expected).width() > 2 ||
        (image.size() - expected).height() < -2 || (image.size() - expected).height() > 2)
        faults << QStringLiteral("client area %1x%2, not %3x%4 at %5 dpi")
                      .arg(image.width())
                      .arg(image.height())
                      .arg(expected.width())
                      .arg(expected.height())
                      .arg(dpi);
    // 1 at 96 dpi; the sizes below are pixels at 96 dpi.
    auto px = [dpi](int at96) { return (at96 * dpi + 48) / 96; };
    const double area = (dpi / 96.0) * (dpi / 96.0);

    const QRgb background = windowColour(image, dpi);
    if (black(background))
        faults << QStringLiteral("the window's own background is black");

    for (const ControlRow &r : expected_window::kControls) {
        const QRect text = textArea(r, dpi);
        if (text.isEmpty())
            continue;
        if (r.kind == Kind::Frame) {
            const QRect place = placeAt(r, dpi);
            // The contents below the caption.
            const QRect inside(place.left() + px(4), place.top() + px(20), place.width() - px(8),
                               place.height() - px(24));
            const Count c = count(image, inside, background, background);
            if (c.background * 10 < c.all * 6)
                faults << QStringLiteral("%1: only %2 of %3 pixels inside (%4) in the window's colour")
                              .arg(QString::fromUtf8(r.name))
                              .arg(c.background)
                              .arg(c.all)
                              .arg(where(inside));
            if (blackBlock(image, inside, px(8)))
                faults << QStringLiteral("%1: a black block inside (%2)").arg(QString::fromUtf8(r.name), where(inside));
        }
        const QString name = QString::fromUtf8(r.name);
        const bool onWindowColour = standsOnWindowColour(r.kind);
        const Count c = count(image, text, background, faceOf(image, r, text, background));
        if (onWindowColour && c.background * 10 < c.all * 3)
            faults << QStringLiteral("%1: only %2 of %3 pixels in %4 in the window's colour")
                          .arg(name)
                          .arg(c.background)
                          .arg(c.all)
                          .arg(where(text));
        // Buttons and lists have a light face of their own.
        if (!onWindowColour && c.light * 10 < c.all * 3)
            faults << QStringLiteral("%1: only %2 of %3 pixels in %4 light")
                          .arg(name)
                          .arg(c.light)
                          .arg(c.all)
                          .arg(where(text));
        if (r.enabled && (c.strong < 15 * area || c.dark < 3 * area))
            faults << QStringLiteral("%1: no text drawn in %2 (%3 dark, %4 ink pixels)")
                          .arg(name, where(text))
                          .arg(c.dark)
                          .arg(c.strong);
        if (!r.enabled && (c.dark > 3 * area || c.ink < 15 * area))
            faults << QStringLiteral("%1: not drawn greyed in %2 (%3 dark, %4 ink pixels)")
                          .arg(name, where(text))
                          .arg(c.dark)
                          .arg(c.ink);
    }
    return faults;
}

QImage drawnAt(QWidget &window, int dpi)
{
    const qreal ratio = dpi / 96.0;
    QImage picture(QSize(qRound(window.width() * ratio), qRound(window.height() * ratio)), QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::black);
    window.render(&picture);
    picture.setDevicePixelRatio(1);
    return picture;
}

void keepPicture(const QImage &picture, const QString &name)
{
    const QString folder = qEnvironmentVariable("ALARM_SCREENSHOT_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace alarmtest
