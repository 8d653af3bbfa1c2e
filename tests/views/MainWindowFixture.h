#pragma once

#include "app/Theme.h"
#include "views/MainWindow.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The real main window under the program's own theme, shown offscreen at its
// start size.
class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool themed = [] {
            ZEMClient::Theme::RegisterBundledFonts();
            ZEMClient::Theme::Apply(*qApp, ZEMClient::Theme::ColorScheme::Light);
            return true;
        }();
        Q_UNUSED(themed);
    }

    void SetUp() override
    {
        window = std::make_unique<ZEMClient::Views::MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename T> T* Child(const char* name) const
    {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Lets layouts and queued calls run.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    std::unique_ptr<ZEMClient::Views::MainWindow> window;
};
