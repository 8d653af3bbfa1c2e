#pragma once

#include <QDir>
#include <QString>

#include <filesystem>

namespace ZEMClient::Views {

// Paths go between Qt and the standard library without losing a name. On
// Windows a name is UTF-16 already and passes as it is, unpaired surrogates
// too. Elsewhere a name is bytes, mostly UTF-8: each byte that is not part of
// a UTF-8 sequence travels as the unpaired surrogate U+DC80 to U+DCFF (the
// form that Python's file functions use), so a folder whose name came from
// another code page is still the same folder when the path comes back.
QString QStringFromPath(const std::filesystem::path& path);
std::filesystem::path PathFromQString(const QString& path);

// Whether the text carries such bytes: Qt's own file functions take names as
// UTF-8 and cannot reach that path.
bool HoldsRawBytes(QStringView path);

// A path to show, never to go back to the file system. A name that is not
// text in the system's encoding (raw bytes of another code page, as an
// archive from elsewhere leaves them) cannot be converted whole, so each
// broken sequence is shown as the replacement character.
inline QString DisplayTextFromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromWCharArray(path.native().data(), qsizetype(path.native().size()));
#else
    return QString::fromUtf8(path.native().data(), qsizetype(path.native().size()));
#endif
}

// A path as the user's system writes it, for messages.
inline QString NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

inline QString NativePath(const std::filesystem::path& path)
{
    return NativePath(DisplayTextFromPath(path));
}

}
