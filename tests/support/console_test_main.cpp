// Console tests run with a console application object, which the code under
// test may look for; the command programs themselves start without one.
#include "platform/qt/toolkit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Boxes ask the display probe linked in whether a display can be reached,
    // as the setup tool's do.
    platform::useLinkedDisplayProbe();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
