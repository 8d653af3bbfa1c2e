#pragma once

#include <QString>
#include <QStringView>

namespace ZEMClient::FileNames {

// A download name made safe as one file directly inside the save folder on
// Windows: the characters Windows refuses, folder separators and
// bidirectional controls become "_"; white space and full stops are taken off
// both ends, and dots and blanks off the end, where Windows would drop them;
// a device name (CON, COM1, COM¹, CONIN$ ...) with or without an extension
// gets a "_" in front; the name keeps to 255 UTF-16 units with its extension;
// nothing left gives "download.bin".
QString Sanitize(const QString& name);

inline constexpr qsizetype MaxLength = 255;

// Whether Windows opens a device for this one path segment, in any folder:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with 1-9 or a superscript
// one to three, in any letter case, whatever follows the first full stop and
// with blanks before it ignored.
bool IsWindowsDeviceName(QStringView name);

}
