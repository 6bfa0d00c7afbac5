// Console tests run with a console application object, which the code under
// test may look for; the command programs themselves start without one.
#include "platform/qt/toolkit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The code under test converts text beyond ASCII with the toolkit linked
    // in; the command programs load it from their module instead.
    platform::useToolkitInProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
