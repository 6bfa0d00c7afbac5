// Renders the setup tool's window icon as the PNG files of the desktop entry,
// so that the icon theme shows the very picture the window carries.
#include "setup/view_qt/images.h"

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: alarm-icon-gen OUTDIR SIZE...\n", stderr);
        return 1;
    }
    // Painting into an image needs no application object and no screen.
    const QImage beacon = tessaly::beaconImage();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0 || size > beacon.width()) {
            // Drawn at 48 x 48: larger sizes would only be blurred copies.
            std::fprintf(stderr, "alarm-icon-gen: sizes 1 to %d only\n", beacon.width());
            return 1;
        }
        const QImage image =
            size == beacon.width() ? beacon : beacon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString dir = QStringLiteral("%1x%1").arg(size);
        if (!out.mkpath(dir) || !image.save(out.filePath(dir + QStringLiteral("/korvane-tessaly.png")), "PNG")) {
            std::fprintf(stderr, "alarm-icon-gen: cannot write %s\n", qPrintable(out.filePath(dir)));
            return 1;
        }
    }
    return 0;
}
