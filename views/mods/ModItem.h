#pragma once

#include <QMetaType>
#include <QString>

namespace ZEMClient::Views {

// One installed mod as the mod manager lists it. A row never changes once
// built: every change reloads the whole list from the folders.
class ModItem final {
public:
    // The mod folder's own name.
    QString Name;
    QString FolderPath;
    // In the enabled-mods folder; otherwise in the disabled one.
    bool IsEnabled = false;

    bool IsDisabled() const { return !IsEnabled; }
    QString StatusText() const;
    // The caption of the row's toggle button.
    QString ActionText() const;

    bool operator==(const ModItem&) const = default;
};

}

Q_DECLARE_METATYPE(ZEMClient::Views::ModItem)
