#pragma once

#include <QDir>
#include <QString>

#include <filesystem>

namespace ZEMClient::Views {

// Paths go between Qt and the standard library as UTF-16, which keeps every
// name whole on Windows whatever the code page.
inline QString QStringFromPath(const std::filesystem::path& path)
{
    return QString::fromStdU16String(path.u16string());
}

inline std::filesystem::path PathFromQString(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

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
