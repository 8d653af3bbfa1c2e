#pragma once

#include "views/mods/ModItem.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <vector>

class QPushButton;

namespace ZEMClient::Views {

class ModListView;

// The installed mods of the mod loader, one row each, enabled ones first. A
// mod is a folder holding "codepatches.json" directly inside `mods`
// (enabled) or `mods_disabled` beside it (disabled); where its folder lies is
// its state, so every change reloads the list from the two folders.
class ManageModsWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ManageModsWindow)

public:
    // A window with an empty list and no folders.
    explicit ManageModsWindow(QWidget* owner = nullptr);
    // Lists the mods of `modsPath`, creating `mods_disabled` beside it first.
    // A failure to create that folder or to list either folder is thrown.
    explicit ManageModsWindow(const QString& modsPath, QWidget* owner = nullptr);
    ~ManageModsWindow() override;

    // Shows the window modally over its owner and completes once it has closed.
    // The caller keeps ownership; a window deleted while open never completes it.
    QCoro::Task<> ShowAsync();

    // Rebuilds the list from the two folders. Throws when a folder cannot be listed.
    void LoadMods();

    // A message with one button "确定" over this window; completes when it closes.
    QCoro::Task<> ShowInfoAsync(const QString& title, const QString& message, int height, int width);

    const QString& ModsPath() const { return modsPath; }
    const QString& DisabledPath() const { return disabledPath; }
    const std::vector<ModItem>& ModItems() const { return modItems; }

    static constexpr int DefaultWidth = 550;
    static constexpr int DefaultHeight = 450;
    static constexpr int ContentMargin = 16;
    static constexpr int ListPadding = 8;
    static constexpr int CloseButtonMinimumWidth = 80;

private:
    void InitializeComponent();
    void WireEvents();

    QCoro::Task<> ToggleMod_Click(QObject* sender);
    QCoro::Task<> DeleteMod_Click(QObject* sender);
    void OpenMod_Click(QObject* sender);
    void Close_Click();

    // True, after telling the user, while the game runs and its files are protected.
    QCoro::Task<bool> RefuseWhileGameRunsAsync();
    // Applies a change to the clicked row's mod folder and reloads the list,
    // unless the game runs or the row is gone.
    QCoro::Task<> ChangeModAsync(QObject* sender, std::function<void(const ModItem&)> change);

    // The last stop of every click: a failure is reported on stderr and goes no further.
    void GuardAsync(std::function<QCoro::Task<>()> handler) noexcept;

    QString modsPath;
    QString disabledPath;
    std::vector<ModItem> modItems;
    ModListView* ModsList = nullptr;
    QPushButton* CloseButton = nullptr;
};

}
