/*
 * Builds the main window's whole widget tree in code and connects its signals. InitializeComponent
 * stacks four rows in one grid: the server choice, two rows of command buttons, a body, and a
 * status row with dot, text and progress bar. In the body the file list and the announcement and
 * log panes share space by stretch. Widgets the rest of the window uses are kept in members and
 * given object names, so they can also be found by name, as the screenshot program does with
 * UpdateButton. WireEvents runs last and routes each signal through Guard or GuardAsync.
 */
#include "views/MainWindow.h"

#include "views/ElidedLabel.h"
#include "views/FileListModel.h"
#include "views/FileRowDelegate.h"
#include "views/ProgressBar.h"
#include "views/StatusDot.h"
#include "views/WindowIcon.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ZEMClient::Views {

namespace {

    // Sets the object name and hands the same widget back, so a member can be created, named and
    // assigned in one expression.
    template <typename T> T* Named(T* widget, const QString& name)
    {
        widget->setObjectName(name);
        return widget;
    }

    // Spacing starts at zero and each caller sets what it wants, so gaps come only from margins or
    // explicit spacing.
    QGridLayout* Grid(int left, int top, int right, int bottom)
    {
        auto* grid = new QGridLayout;
        grid->setContentsMargins(left, top, right, bottom);
        grid->setSpacing(0);
        return grid;
    }

    // A 20-pixel demi-bold heading with 8 pixels below it before its pane.
    QLabel* SectionTitle(const QString& text)
    {
        auto* title = new QLabel(text);
        QFont font = title->font();
        font.setPixelSize(20);
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        title->setContentsMargins(0, 0, 0, 8);
        return title;
    }

    // A rounded pane around a list or a text; the style sheet draws it.
    QFrame* Pane(int padding, QWidget* content)
    {
        auto* pane = new QFrame;
        // The dynamic property is what a style sheet can select on to draw the pane.
        pane->setProperty("pane", true);
        pane->setFrameShape(QFrame::NoFrame);
        auto* layout = new QVBoxLayout(pane);
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->addWidget(content);
        return pane;
    }

    // Panes share their row or column by their stretch alone, whatever their content asks for.
    void ShareByStretch(QWidget* widget)
    {
        // Ignored makes the layout disregard the size hint, so a long file name or log line cannot
        // push its column past its share of the stretch.
        widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }

    // Plain text, so markup in an announcement is shown as written; wrapping and top-left
    // alignment suit a long text inside a scroll area.
    QLabel* SelectableText()
    {
        auto* text = new QLabel;
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return text;
    }

}

