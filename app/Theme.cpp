/*
 * Builds the program's look from one of two fixed colour sets, light and dark. The chosen set
 * becomes a Qt palette and also fills the placeholders of a style sheet kept in the program's
 * resources, so both draw on the same colours. Apply puts the Fusion style, the palette, the fonts
 * and the style sheet on the application, in that order. SystemColorScheme picks the set from the
 * system's setting, and RegisterBundledFonts needs the application object to exist first.
 */
#include "app/Theme.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPalette>
#include <QResource>
#include <QSettings>
#include <QStyleFactory>

#include <map>

// Warnings about a missing style sheet or a font that fails to register go to this category.
Q_LOGGING_CATEGORY(lcTheme, "zem.app.theme")

namespace ZEMClient::Theme {

namespace {

    using Colours = std::map<QString, QColor>;

    // Both sets hold the same twenty names, which SchemePalette and the style sheet rely on; any
    // scheme other than Dark gets the light set.
    Colours SchemeColours(ColorScheme scheme)
    {
        const auto c = [](const char* hex) { return QColor(QLatin1StringView(hex)); };
        if (scheme == ColorScheme::Dark)
            return {
                { QStringLiteral("window"), c("#202020") },
                { QStringLiteral("card"), c("#2B2B2B") },
                { QStringLiteral("cardBorder"), c("#383838") },
                { QStringLiteral("control"), c("#2D2D2D") },
                { QStringLiteral("controlHover"), c("#333333") },
                { QStringLiteral("controlPressed"), c("#282828") },
                { QStringLiteral("controlDisabled"), c("#292929") },
                { QStringLiteral("controlBorder"), c("#3C3C3C") },
                { QStringLiteral("controlBorderBottom"), c("#474747") },
                { QStringLiteral("inputBorderBottom"), c("#9A9A9A") },
                { QStringLiteral("text"), c("#FFFFFF") },
                { QStringLiteral("textSecondary"), c("#C8C8C8") },
                { QStringLiteral("textDisabled"), c("#747474") },
                { QStringLiteral("placeholder"), c("#9A9A9A") },
                { QStringLiteral("accent"), c("#4CC2FF") },
                { QStringLiteral("onAccent"), c("#000000") },
                { QStringLiteral("flyout"), c("#2C2C2C") },
                { QStringLiteral("subtleSelection"), c("#3A3A3A") },
                { QStringLiteral("scrollHandle"), c("#5C5C5C") },
                { QStringLiteral("scrollHandleHover"), c("#7C7C7C") },
            };
        return {
            { QStringLiteral("window"), c("#F3F3F3") },
            { QStringLiteral("card"), c("#FCFCFC") },
            { QStringLiteral("cardBorder"), c("#E3E3E3") },
            { QStringLiteral("control"), c("#FFFFFF") },
            { QStringLiteral("controlHover"), c("#F7F7F7") },
            { QStringLiteral("controlPressed"), c("#F0F0F0") },
            { QStringLiteral("controlDisabled"), c("#F5F5F5") },
            { QStringLiteral("controlBorder"), c("#DEDEDE") },
            { QStringLiteral("controlBorderBottom"), c("#C8C8C8") },
            { QStringLiteral("inputBorderBottom"), c("#868686") },
            { QStringLiteral("text"), c("#1B1B1B") },
            { QStringLiteral("textSecondary"), c("#5F5F5F") },
            { QStringLiteral("textDisabled"), c("#A3A3A3") },
            { QStringLiteral("placeholder"), c("#8A8A8A") },
            { QStringLiteral("accent"), c("#0067C0") },
            { QStringLiteral("onAccent"), c("#FFFFFF") },
            { QStringLiteral("flyout"), c("#FFFFFF") },
            { QStringLiteral("subtleSelection"), c("#E6EEF8") },
            { QStringLiteral("scrollHandle"), c("#C4C4C4") },
            { QStringLiteral("scrollHandleHover"), c("#9E9E9E") },
        };
    }

