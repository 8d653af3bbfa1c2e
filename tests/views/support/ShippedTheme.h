#pragma once

#include "app/Theme.h"

#include <QApplication>

// Layout tests measure the window under the look it ships with: the bundled
// fonts and the light scheme, applied once per test program.
inline void ApplyShippedThemeOnce()
{
    static const bool applied = [] {
        ZEMClient::Theme::RegisterBundledFonts();
        ZEMClient::Theme::Apply(*qApp, ZEMClient::Theme::ColorScheme::Light);
        return true;
    }();
    Q_UNUSED(applied);
}