// Order matters: each member is created before WireEvents connects it, and FilesList gets its
// model before its selection model is connected.
void MainWindow::InitializeComponent()
{
    setWindowTitle(QStringLiteral("YEM 客户端"));
    setWindowIcon(WindowIcon());
    resize(1100, 700);
    // The window opens at 1100 by 700 but can never be shrunk below 900 by 600.
    setMinimumSize(900, 600);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    // MainRoot fills the window with no margins; the visible 20-pixel border comes from root's
    // margins.
    MainRoot = Named(new QWidget, QStringLiteral("MainRoot"));
    windowLayout->addWidget(MainRoot);
    auto* root = Grid(20, 20, 20, 20);
    MainRoot->setLayout(root);
    // Only row 2, the body, takes extra height; the server, command and status rows keep their
    // natural height.
    root->setRowStretch(2, 1);

    // Server row.
    auto* server = Grid(0, 0, 0, 12);
    // Column 0 is 120 pixels wide in both server rows, so the type label and the address label
    // line up.
    server->setColumnMinimumWidth(0, 120);
    server->setColumnStretch(1, 1);
    server->setVerticalSpacing(8);
    auto* serverType = new QLabel(QStringLiteral("服务器类型"));
    serverType->setFixedWidth(120);
    server->addWidget(serverType, 0, 0, Qt::AlignVCenter);
    TargetBox = Named(new QComboBox, QStringLiteral("TargetBox"));
    TargetBox->addItem(QStringLiteral("默认服务器"), QStringLiteral("default"));
    // Adding the first item selects it; the window's constructor makes that choice itself.
    TargetBox->setCurrentIndex(-1);
    server->addWidget(TargetBox, 0, 1);
    ServerLabel = Named(new QLabel(QStringLiteral("服务器地址")), QStringLiteral("ServerLabel"));
    ServerLabel->setFixedWidth(120);
    // The address label and box are hidden at the start; the constructor's call to
    // UpdateServerBoxVisibility decides later whether they show.
    ServerLabel->setVisible(false);
    server->addWidget(ServerLabel, 1, 0, Qt::AlignVCenter);
    ServerBox = Named(new QLineEdit, QStringLiteral("ServerBox"));
    ServerBox->setPlaceholderText(QStringLiteral("例如：http://192.168.1.10:8266"));
    ServerBox->setVisible(false);
    server->addWidget(ServerBox, 1, 1);
    root->addLayout(server, 0, 0);

    // Command rows.
    auto* commands = Grid(0, 0, 0, 12);
    commands->setVerticalSpacing(8);
    auto* toolbar = Grid(0, 0, 0, 0);
    toolbar->setHorizontalSpacing(8);
    // Each button is named after the member that holds it, so a lookup by name finds that same
    // widget.
    const auto button = [](const QString& name, const QString& caption) { return Named(new QPushButton(caption), name); };
    UpdateButton = button(QStringLiteral("UpdateButton"), QStringLiteral("检查更新"));
    NotificationButton = button(QStringLiteral("NotificationButton"), QStringLiteral("显示公告"));
    RefreshListButton = button(QStringLiteral("RefreshListButton"), QStringLiteral("刷新文件列表"));
    DownloadSelectedButton = button(QStringLiteral("DownloadSelectedButton"), QStringLiteral("下载选中文件"));
    OpenGameInstallDirectoryButton = button(QStringLiteral("OpenGameInstallDirectoryButton"), QStringLiteral("打开游戏安装目录"));
    SwitchGameVersion = button(QStringLiteral("SwitchGameVersion"), QStringLiteral("切换至离线版游戏目录"));
    ReselectOfflineGame = button(QStringLiteral("ReselectOfflineGame"), QStringLiteral("重新选择离线版安装目录"));
    int column = 0;
    // The order of this list is the left-to-right order in the toolbar, columns 0 to 6.
    for (QPushButton* b : { UpdateButton, NotificationButton, RefreshListButton, DownloadSelectedButton, OpenGameInstallDirectoryButton,
             SwitchGameVersion, ReselectOfflineGame })
        toolbar->addWidget(b, 0, column++);
    CurrentDirectoryText = Named(new ElidedLabel(QStringLiteral("当前目录：/")), QStringLiteral("CurrentDirectoryText"));
    CurrentDirectoryText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Column 7 comes after the seven buttons and is the only one that stretches, so the directory
    // text takes the leftover width, right-aligned and elided.
    toolbar->addWidget(CurrentDirectoryText, 0, 7);
    toolbar->setColumnStretch(7, 1);
    commands->addLayout(toolbar, 0, 0);

    auto* second = Grid(0, 0, 0, 0);
    second->setHorizontalSpacing(8);
    LaunchPMLAndInstallMods = button(QStringLiteral("LaunchPMLAndInstallMods"), QStringLiteral("启动PML并安装Mod"));
    ManageModsButton = button(QStringLiteral("ManageModsButton"), QStringLiteral("管理已安装的Mod"));
    second->addWidget(LaunchPMLAndInstallMods, 0, 0);
    second->addWidget(ManageModsButton, 0, 1);
    // The empty stretching column 2 keeps the two buttons at their natural width on the left.
    second->setColumnStretch(2, 1);
    commands->addLayout(second, 1, 0);
    root->addLayout(commands, 1, 0);

    // Body: the file list takes two thirds of the width, the right-hand panes one third.
    auto* body = Grid(0, 0, 0, 0);
    body->setColumnStretch(0, 2);
    body->setColumnStretch(1, 1);

    auto* filesPane = new QWidget;
    ShareByStretch(filesPane);
    // The 12 pixels on the right are the gap between the file list and the right column.
    auto* files = Grid(0, 0, 12, 0);
    filesPane->setLayout(files);
    files->addWidget(SectionTitle(QStringLiteral("服务端文件列表")), 0, 0);
    FilesList = Named(new QListView, QStringLiteral("FilesList"));
    FilesList->setSelectionMode(QAbstractItemView::SingleSelection);
    FilesList->setFrameShape(QFrame::NoFrame);
    // With uniform sizes the view measures one row for all of them instead of each row.
    FilesList->setUniformItemSizes(true);
    // Mouse tracking delivers moves without a button held, so the view sees hover as the pointer
    // passes over rows.
    FilesList->setMouseTracking(true);
    FilesList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FilesList->setItemDelegate(new FileRowDelegate(FilesList));
    // The model is set here, so the constructor and WireEvents can rely on FilesList having a
    // model and a selection model.
    FilesList->setModel(fileItems);
    files->addWidget(Pane(8, FilesList), 1, 0);
    files->setRowStretch(1, 1);
    body->addWidget(filesPane, 0, 0);

    auto* rightPanes = Grid(0, 0, 0, 0);
    // With equal stretch, the announcement and the log split the right column's height in half.
    rightPanes->setRowStretch(0, 1);
    rightPanes->setRowStretch(1, 1);

    auto* announcementPane = new QWidget;
    ShareByStretch(announcementPane);
    // The 12 pixels below separate the announcement pane from the log title.
    auto* announcement = Grid(0, 0, 0, 12);
    announcementPane->setLayout(announcement);
    announcement->addWidget(SectionTitle(QStringLiteral("公告")), 0, 0);
    MainContentText = Named(SelectableText(), QStringLiteral("MainContentText"));
    auto* announcementScroller = new QScrollArea;
    // Resizable, so the label takes the scroller's width and wraps at it, and only vertical
    // scrolling remains.
    announcementScroller->setWidgetResizable(true);
    announcementScroller->setFrameShape(QFrame::NoFrame);
    announcementScroller->setWidget(MainContentText);
    announcement->addWidget(Pane(12, announcementScroller), 1, 0);
    announcement->setRowStretch(1, 1);
    rightPanes->addWidget(announcementPane, 0, 0);

    auto* logPane = new QWidget;
    ShareByStretch(logPane);
    auto* log = Grid(0, 0, 0, 0);
    logPane->setLayout(log);
    log->addWidget(SectionTitle(QStringLiteral("运行日志")), 0, 0);
    LogScrollViewer = Named(new QPlainTextEdit, QStringLiteral("LogScrollViewer"));
    LogScrollViewer->setReadOnly(true);
    LogScrollViewer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    LogScrollViewer->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    LogScrollViewer->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    LogScrollViewer->setFrameShape(QFrame::NoFrame);
    // Lines wrap at the pane's width, anywhere if they must; nothing is left to scroll sideways.
    LogScrollViewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The read-only log keeps no undo history.
    LogScrollViewer->setUndoRedoEnabled(false);
    // LogText is the viewer's own document; naming it only makes it findable by name.
    LogText = Named(LogScrollViewer->document(), QStringLiteral("LogText"));
    LogText->setDocumentMargin(0);
    log->addWidget(Pane(12, LogScrollViewer), 1, 0);
    log->setRowStretch(1, 1);
    rightPanes->addWidget(logPane, 1, 0);

    auto* rightColumn = new QWidget;
    ShareByStretch(rightColumn);
    rightColumn->setLayout(rightPanes);
    body->addWidget(rightColumn, 0, 1);
    root->addLayout(body, 2, 0);

    // Status row: the dot, the state text that gives way, and the bar at its fixed width.
    auto* status = Grid(0, 12, 0, 0);
    ServiceStatusDot = Named(new StatusDot(10, QColor::fromRgba(0xFF808080)), QStringLiteral("ServiceStatusDot"));
    // Column 0 is kept at least 18 pixels wide, whatever width the dot asks for.
    status->setColumnMinimumWidth(0, 10 + 8);
    status->addWidget(ServiceStatusDot, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    ServiceStatusText = Named(new ElidedLabel(QStringLiteral("正在检查 ZEM 服务状态...")), QStringLiteral("ServiceStatusText"));
    ServiceStatusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Keeps a cut text's ellipsis off the bar.
    ServiceStatusText->setContentsMargins(0, 0, 12, 0);
    status->addWidget(ServiceStatusText, 0, 1);
    // The text column alone stretches, so the bar keeps its 260 pixels and the text is cut first.
    status->setColumnStretch(1, 1);
    DownloadProgress = Named(new ProgressBar, QStringLiteral("DownloadProgress"));
    DownloadProgress->setFixedWidth(260);
    status->addWidget(DownloadProgress, 0, 2, Qt::AlignVCenter);
    root->addLayout(status, 3, 0);

    // This comes last, so every widget it connects already exists.
    WireEvents();
}

// Every handler runs inside Guard or GuardAsync rather than straight from its signal.
void MainWindow::WireEvents()
{
    // Binds a button to a coroutine member; the pointer to member is captured by value and called
    // on this when the click arrives.
    const auto onClick = [this](QPushButton* button, QCoro::Task<> (MainWindow::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { GuardAsync([this, handler] { return (this->*handler)(); }); });
    };
    // This also fires from the constructor's setCurrentIndex(0), because the layout left the box
    // at index -1.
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
    // The view created this selection model in setModel above, so the connection depends on the
    // model having been set first.
    connect(FilesList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { Guard([this] { FilesList_SelectionChanged(); }); });
    // A double-click anywhere in the list counts, on a row or beside the rows.
    FilesList->viewport()->installEventFilter(this);
}

}
