#pragma once

// What a picture of the setup window's client area must show, whichever
// system drew it: every control painted at its place as expected_window.h
// gives it,
// scaled to the screen's dots per inch. Linux (the Qt window) and Windows (a
// screenshot under Wine) are held to the same faults, not to each other's
// pixels: the fonts' and styles' drawing differs, what is seen where must not.

#include <QImage>
#include <QWidget>
#include <QRect>
#include <QStringList>

#include "expected_window.h"

namespace alarmtest {

// The control's rectangle in client pixels at `dpi`, measured through its frame.
QRect placeAt(const expected_window::Row &row, int dpi);
QRect placeAt(tessaly::Control id, int dpi);

// One line per fault; empty when the picture shows the window as created:
// each caption's text drawn inside its control (greyed for a control created
// disabled: "声音2", "全部关闭"), the lists' entries shown, the inside of each
// frame in the window's colour with no dark block in it. The window's colour
// is read from the strip between the frames and the buttons.
QStringList paintingFaults(const QImage &client, int dpi);

// Where two pictures at `dpi`, the reference (the Qt window) and another (the
// Windows one), differ in the text they show: one line per control whose
// caption's ink is missing in one, or of another size or place.
QStringList drawnAlike(const QImage &reference, const QImage &picture, int dpi);

// A Qt window drawn as on a screen of `dpi` dots per inch: Qt scales a window
// by the screen's dots per inch over 96, as on a desktop whose fonts are set
// to 120 or 144 dpi.
QImage drawnAt(QWidget &window, int dpi);

// Keeps the picture for a look by a person when ALARM_SCREENSHOT_DIR names a folder.
void keepPicture(const QImage &picture, const QString &name);

} // namespace alarmtest
