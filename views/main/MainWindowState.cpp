/*
 * Keeps the main window's busy state, service-state row, run log and failure guards, and builds
 * the API client from the chosen server and the configured key. A command goes through
 * RunSafeAsync, which holds a BusyScope and then calls WithFreshClientAsync; that creates a client
 * with CreateClient, registers it in runningClients for the action's run, and disposes it
 * afterwards. Failures come back to RunSafeAsync, which logs them and shows them in a dialog.
 * Signal handlers go through Guard or GuardAsync, so any exception that is still uncaught ends in
 * ReportUncaught rather than leaving the handler.
 */
#include "views/main/MainWindow.h"

#include "service/Errors.h"
#include "service/ZemApiClient.h"
#include "views/install/Logging.h"
#include "views/main/BusyScope.h"
#include "views/main/RunLog.h"
#include "views/main/StateRow.h"
#include "views/widgets/ElidingButton.h"
#include "views/widgets/ProgressBar.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroTask>

namespace ZEMClient::Views {

namespace {

    // Each colour is given to both the dot and the state text through SetServiceState, one for
    // each of the checking, ok and error states.
    const QColor CheckingColour = QColor::fromRgba(0xFFDAA520);
    const QColor OkColour = QColor::fromRgba(0xFF32CD32);
    const QColor ErrorColour = QColor::fromRgba(0xFFCD5C5C);

    const QString DefaultTag = QStringLiteral("default");
    const QString CustomTag = QStringLiteral("custom");
    // CreateClient refuses a key equal to this text just as it refuses an empty one.
    const QString UnconfiguredKey = QStringLiteral("CHANGE_ME_PASTE_YOUR_AES_KEY_HERE");

    // The tag of the chosen server item; none without a selection or a tag.
    std::optional<QString> SelectedTag(const QComboBox& box)
    {
        // An empty box, or one with nothing chosen, reports index -1.
        if (box.currentIndex() < 0)
            return std::nullopt;
        const QVariant tag = box.currentData();
        // An item added without user data yields an invalid QVariant, so it counts as untagged
        // rather than as having an empty tag.
        if (!tag.isValid())
            return std::nullopt;
        return tag.toString();
    }

