#include <gtest/gtest.h>

#ifdef ZEM_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Tests run on the thread that owns the application object, so that Qt's
// event loop, timers and sockets behave as they do in the program.
int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef ZEM_TEST_WIDGETS
    // CTest lists the tests by running the executable without the tests'
    // environment; widget tests need no display for that either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
