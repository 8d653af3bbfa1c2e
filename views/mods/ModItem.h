#pragma once

#include <QMetaType>
#include <QString>

#include <filesystem>

namespace ZEMClient::Views {

// One installed mod as the mod manager lists it. A row never changes once
// built: every change reloads the whole list from the folders.
class ModItem final {
public:
    // The mod folder's own name, as shown: a name that is not valid text
    // (bytes of another code page) shows the replacement character for each
    // broken sequence.
    QString Name;
    // The mod folder's path, as shown.
    QString FolderPath;
    // In the enabled-mods folder; otherwise in the disabled one.
    bool IsEnabled = false;
    // The mod folder exactly as the file system names it. Every action on the
    // mod goes through this, as the shown texts may not name it exactly.
    std::filesystem::path Folder;

    bool IsDisabled() const { return !IsEnabled; }
    QString StatusText() const;
    // The caption of the row's toggle button.
    QString ActionText() const;

    bool operator==(const ModItem&) const = default;
};

}

Q_DECLARE_METATYPE(ZEMClient::Views::ModItem)
