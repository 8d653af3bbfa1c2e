/*
 * Builds the rows of the server file list, either from a service entry or as a synthetic back row,
 * and turns a row's fields into the type and size texts that the list model hands to the view.
 */
#include "views/main/FileItemViewModel.h"

#include <QDateTime>
#include <QLocale>

#include <array>

namespace ZEMClient::Views {

namespace {

    DateTime UtcNow()
    {
        // Milliseconds since the Unix epoch are scaled to ticks by TicksPerSecond / 1000 and then
        // offset by UnixEpochTicks.
        return { UnixEpochTicks + QDateTime::currentMSecsSinceEpoch() * (TicksPerSecond / 1000), DateTimeKind::Utc };
    }

}

FileItemViewModel FileItemViewModel::FromDto(const FileItemDto& item)
{
    // A missing name or path becomes empty text, and a missing size stays empty instead of
    // becoming zero.
    return { item.Name.value_or(QString()), item.RelativePath.value_or(QString()), item.IsDirectory, false, item.Size,
        item.LastWriteTimeUtc };
}

FileItemViewModel FileItemViewModel::CreateParentDirectory(const QString& parentPath)
{
    // The back row has no server timestamp, so it is stamped with the current UTC time.
    return { QStringLiteral("返回上一级"), parentPath, true, true, std::nullopt, UtcNow() };
}

QString FileItemViewModel::TypeText() const
{
    if (IsParentDirectory)
        return QStringLiteral("返回");
    return IsDirectory ? QStringLiteral("DIR") : QStringLiteral("FILE");
}

QString FileItemViewModel::SizeText() const
{
    // Folders, including the back row, show "-". A file with no size shows "0.00 B".
    return IsDirectory ? QStringLiteral("-") : FormatSize(Size.value_or(0));
}

QString FileItemViewModel::FormatSize(qint64 bytes)
{
    static constexpr std::array<const char16_t*, 5> units { u"B", u"KB", u"MB", u"GB", u"TB" };
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    auto value = double(bytes);
    std::size_t unit = 0;
    // For example, 1536 bytes is divided once, giving "1.50 KB". The loop stops at TB, so 2^50
    // bytes gives "1024.00 TB".
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return locale.toString(value, 'f', 2) + u' ' + QString::fromUtf16(units[unit]);
}

}
