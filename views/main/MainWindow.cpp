#include "views/main/MainWindow.h"

#include "service/ZemApiClient.h"
#include "views/main/FileListModel.h"
#include "views/widgets/ElidingButton.h"
#include "views/widgets/ProgressBar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace ZEMClient::Views {

MainWindow::MainWindow(MainWindowEnvironment environmentIn, QWidget* parent)
    : QWidget(parent)
    , environment(std::move(environmentIn))
    , fileItems(new FileListModel(this))
{
    InitializeComponent();
    offlineGameDirectory = LoadOfflineGameDirectory(environment.LocalSettingsDirectory);
    // Every start begins with the Steam copy of the game.
    SwitchGameVersion->setText(QStringLiteral("切换至离线版游戏目录"));
    // The layout gave FilesList its model already; selecting the first server
    // runs the selection handler, which only fills ServerBox before the first opening.
    TargetBox->setCurrentIndex(0);
    ServerBox->setText(environment.DefaultServerUrl);
    DownloadProgress->SetIndeterminate(false);
    DownloadProgress->setValue(0);
    UpdateServerBoxVisibility();
    Log(QStringLiteral("ZEM 客户端已启动。"));
    Log(u"客户端版本：" + environment.CurrentClientVersion);
    // Written at every start, before any request: it names the server chosen, not its state.
    Log(QStringLiteral("已成功连接至默认 ZEM 服务器。"));
    // A settings file that could not be used leaves the defaults in place; the user learns why here.
    for (const QString& problem : environment.DeploymentSettingsProblems)
        Log(problem);
    for (const QString& problem : environment.FolderProblems)
        Log(problem);
    CleanupTempUpdateFolder();
    CleanupInterruptedInstalls();
}

MainWindow::~MainWindow()
{
    // Their commands resume later, find the window gone and stop there.
    for (ZemApiClient* client : std::exchange(runningClients, {}))
        client->Dispose();
}

// Qt has no "opened" signal; the first show of the window, and each later
// show after a hide, stands for it.
void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        GuardAsync([this] { return MainWindow_Opened(); });
}

}
