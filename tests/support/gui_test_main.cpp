// The window tests need a window application object; without a display they
// run on the offscreen platform.

#include "platform/process/process.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Named as the setup tool: the test services take the name for boxes
    // without a title of their own.
    platform::prepareProcess(argc, argv, u"Tessaly");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
