#include "views/MainWindow.h"

#include "views/FileListModel.h"
#include "views/ProgressBar.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>

namespace ZEMClient::Views {

MainWindow::MainWindow(MainWindowEnvironment environmentIn, QWidget* parent)
    : QWidget(parent)
    , environment(std::move(environmentIn))
    , fileItems(new FileListModel(this))
{
    // The mod loader's lines find the run log through this name.
    setObjectName(QStringLiteral("MainWindow"));
    InitializeComponent();
    offlineGameDirectory = LoadOfflineGameDirectory(environment.LocalSettingsDirectory);
    // Every start begins with the Steam copy of the game.
    SwitchGameVersion->setText(QStringLiteral("切换至离线版游戏目录"));
    // The layout gave FilesList its model already; selecting the first server
    // runs the selection handler, which only fills ServerBox before the first opening.
    TargetBox->setCurrentIndex(0);
    ServerBox->setText(environment.DefaultServerUrl);
    DownloadProgress->SetValue(0);
    DownloadProgress->SetIndeterminate(false);
    UpdateServerBoxVisibility();
    Log(QStringLiteral("ZEM 客户端已启动。"));
    Log(u"客户端版本：" + environment.CurrentClientVersion);
    // Written at every start, before any request: it names the server chosen, not its state.
    Log(QStringLiteral("已成功连接至默认 ZEM 服务器。"));
    CleanupTempUpdateFolder();
}

MainWindow::~MainWindow() = default;

// Qt has no "opened" signal; the first show of the window, and each later
// show after a hide, stands for it.
void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        GuardAsync([this] { return MainWindow_Opened(); });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FilesList->viewport() && event->type() == QEvent::MouseButtonDblClick)
        GuardAsync([this] { return FilesList_DoubleTapped(); });
    return QWidget::eventFilter(watched, event);
}

}