    // Several roles share one colour; Text and WindowText, for instance, both take "text". Roles
    // not set here keep the values of a default-constructed QPalette.
    QPalette SchemePalette(const Colours& colours)
    {
        // map::at throws std::out_of_range for a name the map lacks, so every name used here must
        // be in both sets.
        const auto at = [&](const char* name) { return colours.at(QString::fromLatin1(name)); };
        QPalette palette;
        palette.setColor(QPalette::Window, at("window"));
        palette.setColor(QPalette::WindowText, at("text"));
        palette.setColor(QPalette::Base, at("card"));
        palette.setColor(QPalette::AlternateBase, at("controlHover"));
        palette.setColor(QPalette::Text, at("text"));
        palette.setColor(QPalette::Button, at("control"));
        palette.setColor(QPalette::ButtonText, at("text"));
        palette.setColor(QPalette::BrightText, at("onAccent"));
        palette.setColor(QPalette::Highlight, at("accent"));
        palette.setColor(QPalette::HighlightedText, at("onAccent"));
        palette.setColor(QPalette::Link, at("accent"));
        palette.setColor(QPalette::PlaceholderText, at("placeholder"));
        palette.setColor(QPalette::ToolTipBase, at("flyout"));
        palette.setColor(QPalette::ToolTipText, at("text"));
        palette.setColor(QPalette::Light, at("controlHover"));
        palette.setColor(QPalette::Midlight, at("controlBorder"));
        palette.setColor(QPalette::Mid, at("controlBorderBottom"));
        palette.setColor(QPalette::Dark, at("inputBorderBottom"));
        // Shadow is the same translucent black, alpha 60 of 255, in both schemes.
        palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 60));
        // setColor without a group above sets every group, so this has to come after it to
        // override the Disabled group alone.
        for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            palette.setColor(QPalette::Disabled, role, at("textDisabled"));
        return palette;
    }

    // Returns an empty string when the resource cannot be opened; Apply then sets no style sheet,
    // but the palette still holds.
    QString StyleSheet(ColorScheme scheme, const Colours& colours)
    {
        QFile file(QStringLiteral(":/styles/Fluent.qss"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcTheme) << "The style sheet is missing from the program's resources";
            return {};
        }
        QString sheet = QString::fromUtf8(file.readAll());
        // Placeholders are written as @name@. The closing @ keeps @control@ from matching inside
        // @controlHover@, so the order of replacement does not matter.
        sheet.replace(QStringLiteral("@scheme@"), scheme == ColorScheme::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // Each colour goes in as lowercase #rrggbb with alpha dropped; in the dark set, @accent@
        // becomes #4cc2ff.
        for (const auto& [name, colour] : colours)
            sheet.replace(u'@' + name + u'@', colour.name(QColor::HexRgb));
        return sheet;
    }

}

QStringList FontFamilies()
{
    return { QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Segoe UI"), QStringLiteral("Inter") };
}

void RegisterBundledFonts()
{
    // Every file there is a face; a name filter would compile a pattern at every start.
    QDirIterator faces(QStringLiteral(":/fonts"), QDir::Files);
    // Only files directly under :/fonts are listed, not subfolders; each one is registered on its
    // own.
    while (faces.hasNext()) {
        const QString face = faces.next();
        // The faces lie uncompressed in the executable: handed over where they
        // lie, only the tables the font system reads are ever loaded, where a
        // copy of each file would read all of it at every start.
        const QResource resource(face);
        // A compressed resource has no raw bytes to point at, so it is registered by path instead,
        // which reads it whole.
        const bool inPlace = resource.compressionAlgorithm() == QResource::NoCompression;
        const int id = inPlace ? QFontDatabase::addApplicationFontFromData(
                           QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size())))
                               : QFontDatabase::addApplicationFont(face);
        // A face that fails is reported and skipped, and the rest are still registered.
        if (id < 0)
            qCWarning(lcTheme) << "Could not register the bundled font" << face;
    }
}

ColorScheme SystemColorScheme()
{
#ifdef Q_OS_WIN
    // Qt 6.4 gives Windows' dark setting to the title bar only; the apps' choice is here.
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"), QSettings::NativeFormat);
    // A missing value reads as 1, so only an explicit 0 gives Dark.
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0 ? ColorScheme::Dark : ColorScheme::Light;
#else
    // Elsewhere the platform theme's palette carries the desktop's choice.
    const QPalette system = QGuiApplication::palette();
    // Dark when text is lighter than the background; white text on #202020 compares lightness 255
    // with 32 and gives Dark, and equal lightness gives Light.
    return system.color(QPalette::WindowText).lightness() > system.color(QPalette::Window).lightness() ? ColorScheme::Dark
                                                                                                       : ColorScheme::Light;
#endif
}

void Apply(QApplication& application, ColorScheme scheme)
{
    // The style comes first because QApplication resets the palette when the style changes.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const Colours colours = SchemeColours(scheme);
    application.setPalette(SchemePalette(colours));
    // Starts from the current application font, so its other attributes stay and only families and
    // size change.
    QFont font = QApplication::font();
    font.setFamilies(FontFamilies());
    font.setPixelSize(13);
    application.setFont(font);
    // Last, so the style sheet's rules override the palette and font wherever it sets them.
    application.setStyleSheet(StyleSheet(scheme, colours));
}

}
