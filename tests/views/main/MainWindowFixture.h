#pragma once

#include "ShippedTheme.h"
#include "TestInstallation.h"
#include "views/main/MainWindow.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The real main window under the program's own theme, shown offscreen at its
// start size. It is installed in a temporary folder with settings of its own
// and no client key, so its start-up check ends before any request.
class MainWindowFixture : public ::testing::Test {
protected:
    ZEMClient::Views::MainWindowEnvironment TestEnvironment() const { return installation.Environment(); }

    static void SetUpTestSuite() { ApplyShippedThemeOnce(); }

    void SetUp() override
    {
        ASSERT_TRUE(installation.IsValid());
        window = std::make_unique<ZEMClient::Views::MainWindow>(TestEnvironment());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename T> T* Child(const char* name) const { return NamedChild<T>(*window, name); }

    // Lets layouts and queued calls run.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    TestInstallation installation;
    std::unique_ptr<ZEMClient::Views::MainWindow> window;
};
