#include "views/main/MainWindow.h"

#include "service/Errors.h"
#include "service/ZemApiClient.h"
#include "views/install/InterruptedInstalls.h"
#include "views/main/BusyScope.h"
#include "views/main/FileListModel.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/WrappingText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTask>

namespace ZEMClient::Views {

namespace {

    // The announcement, or "暂无公告。" when there is none worth showing.
    QString AnnouncementText(const NotificationResponse& reply)
    {
        const QString content = reply.NotificationContent.value_or(QString());
        // trimmed() drops every character that Unicode counts as white space, ideographic spaces included.
        return content.trimmed().isEmpty() ? QStringLiteral("暂无公告。") : content;
    }

}

QCoro::Task<> MainWindow::MainWindow_Opened()
{
    if (startupChecked)
        co_return;
    startupChecked = true;
    co_await CheckServiceOnStartupAsync();
}

QCoro::Task<> MainWindow::CheckServiceOnStartupAsync()
{
    const QPointer<MainWindow> window(this);
    const BusyScope busy(*this);
    std::exception_ptr failure;
    try {
        SetServiceStateChecking();
        co_await WithFreshClientAsync([this](ZemApiClient& client) { return CheckWithClientAsync(client); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!window || !failure)
        co_return;
    SetServiceStateError(QStringLiteral("ZEM 服务连接失败"));
    MainContentText->setText(QStringLiteral("无法连接到 ZEM 服务，请将以下报错日志提供给开发者"));
    fileItems->Clear();
    // The folder text goes back to the root; currentPath keeps the folder listed last.
    CurrentDirectoryText->setText(QStringLiteral("当前目录：/"));
    Log(u"启动检查失败：" + DescribeFailure(failure));
}

// The three requests of one check, one after another on the same client.
QCoro::Task<> MainWindow::CheckWithClientAsync(ZemApiClient& client)
{
    const CheckResponse check = co_await client.CheckAsync(environment.CurrentClientVersion);
    Log(FormatLogSummary(check));
    if (!check.Ok) {
        SetServiceStateError(QStringLiteral("ZEM 服务响应异常"));
        MainContentText->setText(QStringLiteral("ZEM 服务响应异常。"));
        fileItems->Clear();
        co_return;
    }
    SetServiceStateOk();
    MainContentText->setText(QStringLiteral("ZEM 服务正常运行，正在获取文件列表..."));
    co_await RefreshFileListWithClientAsync(client, QString());
    const NotificationResponse notification = co_await client.GetNotificationAsync(environment.CurrentClientVersion);
    Log(FormatLogSummary(notification));
    MainContentText->setText(AnnouncementText(notification));
}

QCoro::Task<> MainWindow::NotificationButton_Click()
{
    co_await RunSafeAsync([this](ZemApiClient& client) -> QCoro::Task<> {
        const NotificationResponse reply = co_await client.GetNotificationAsync(environment.CurrentClientVersion);
        Log(FormatLogSummary(reply));
        const QString text = AnnouncementText(reply);
        MainContentText->setText(text);
        co_await ShowInfoAsync(QStringLiteral("ZEM 公告"), text, 559, 886);
    });
}

void MainWindow::CleanupInterruptedInstalls()
{
    InstallLeftovers leftovers = FindInstallLeftovers(environment.ProgramDirectory);
    if (leftovers.Folders.empty() && leftovers.Pml.empty() && leftovers.Failures.isEmpty())
        return;
    // Deleting a big leftover tree takes seconds, so it runs on the pool and
    // only its line comes back to this thread, for a window that may be gone.
    const QPointer<MainWindow> window(this);
    (void)QtConcurrent::run([window, leftovers = std::move(leftovers)] {
        const LeftoverRemoval removal = RemoveInstallLeftovers(leftovers);
        const std::optional<QString> line = InstallCleanupLine(leftovers, removal);
        QCoreApplication* application = QCoreApplication::instance();
        if (!line || !application)
            return;
        QMetaObject::invokeMethod(
            application,
            [window, text = *line] {
                if (window)
                    window->Guard([&] { window->Log(text); });
            },
            Qt::QueuedConnection);
    });
}

}
