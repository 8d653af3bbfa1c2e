/*
 * Display texts for one file-list row: a type label, a size shown as a dash for folders, and sizes
 * scaled by 1024 and shown with two decimals in the user's locale without grouping.
 */
#include "views/FileItemViewModel.h"

#include <QLocale>

#include <array>

namespace ZEMClient::Views {

QString FileItemViewModel::TypeText() const
{
    if (IsParentDirectory)
        return QStringLiteral("返回");
    return IsDirectory ? QStringLiteral("DIR") : QStringLiteral("FILE");
}

QString FileItemViewModel::SizeText() const
{
    return IsDirectory ? QStringLiteral("-") : FormatSize(Size.value_or(0));
}

QString FileItemViewModel::FormatSize(qint64 bytes)
{
    static constexpr std::array<const char16_t*, 5> units { u"B", u"KB", u"MB", u"GB", u"TB" };
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    auto value = double(bytes);
    std::size_t unit = 0;
    // The value is divided until it is below 1024 or the unit is TB. For example, 1536 bytes gives
    // 1.50 KB, and a missing size shows as 0.00 B.
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return locale.toString(value, 'f', 2) + u' ' + QString::fromUtf16(units[unit]);
}

}
