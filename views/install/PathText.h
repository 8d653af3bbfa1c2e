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

// A path as the user's system writes it, for messages.
inline QString NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

inline QString NativePath(const std::filesystem::path& path)
{
    return NativePath(QStringFromPath(path));
}

}
