// The simulator's window on real widgets, offscreen: the beacon and the sound
// follow the frames; errors are shown and change nothing.
#include "sim_window.h"

#include "support/frames.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace alarmsim;
namespace frames = alarmtest::frames;

namespace {

// Takes a burst through the real decoder and formatter into the window, with no pseudo-terminal or
// process involved.
void feed(SimWindow &window, const char *hex)
{
    const Reading r = decodeBurst(QByteArray::fromHex(hex));
    window.showReading(formatLine(QDateTime::currentDateTime(), r), r);
}

// The colour at the middle of the beacon's dome, as drawn now.
QColor domeColour(const SimWindow &window)
{
    // grab() is not const because it renders the widget, while beacon() hands out a const pointer.
    const QImage image = const_cast<BeaconView *>(window.beacon())->grab().toImage();
    const int side = std::min(image.width(), image.height());
    // The dome is sampled at (24, 28) on a 48-unit square centred in the widget. For a 200 by 120
    // image the side is 120, x is 40 + 60 = 100 and y is 0 + 70 = 70. Multiplying before dividing
    // matters: 24 / 48 alone is 0 in integers.
    const int x = (image.width() - side) / 2 + side * 24 / 48;
    const int y = (image.height() - side) / 2 + side * 28 / 48;
    return image.pixelColor(x, y);
}

} // namespace

TEST(SimWindow, BeaconAndSoundFollowTheFrames)
{
    SimWindow window(QStringLiteral("/tmp/COM1"));
    window.resize(380, 330);
    window.show();
    EXPECT_FALSE(window.beacon()->lit());
    EXPECT_TRUE(window.soundShown().contains(QStringLiteral("no sound")));
    const QColor dark = domeColour(window);
    EXPECT_LT(std::abs(dark.red() - dark.green()), 16) << "a dark beacon is grey";

    feed(window, frames::kLightSound1);
    EXPECT_TRUE(window.beacon()->lit());
    EXPECT_TRUE(window.soundShown().contains(QStringLiteral("声音1")));
    EXPECT_TRUE(window.lastFrameShown().contains(QStringLiteral("01 10 00 1A 00 01 01 CE 18")));
    const QColor lit = domeColour(window);
    EXPECT_GT(lit.red(), lit.blue() + 100) << "a lit beacon glows red-amber";

    // The frame carries the whole state, so a sound without light also puts out the beacon lit
    // before.
    feed(window, frames::kSound2Only);
    EXPECT_FALSE(window.beacon()->lit());
    EXPECT_TRUE(window.soundShown().contains(QStringLiteral("sound 2")));

    feed(window, frames::kAllOff);
    EXPECT_FALSE(window.beacon()->lit());
    EXPECT_TRUE(window.soundShown().contains(QStringLiteral("no sound")));
    EXPECT_TRUE(window.errorShown().isEmpty());
}

TEST(SimWindow, AnErrorIsShownWithItsBytesAndLeavesTheStateAlone)
{
    SimWindow window(QStringLiteral("/tmp/COM1"));
    window.show();
    feed(window, "0110");
    EXPECT_TRUE(window.errorShown().contains(QStringLiteral("error: short burst (2 bytes)")));
    EXPECT_FALSE(window.beacon()->lit());
    // A state unlike the initial one, so that an error which reset the window would be noticed.
    feed(window, frames::kLightOnly); // light on, no sound
    ASSERT_TRUE(window.beacon()->lit());
    const QString sound = window.soundShown();
    const QString last = window.lastFrameShown();

    // The light on, sound 1 frame with a wrong last byte. If it were applied despite its checksum,
    // the sound text would change.
    feed(window, "0110001A000101CE19");
    EXPECT_TRUE(window.beacon()->lit());
    EXPECT_EQ(window.soundShown(), sound);
    EXPECT_EQ(window.lastFrameShown(), last);
    EXPECT_TRUE(window.errorShown().contains(QStringLiteral("01 10 00 1A 00 01 01 CE 19")));
    EXPECT_TRUE(window.errorShown().contains(QStringLiteral("error: bad checksum (expected CE 18)")));
    // The short burst and this one; the good frame between them did not reset the count.
    EXPECT_TRUE(window.errorShown().contains(QStringLiteral("errors 2"))) << window.errorShown().toStdString();
}

int main(int argc, char **argv)
{
    // Qt picks its platform when QApplication is constructed, so the default has to be set before
    // that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a QApplication, hence a main of its own; it outlives all the tests.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
