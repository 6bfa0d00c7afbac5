// Renders the setup tool's window icon as the PNG files of the desktop entry,
// so that the icon theme shows the very picture the window carries; with
// --ico, as the icon file of the Windows programs (packaging/windows), the
// same picture in the sizes Explorer and the Start menu ask for.
#include "setup/view_qt/images.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

QImage beaconAt(const QImage &beacon, int size)
{
    return size == beacon.width() ? beacon : beacon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void put16(QByteArray &out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 2);
}

void put32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

// One icon image as Windows keeps it: a 32-bit bottom-up DIB of straight
// (not premultiplied) BGRA, then the AND mask that older views draw by.
QByteArray iconImage(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<quint32>(size));
    put32(out, static_cast<quint32>(2 * size)); // the colour rows and the mask's
    put16(out, 1);
    put16(out, 32);
    put32(out, 0); // BI_RGB
    put32(out, static_cast<quint32>(size * size * 4 + maskStride * size));
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            out.append(static_cast<char>(qBlue(pixel)));
            out.append(static_cast<char>(qGreen(pixel)));
            out.append(static_cast<char>(qRed(pixel)));
            out.append(static_cast<char>(qAlpha(pixel)));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out += row;
    }
    return out;
}

bool writeIco(const QImage &beacon, const QString &file, const std::vector<int> &sizes)
{
    std::vector<QByteArray> images;
    for (const int size : sizes)
        images.push_back(iconImage(beaconAt(beacon, size)));
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // an icon, not a cursor
    put16(out, static_cast<quint16>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.append(static_cast<char>(sizes[i]));
        out.append(static_cast<char>(sizes[i]));
        out.append('\0'); // no palette
        out.append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<quint32>(images[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray &image : images)
        out += image;
    QFile ico(file);
    return ico.open(QIODevice::WriteOnly | QIODevice::Truncate) && ico.write(out) == out.size() && ico.flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: alarm-icon-gen OUTDIR SIZE...\n"
                   "       alarm-icon-gen --ico FILE SIZE...\n",
                   stderr);
        return 1;
    }
    // Painting into an image needs no application object and no screen.
    const QImage beacon = tessaly::beaconImage();
    const bool ico = QByteArray(argv[1]) == "--ico";
    const int first = ico ? 3 : 2;
    std::vector<int> sizes;
    for (int i = first; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0 || size > beacon.width()) {
            // Drawn at 48 x 48: larger sizes would only be blurred copies.
            std::fprintf(stderr, "alarm-icon-gen: sizes 1 to %d only\n", beacon.width());
            return 1;
        }
        sizes.push_back(size);
    }
    if (ico) {
        if (argc < 4 || !writeIco(beacon, QString::fromLocal8Bit(argv[2]), sizes)) {
            std::fprintf(stderr, "alarm-icon-gen: cannot write %s\n", argc < 4 ? "an icon without sizes" : argv[2]);
            return 1;
        }
        return 0;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const int size : sizes) {
        const QImage image = beaconAt(beacon, size);
        const QString dir = QStringLiteral("%1x%1").arg(size);
        if (!out.mkpath(dir) || !image.save(out.filePath(dir + QStringLiteral("/korvane-tessaly.png")), "PNG")) {
            std::fprintf(stderr, "alarm-icon-gen: cannot write %s\n", qPrintable(out.filePath(dir)));
            return 1;
        }
    }
    return 0;
}
