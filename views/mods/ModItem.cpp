/*
 * Picks a row's status label and toggle caption from whether its mod is enabled.
 */
#include "views/mods/ModItem.h"

namespace ZEMClient::Views {

QString ModItem::StatusText() const
{
    return IsEnabled ? QStringLiteral("(已启用)") : QStringLiteral("(已禁用)");
}

QString ModItem::ActionText() const
{
    return IsEnabled ? QStringLiteral("禁用") : QStringLiteral("启用");
}

}
