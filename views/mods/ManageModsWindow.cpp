#include "views/mods/ManageModsWindow.h"

#include "platform/FileManager.h"
#include "platform/FileTree.h"
#include "service/Errors.h"
#include "views/install/FolderReplacement.h"
#include "views/install/GameProcess.h"
#include "views/install/Logging.h"
#include "views/install/PathText.h"
#include "views/mods/ModListView.h"
#include "views/mods/ModRow.h"
#include "views/widgets/MessageDialog.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>

namespace ZEMClient::Views {

namespace {

    const QString DisabledFolderName = QStringLiteral("mods_disabled");
    const QString ModMarkerFile = QStringLiteral("codepatches.json");

    QString JoinPath(const QString& folder, const QString& name)
    {
        if (folder.isEmpty())
            return name;
        if (folder.endsWith(u'/') || folder.endsWith(QDir::separator()))
            return folder + name;
        return folder + QDir::separator() + name;
    }

    // Follows links, as a mod folder that is a link to a folder is a mod too.
    bool IsFolder(const QString& path)
    {
        std::error_code error;
        return !path.isEmpty() && std::filesystem::is_directory(PathFromQString(path), error);
    }

    // The direct sub-folders holding the marker file, in the order the file
    // system lists them. A folder that cannot be listed throws.
    void AppendMods(const QString& folder, bool enabled, std::vector<ModItem>& items)
    {
        if (!IsFolder(folder))
            return;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(PathFromQString(folder))) {
            std::error_code error;
            if (!entry.is_directory(error) || !std::filesystem::is_regular_file(entry.path() / PathFromQString(ModMarkerFile), error))
                continue;
            const QString name = QStringFromPath(entry.path().filename());
            items.push_back({ .Name = name, .FolderPath = JoinPath(folder, name), .IsEnabled = enabled });
        }
    }

    // The item a row's button carries; none for anything else.
    std::optional<ModItem> ItemOf(QObject* sender)
    {
        auto* button = qobject_cast<QAbstractButton*>(sender);
        if (!button)
            return std::nullopt;
        const QVariant tag = button->property(ModRow::TagProperty);
        if (!tag.canConvert<ModItem>())
            return std::nullopt;
        return tag.value<ModItem>();
    }

    QCoro::Task<> RunReported(std::function<QCoro::Task<>()> handler)
    {
        try {
            co_await handler();
        } catch (...) {
            qCCritical(lcViews).noquote() << "Unhandled failure in the mod manager:" << DescribeFailure(std::current_exception());
        }
    }

}

ManageModsWindow::ManageModsWindow(QWidget* owner)
    : QDialog(owner)
{
    InitializeComponent();
    WireEvents();
    ModsList->SetItems(modItems);
}

ManageModsWindow::ManageModsWindow(const QString& modsPath, QWidget* owner)
    : ManageModsWindow(owner)
{
    this->modsPath = modsPath;
    disabledPath = JoinPath(QStringFromPath(PathFromQString(modsPath).parent_path()), DisabledFolderName);
    std::filesystem::create_directories(PathFromQString(disabledPath));
    LoadMods();
}

ManageModsWindow::~ManageModsWindow()
{
    // A refusal still open is closed, and outlives the window until the click
    // waiting on it has seen it close and deleted it: as a child it would go
    // first, and the click would wait forever.
    for (MessageDialog* dialog : findChildren<MessageDialog*>(Qt::FindDirectChildrenOnly)) {
        dialog->setParent(nullptr);
        dialog->done(QDialog::Rejected);
    }
}

void ManageModsWindow::InitializeComponent()
{
    setWindowTitle(QStringLiteral("已安装的模组"));
    resize(DefaultWidth, DefaultHeight);
    setSizeGripEnabled(true);

    auto* grid = new QGridLayout(this);
    // The user may make the window as small as they like.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    grid->setContentsMargins(ContentMargin, ContentMargin, ContentMargin, ContentMargin);
    grid->setHorizontalSpacing(0);
    // The gap below the list's border.
    grid->setVerticalSpacing(ContentMargin);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);

    auto* border = new QFrame;
    border->setObjectName(QStringLiteral("ModsListBorder"));
    border->setProperty("pane", true);
    border->setFrameShape(QFrame::NoFrame);
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setContentsMargins(ListPadding, ListPadding, ListPadding, ListPadding);
    ModsList = new ModListView;
    ModsList->setObjectName(QStringLiteral("ModsList"));
    borderLayout->addWidget(ModsList);
    grid->addWidget(border, 0, 0);

    CloseButton = new QPushButton(QStringLiteral("关闭"));
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setMinimumWidth(CloseButtonMinimumWidth);
    CloseButton->setAutoDefault(false);
    grid->addWidget(CloseButton, 1, 0, Qt::AlignRight);
}

