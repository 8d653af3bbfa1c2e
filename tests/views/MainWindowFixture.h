#pragma once

#include "app/Theme.h"
#include "views/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The real main window under the program's own theme, shown offscreen at its
// start size. It is installed in a temporary folder with settings of its own
// and no client key, so its start-up check ends before any request.
class MainWindowFixture : public ::testing::Test {
protected:
    ZEMClient::Views::MainWindowEnvironment TestEnvironment() const
    {
        return {
            .CurrentClientVersion = QStringLiteral("1.0.7"),
            .DefaultServerUrl = QStringLiteral("http://127.0.0.1:9"),
            .UserAgent = ZEMClient::Views::MainWindowEnvironment::DefaultUserAgent,
            .ClientAesKeyBase64 = QString(),
            .ProgramDirectory = installation.filePath(QStringLiteral("program")),
            .LocalSettingsDirectory = installation.filePath(QStringLiteral("settings")),
            .ClientTimeLimits = {},
        };
    }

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
        ASSERT_TRUE(installation.isValid());
        ASSERT_TRUE(QDir().mkpath(installation.filePath(QStringLiteral("program"))));
        window = std::make_unique<ZEMClient::Views::MainWindow>(TestEnvironment());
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

    QTemporaryDir installation;
    std::unique_ptr<ZEMClient::Views::MainWindow> window;
};