    // The window may be destroyed while the handler awaits, so the QPointer is checked before
    // reporting; otherwise the failure goes only to the logging category.
    QCoro::Task<> RunReported(QPointer<MainWindow> window, std::function<QCoro::Task<>()> handler)
    {
        try {
            co_await handler();
        } catch (...) {
            if (window)
                window->ReportUncaught(std::current_exception());
            else
                qCCritical(lcViews).noquote() << "Unhandled failure after the window closed:" << DescribeFailure(std::current_exception());
        }
    }

}

void MainWindow::SetBusy(bool busy)
{
    // Every listed control is disabled while busy and enabled again afterwards, with no memory of
    // its earlier state.
    for (QWidget* control : std::initializer_list<QWidget*> { UpdateButton, NotificationButton, RefreshListButton, DownloadSelectedButton,
             OpenGameInstallDirectoryButton, SwitchGameVersion, TargetBox, ServerBox })
        control->setEnabled(!busy);
    if (busy) {
        DownloadProgress->SetIndeterminate(true);
        return;
    }
    // A bar that shows part of a download keeps showing it, in whatever mode it has.
    const int value = DownloadProgress->value();
    // With a range of 0 to 100, a value of 0 or 100 sets the bar back to determinate, while 40
    // leaves its mode as it is.
    if (value <= DownloadProgress->minimum() || value >= DownloadProgress->maximum())
        DownloadProgress->SetIndeterminate(false);
}

void MainWindow::SetServiceState(QColor colour, const QString& text)
{
    stateRow->ShowState(colour, text);
}

void MainWindow::SetServiceStateChecking()
{
    SetServiceState(CheckingColour, QStringLiteral("正在检查 ZEM 服务状态..."));
}

void MainWindow::SetServiceStateOk()
{
    SetServiceState(OkColour, QStringLiteral("ZEM 服务正常运行"));
}

void MainWindow::SetServiceStateError(const QString& text)
{
    SetServiceState(ErrorColour, text);
}

void MainWindow::Log(const QString& message)
{
    runLog->Append(message);
}

void MainWindow::Guard(const std::function<void()>& handler) noexcept
{
    // Runs the handler at once; because ReportUncaught is itself noexcept, nothing escapes and the
    // noexcept promise holds.
    try {
        handler();
    } catch (...) {
        ReportUncaught(std::current_exception());
    }
}

void MainWindow::GuardAsync(std::function<QCoro::Task<>()> handler) noexcept
{
    try {
        // The task is dropped at once; the coroutine runs on and ends itself.
        RunReported(this, std::move(handler));
    } catch (...) {
        ReportUncaught(std::current_exception());
    }
}

void MainWindow::ReportUncaught(const std::exception_ptr& failure) noexcept
{
    // Describing or logging the failure can throw too, so that is caught again and only a fixed
    // message is written.
    try {
        const QString description = DescribeFailure(failure);
        qCCritical(lcViews).noquote() << "Unhandled failure:" << description;
        Log(u"未处理的错误：" + description);
    } catch (...) {
        qCCritical(lcViews) << "Unhandled failure that could not be reported";
    }
}

void MainWindow::TargetBox_SelectionChanged()
{
    // With nothing selected, the server text is left alone and no check runs.
    if (TargetBox->currentIndex() < 0)
        return;
    const std::optional<QString> tag = SelectedTag(*TargetBox);
    // An untagged item gives nullopt, which equals neither tag, so the server text stays as it is;
    // visibility and the recheck still follow.
    if (tag == DefaultTag) {
        ServerBox->setText(environment.DefaultServerUrl);
    } else if (tag == CustomTag) {
        // An address typed in before stays; the default's is no address of the user's.
        const QString typed = ServerBox->text();
        if (typed.trimmed().isEmpty() || typed == environment.DefaultServerUrl)
            ServerBox->clear();
    }
    UpdateServerBoxVisibility();
    // Before the opening check has run, no check starts here; the opening check reads the
    // selection when it creates its client.
    if (startupChecked)
        GuardAsync([this] { return CheckServiceOnStartupAsync(); });
}

void MainWindow::UpdateServerBoxVisibility()
{
    if (TargetBox->currentIndex() < 0)
        return;
    // Only the custom item shows the address field; a default or untagged item hides it.
    const bool custom = SelectedTag(*TargetBox) == CustomTag;
    ServerLabel->setVisible(custom);
    ServerBox->setVisible(custom);
}

QString MainWindow::GetSelectedServer() const
{
    // Any tag other than custom, or no tag at all, gives the default address.
    if (SelectedTag(*TargetBox) == CustomTag)
        return ServerBox->text().trimmed();
    return environment.DefaultServerUrl;
}

std::unique_ptr<ZemApiClient> MainWindow::CreateClient() const
{
    const QString server = GetSelectedServer();
    const QString key = environment.ClientAesKeyBase64.trimmed();
    // Also catches a default address that is blank, as only the custom text has been trimmed so
    // far.
    if (server.trimmed().isEmpty())
        throw InvalidOperationError(QStringLiteral("服务器地址为空。"));
    if (key.isEmpty() || key == UnconfiguredKey)
        throw InvalidOperationError(
            QStringLiteral("AES Key 尚未配置。请在 MainWindow 顶部的 ClientAesKeyBase64 中填入服务端 AesKeyBase64。"));
    // Both checks throw before a client exists, so a refusal leaves nothing to dispose or
    // unregister.
    return std::make_unique<ZemApiClient>(server, key, environment.UserAgent, environment.ClientTimeLimits);
}

QCoro::Task<> MainWindow::WithFreshClientAsync(std::function<QCoro::Task<>(ZemApiClient&)> action)
{
    const QPointer<MainWindow> window(this);
    // If CreateClient throws, nothing has been added to runningClients and the failure goes
    // straight to the caller.
    const std::unique_ptr<ZemApiClient> client = CreateClient();
    // The list holds only a raw pointer; ownership stays with the unique_ptr in this frame.
    runningClients.append(client.get());
    std::exception_ptr failure;
    try {
        co_await action(*client);
    } catch (...) {
        failure = std::current_exception();
    }
    // After the window is destroyed, its list is gone, so only the removal is skipped; the client
    // is still disposed and freed.
    if (window)
        runningClients.removeOne(client.get());
    client->Dispose();
    // The original exception is rethrown only after cleanup, so the caller sees it unchanged.
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MainWindow::RunSafeAsync(std::function<QCoro::Task<>(ZemApiClient&)> action)
{
    const QPointer<MainWindow> window(this);
    // Ends the busy state after the error dialog, or at once on success; also
    // when reporting the failure fails and that failure goes on to the handler's guard.
    const BusyScope busy(*this);
    std::exception_ptr failure;
    try {
        co_await WithFreshClientAsync(std::move(action));
    } catch (...) {
        failure = std::current_exception();
    }
    // The window closed while the command waited: nothing is left to report to.
    if (!window || !failure)
        co_return;
    // The log gets the full description, while the dialog gets the shorter FailureMessage text.
    Log(u"错误：" + DescribeFailure(failure));
    co_await ShowInfoAsync(QStringLiteral("错误"), FailureMessage(failure), 300, 460);
}

}