void ManageModsWindow::WireEvents()
{
    connect(ModsList, &ModListView::toggleClicked, this,
        [this](QObject* button) { GuardAsync([this, button] { return ToggleMod_Click(button); }); });
    connect(ModsList, &ModListView::deleteClicked, this,
        [this](QObject* button) { GuardAsync([this, button] { return DeleteMod_Click(button); }); });
    connect(ModsList, &ModListView::openClicked, this, [this](QObject* button) {
        GuardAsync([this, button]() -> QCoro::Task<> {
            OpenMod_Click(button);
            co_return;
        });
    });
    connect(CloseButton, &QPushButton::clicked, this, [this] { Close_Click(); });
}

QCoro::Task<> ManageModsWindow::ShowAsync()
{
    open();
    co_await qCoro(this, &QDialog::finished);
}

void ManageModsWindow::LoadMods()
{
    std::vector<ModItem> items;
    AppendMods(modsPath, true, items);
    AppendMods(disabledPath, false, items);
    modItems = std::move(items);
    ModsList->SetItems(modItems);
}

QCoro::Task<> ManageModsWindow::ShowInfoAsync(const QString& title, const QString& message, int height, int width)
{
    auto* dialog = new MessageDialog(title, message, false, height, width, this);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
}

QCoro::Task<bool> ManageModsWindow::RefuseWhileGameRunsAsync()
{
    if (!IsGameRunning())
        co_return false;
    co_await ShowInfoAsync(
        QStringLiteral("错误"), QStringLiteral("palewire 正在运行，此时有保护，不能安装/禁用/启用/删除模组。"), 150, 400);
    co_return true;
}

QCoro::Task<> ManageModsWindow::ChangeModAsync(QObject* sender, std::function<void(const ModItem&)> change)
{
    if (co_await RefuseWhileGameRunsAsync())
        co_return;
    const std::optional<ModItem> item = ItemOf(sender);
    if (!item)
        co_return;
    // A mod that cannot be moved or deleted (gone, locked, access denied) stays
    // where it is, and so does the list; the user sees that nothing changed.
    try {
        change(*item);
        LoadMods();
    } catch (...) {
    }
}

QCoro::Task<> ManageModsWindow::ToggleMod_Click(QObject* sender)
{
    co_await ChangeModAsync(sender, [this](const ModItem& item) {
        const QString destination = item.IsEnabled ? disabledPath : modsPath;
        // A same-named folder there is replaced, but kept until this mod is in its place.
        ReplaceFolder(PathFromQString(item.FolderPath), PathFromQString(JoinPath(destination, item.Name)),
            PathFromQString(JoinPath(destination, NewTemporaryFolderName())));
    });
}

QCoro::Task<> ManageModsWindow::DeleteMod_Click(QObject* sender)
{
    co_await ChangeModAsync(sender, [](const ModItem& item) {
        if (IsFolder(item.FolderPath))
            Platform::RemoveTree(PathFromQString(item.FolderPath));
    });
}

void ManageModsWindow::OpenMod_Click(QObject* sender)
{
    const std::optional<ModItem> item = ItemOf(sender);
    if (item && IsFolder(item->FolderPath))
        Platform::OpenFolderInFileManager(PathFromQString(item->FolderPath));
}

void ManageModsWindow::Close_Click()
{
    close();
}

void ManageModsWindow::GuardAsync(std::function<QCoro::Task<>()> handler) noexcept
{
    try {
        // The task is dropped at once; the coroutine runs on and ends itself.
        RunReported(std::move(handler));
    } catch (...) {
        qCCritical(lcViews).noquote() << "Unhandled failure in the mod manager:" << DescribeFailure(std::current_exception());
    }
}

}
