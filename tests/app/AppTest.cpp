/*
 * Tests the look the Theme gives the whole application and the main window's shutdown.
 * Theme::Apply changes the shared qApp's palette and style sheet, so any test that switches to the
 * dark scheme applies the light one again before it ends, and the later tests start from light.
 * The window tests build a MainWindow on a TestInstallation's environment and inspect the widgets
 * it shows.
 */
#include "TestInstallation.h"
#include "app/Theme.h"
#include "views/main/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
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

    // The expected family is the first one in the theme's list that the font database knows. If
    // the list's first entry is missing and the second is present, the second is used.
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
        // The requested first family and the family actually resolved are checked separately, so
        // the request can name a family that falls back to the expected one.
        EXPECT_EQ(widget->font().families().value(0), QStringLiteral("Microsoft YaHei UI")) << widget->metaObject()->className();
        EXPECT_EQ(QFontInfo(widget->font()).family(), expected) << widget->metaObject()->className();
        ++checked;
    }
    // Requiring more than 20 checked widgets keeps a window with few or no matching controls from
    // passing without checking anything.
    EXPECT_GT(checked, 20);
}

TEST(Theme, DarkSchemeTurnsThePaletteDark)
{
    Theme::Apply(*qApp, Theme::ColorScheme::Dark);
    const QPalette dark = QApplication::palette();
    EXPECT_GT(dark.color(QPalette::WindowText).lightness(), dark.color(QPalette::Window).lightness());
    EXPECT_FALSE(qApp->styleSheet().contains(u'@')) << "every colour token is replaced";
    // Switching back to light also leaves qApp in the scheme the other tests expect.
    Theme::Apply(*qApp, Theme::ColorScheme::Light);
    const QPalette light = QApplication::palette();
    EXPECT_LT(light.color(QPalette::WindowText).lightness(), light.color(QPalette::Window).lightness());
}

// The server selector's drop-down part shows the chevron of the scheme in use.
TEST(Theme, TheServerSelectorShowsTheChevronOfTheScheme)
{
    struct Case {
        Theme::ColorScheme Scheme;
        QColor Stroke;
    };
    for (const Case& c :
        { Case { Theme::ColorScheme::Light, QColor(0x5F, 0x5F, 0x5F) }, Case { Theme::ColorScheme::Dark, QColor(0xCF, 0xCF, 0xCF) } }) {
        Theme::Apply(*qApp, c.Scheme);
        const TestInstallation installation;
        Views::MainWindow window(installation.Environment());
        window.show();
        auto* box = window.findChild<QComboBox*>(QStringLiteral("TargetBox"));
        ASSERT_NE(box, nullptr);
        const QImage picture = box->grab().toImage();
        // The drop-down part is the box's last 28 pixels, inside its border.
        const auto strokePixels = [&](QRect area) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor pixel = picture.pixelColor(x, y);
                    // Each channel may differ by less than 24 from the stroke. A pixel of 0x70,
                    // 0x5F, 0x5F counts against 0x5F on every channel, because 0x70 − 0x5F is 17.
                    count += std::abs(pixel.red() - c.Stroke.red()) < 24 && std::abs(pixel.green() - c.Stroke.green()) < 24
                        && std::abs(pixel.blue() - c.Stroke.blue()) < 24;
                }
            return count;
        };
        const int height = picture.height();
        // For a 100 by 30 grab, the area is x 72 to 97 and y 2 to 27, leaving two pixels of border
        // on each side. At least 6 pixels there must match the stroke.
        EXPECT_GE(strokePixels(QRect(picture.width() - 28, 2, 26, height - 4)), 6) << "the chevron is drawn";
    }
    Theme::Apply(*qApp, Theme::ColorScheme::Light);
}

TEST(App, ClosingTheMainWindowEndsTheLoopWithExitCodeZero)
{
    const TestInstallation installation;
    ASSERT_TRUE(installation.IsValid());
    Views::MainWindow window(installation.Environment());
    window.show();
    // With a zero delay, the close runs only once exec has started the loop below.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // A loop that the closed window fails to end is ended here, with a code the test rejects.
    QTimer::singleShot(5000, qApp, [] { QApplication::exit(7); });
    // Closing the last window quits the loop with code 0, because Qt quits on the last window
    // closed by default.
    EXPECT_EQ(QApplication::exec(), 0);
}
