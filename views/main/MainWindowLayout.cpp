/*
 * Builds the main window's widgets in code and connects their signals. InitializeComponent fills a
 * root grid of four rows: the server choice, two command rows, the body of file list and
 * right-hand panes, and the state row at the bottom. Widgets owned by FileBrowser, RunLog and
 * StateRow are also kept in the window's own members. WireEvents is called last, so every widget
 * it connects already exists; clicks run their handler through GuardAsync, and the synchronous
 * selection handlers run through Guard.
 */
#include "views/main/MainWindow.h"

#include "views/main/FileBrowser.h"
#include "views/main/FileListModel.h"
#include "views/main/RunLog.h"
#include "views/main/StateRow.h"
#include "views/widgets/ComboBox.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/ElidingButton.h"
#include "views/widgets/Panes.h"
#include "views/widgets/ToolbarLayout.h"
#include "views/widgets/WindowIcon.h"
#include "views/widgets/WrappingText.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

namespace ZEMClient::Views {

namespace {

    // Sets the object name and returns the same pointer with its own type, so a widget can be
    // created, named and stored in a typed member in one expression.
    template <typename T> T* Named(T* widget, const QString& name)
    {
        widget->setObjectName(name);
        return widget;
    }

    // Margins are given as left, top, right, bottom. Spacing starts at zero, so each section sets
    // only the spacing it wants, for example 8 between the command rows.
    QGridLayout* Grid(int left, int top, int right, int bottom)
    {
        auto* grid = new QGridLayout;
        grid->setContentsMargins(left, top, right, bottom);
        grid->setSpacing(0);
        return grid;
    }

}

void MainWindow::InitializeComponent()
{
    // The mod-loader link finds the run log by this name.
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("YEM 客户端"));
    setWindowIcon(WindowIcon());
    // Opens at 1100 by 700 and cannot be shrunk below 900 by 600; the toolbar's shortening of
    // captions covers widths down to that minimum.
    resize(1100, 700);
    setMinimumSize(900, 600);

    // With no margins here, MainRoot fills the whole window, and the 20-pixel border comes from
    // the root grid alone.
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    MainRoot = Named(new QWidget, QStringLiteral("MainRoot"));
    windowLayout->addWidget(MainRoot);
    auto* root = Grid(20, 20, 20, 20);
    MainRoot->setLayout(root);
    // Only row 2, the body, takes spare height; the server row, the command rows and the state row
    // keep their natural height.
    root->setRowStretch(2, 1);

    // Server row.
    auto* server = Grid(0, 0, 0, 12);
    // The 120-pixel first column matches the fixed width of both labels, so "服务器类型" and "服务器地址"
    // line up whether or not the address row is shown.
    server->setColumnMinimumWidth(0, 120);
    server->setColumnStretch(1, 1);
    server->setVerticalSpacing(8);
    auto* serverType = new QLabel(QStringLiteral("服务器类型"));
    serverType->setFixedWidth(120);
    server->addWidget(serverType, 0, 0, Qt::AlignVCenter);
    TargetBox = Named(new ComboBox, QStringLiteral("TargetBox"));
    TargetBox->addItem(QStringLiteral("默认服务器"), QStringLiteral("default"));
    // Adding the first item selects it; the window's constructor makes that choice itself.
    TargetBox->setCurrentIndex(-1);
    server->addWidget(TargetBox, 0, 1);
    ServerLabel = Named(new QLabel(QStringLiteral("服务器地址")), QStringLiteral("ServerLabel"));
    ServerLabel->setFixedWidth(120);
    // Hidden widgets take no room in a grid layout, so until the address row is shown the server
    // section is a single row.
    ServerLabel->setVisible(false);
    server->addWidget(ServerLabel, 1, 0, Qt::AlignVCenter);
    ServerBox = Named(new QLineEdit, QStringLiteral("ServerBox"));
    ServerBox->setPlaceholderText(QStringLiteral("例如：http://192.168.1.10:8266"));
    ServerBox->setVisible(false);
    server->addWidget(ServerBox, 1, 1);
    root->addLayout(server, 0, 0);

    // Command rows. Short of room, the download button's caption gives way
    // first, then the folder text; every other button stays whole.
    auto* commands = Grid(0, 0, 0, 12);
    commands->setVerticalSpacing(8);
    auto* toolbar = new ToolbarLayout;
    toolbar->setSpacing(8);
    // Builds a plain QPushButton; the download button is built separately as an ElidingButton,
    // because its caption is the one that may be shortened.
    const auto button = [](const QString& name, const QString& caption) { return Named(new QPushButton(caption), name); };
    UpdateButton = button(QStringLiteral("UpdateButton"), QStringLiteral("检查更新"));
    NotificationButton = button(QStringLiteral("NotificationButton"), QStringLiteral("显示公告"));
    RefreshListButton = button(QStringLiteral("RefreshListButton"), QStringLiteral("刷新文件列表"));
    DownloadSelectedButton = Named(new ElidingButton(QStringLiteral("下载选中文件")), QStringLiteral("DownloadSelectedButton"));
    OpenGameInstallDirectoryButton = button(QStringLiteral("OpenGameInstallDirectoryButton"), QStringLiteral("打开游戏安装目录"));
    SwitchGameVersion = button(QStringLiteral("SwitchGameVersion"), QStringLiteral("切换至离线版游戏目录"));
    ReselectOfflineGame = button(QStringLiteral("ReselectOfflineGame"), QStringLiteral("重新选择离线版安装目录"));
    for (QPushButton* b : { UpdateButton, NotificationButton, RefreshListButton })
        toolbar->AddWidget(b, ToolbarLayout::Role::Fixed);
    toolbar->AddWidget(DownloadSelectedButton, ToolbarLayout::Role::YieldsFirst);
    for (QPushButton* b : { OpenGameInstallDirectoryButton, SwitchGameVersion, ReselectOfflineGame })
        toolbar->AddWidget(b, ToolbarLayout::Role::Fixed);
    // Starts at the root folder "/" and is right-aligned, so when it is shortened the text sits
    // against the right edge of the toolbar.
    CurrentDirectoryText = Named(new ElidedLabel(QStringLiteral("当前目录：/")), QStringLiteral("CurrentDirectoryText"));
    CurrentDirectoryText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    toolbar->AddWidget(CurrentDirectoryText, ToolbarLayout::Role::Fills);
    commands->addLayout(toolbar, 0, 0);

