#include "TestInstallation.h"
#include "app/Theme.h"
#include "views/main/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ZEMClient;

TEST(Theme, EveryControlAndTextUsesTheFirstFamilyOfTheListThatExists)
{
    Theme::RegisterBundledFonts();
    Theme::Apply(*qApp, Theme::ColorScheme::Light);
    ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("Inter"))) << "the bundled Inter is registered";

    QString expected;
    for (const QString& family : Theme::FontFamilies())
        if (expected.isEmpty() && QFontDatabase::hasFamily(family))
            expected = family;

    const TestInstallation installation;
    Views::MainWindow window(installation.Environment());
    window.show();
    int checked = 0;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!qobject_cast<const QPushButton*>(widget) && !qobject_cast<const QLabel*>(widget) && !qobject_cast<const QLineEdit*>(widget)
            && !qobject_cast<const QComboBox*>(widget) && !qobject_cast<const QListView*>(widget)
            && !qobject_cast<const QPlainTextEdit*>(widget))
            continue;
        EXPECT_EQ(widget->font().families().value(0), QStringLiteral("Microsoft YaHei UI")) << widget->metaObject()->className();
        EXPECT_EQ(QFontInfo(widget->font()).family(), expected) << widget->metaObject()->className();
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(Theme, DarkSchemeTurnsThePaletteDark)
{
    Theme::Apply(*qApp, Theme::ColorScheme::Dark);
    const QPalette dark = QApplication::palette();
    EXPECT_GT(dark.color(QPalette::WindowText).lightness(), dark.color(QPalette::Window).lightness());
    EXPECT_FALSE(qApp->styleSheet().contains(u'@')) << "every colour token is replaced";
    Theme::Apply(*qApp, Theme::ColorScheme::Light);
    const QPalette light = QApplication::palette();
    EXPECT_LT(light.color(QPalette::WindowText).lightness(), light.color(QPalette::Window).lightness());
}

TEST(App, ClosingTheMainWindowEndsTheLoopWithExitCodeZero)
{
    const TestInstallation installation;
    ASSERT_TRUE(installation.IsValid());
    Views::MainWindow window(installation.Environment());
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // A loop that the closed window fails to end is ended here, with a code the test rejects.
    QTimer::singleShot(5000, qApp, [] { QApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
}
