// The window tests need a window application object; without a display they
// run on the offscreen platform.

#include "platform/process/process.h"
#include "platform/qt/toolkit.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As in the setup tool: boxes ask the display probe linked in.
    platform::useLinkedDisplayProbe();
    platform::setProgramName(u"Tessaly");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