    // The empty third column takes all spare width, which keeps the two mod buttons packed at the
    // left at their natural size.
    auto* second = Grid(0, 0, 0, 0);
    second->setHorizontalSpacing(8);
    LaunchPMLAndInstallMods = button(QStringLiteral("LaunchPMLAndInstallMods"), QStringLiteral("启动PML并安装Mod"));
    ManageModsButton = button(QStringLiteral("ManageModsButton"), QStringLiteral("管理已安装的Mod"));
    second->addWidget(LaunchPMLAndInstallMods, 0, 0);
    second->addWidget(ManageModsButton, 0, 1);
    second->setColumnStretch(2, 1);
    commands->addLayout(second, 1, 0);
    root->addLayout(commands, 1, 0);

    // Body: the file list takes two thirds of the width, the right-hand panes one third.
    auto* body = Grid(0, 0, 0, 0);
    body->setColumnStretch(0, 2);
    body->setColumnStretch(1, 1);
    // The browser is built over the window's fileItems model, and FilesList keeps the browser's
    // list view as a member of the window.
    fileBrowser = new FileBrowser(fileItems);
    FilesList = fileBrowser->List();
    body->addWidget(fileBrowser, 0, 0);

    // The announcement pane and the run log share the column's height equally.
    auto* rightPanes = Grid(0, 0, 0, 0);
    rightPanes->setRowStretch(0, 1);
    rightPanes->setRowStretch(1, 1);

    auto* announcementPane = new QWidget;
    ShareByStretch(announcementPane);
    auto* announcement = Grid(0, 0, 0, 12);
    announcementPane->setLayout(announcement);
    announcement->addWidget(SectionTitle(QStringLiteral("公告")), 0, 0);
    MainContentText = Named(new WrappingText, QStringLiteral("MainContentText"));
    announcement->addWidget(Pane(12, MainContentText), 1, 0);
    announcement->setRowStretch(1, 1);
    rightPanes->addWidget(announcementPane, 0, 0);

    runLog = new RunLog;
    LogScrollViewer = runLog->ScrollViewer();
    LogText = runLog->Text();
    rightPanes->addWidget(runLog, 1, 0);

    auto* rightColumn = new QWidget;
    ShareByStretch(rightColumn);
    rightColumn->setLayout(rightPanes);
    body->addWidget(rightColumn, 0, 1);
    root->addLayout(body, 2, 0);

    // The dot, the status text and the progress bar are kept as members, so that code updating the
    // service state or a download uses these pointers rather than the row.
    stateRow = new StateRow;
    ServiceStatusDot = stateRow->Dot();
    ServiceStatusText = stateRow->Text();
    DownloadProgress = stateRow->Progress();
    root->addWidget(stateRow, 3, 0);

    WireEvents();
}

void MainWindow::WireEvents()
{
    // Takes a member-function pointer, so each button needs one line below. The handler is
    // captured by value and called only at click time, inside GuardAsync, which receives a
    // callable that returns the handler's Task.
    const auto onClick = [this](QPushButton* button, QCoro::Task<> (MainWindow::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { GuardAsync([this, handler] { return (this->*handler)(); }); });
    };
    // Adding the first item moved the index to 0 and setCurrentIndex moved it back to -1, both
    // before this connection, so neither reached the handler. The constructor's own choice, from
    // -1 to an item, is the first change that runs TargetBox_SelectionChanged.
    connect(TargetBox, &QComboBox::currentIndexChanged, this, [this] { Guard([this] { TargetBox_SelectionChanged(); }); });
    onClick(UpdateButton, &MainWindow::UpdateButton_Click);
    onClick(NotificationButton, &MainWindow::NotificationButton_Click);
    onClick(RefreshListButton, &MainWindow::RefreshListButton_Click);
    onClick(DownloadSelectedButton, &MainWindow::DownloadSelectedButton_Click);
    onClick(OpenGameInstallDirectoryButton, &MainWindow::OpenGameInstallDirectoryButton_Click);
    onClick(SwitchGameVersion, &MainWindow::SwitchToOfflineGame_Click);
    onClick(ReselectOfflineGame, &MainWindow::ReselectOfflineGame_Click);
    onClick(LaunchPMLAndInstallMods, &MainWindow::LaunchPMLAndInstallMods_Click);
    onClick(ManageModsButton, &MainWindow::ManageModsButton_Click);
    // Selection and double-tap come from FileBrowser's own signals, not from the list view, so the
    // handlers see the browser's idea of what was chosen.
    connect(fileBrowser, &FileBrowser::SelectionChanged, this, [this] { Guard([this] { FilesList_SelectionChanged(); }); });
    connect(fileBrowser, &FileBrowser::DoubleTapped, this, [this] { GuardAsync([this] { return FilesList_DoubleTapped(); }); });
}

}
