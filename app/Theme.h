#pragma once

#include <QStringList>

class QApplication;

namespace ZEMClient::Theme {

enum class ColorScheme { Light, Dark };

// The font list of every control and text, first choice first; the bundled
// Inter and then the system's own fallback (its CJK font) stand behind it.
QStringList FontFamilies();

// Registers the Inter faces built into the program.
void RegisterBundledFonts();

// Light or dark, as the user has set the system.
ColorScheme SystemColorScheme();

// Fusion with the program's palette, style sheet and fonts.
void Apply(QApplication& application, ColorScheme scheme);

}
