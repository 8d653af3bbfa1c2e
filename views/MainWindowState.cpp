/*
 * Keeps the main window's shared state. While busy, the window's controls are disabled and the
 * progress bar sweeps. The service status dot and its text take one colour per state. Log lines
 * get a timestamp and are scrolled into view. Exceptions from synchronous and asynchronous
 * handlers all go to ReportUncaught, which writes to the logging category and to the window log.
 * RunReported holds only a QPointer to the window, so a coroutine that outlives the window logs to
 * the category instead.
 */
#include "views/MainWindow.h"

#include "service/Errors.h"
#include "views/ElidedLabel.h"
#include "views/Logging.h"
#include "views/ProgressBar.h"
#include "views/StatusDot.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

namespace ZEMClient::Views {

namespace {

    // Fully opaque ARGB colours for the checking, running and failed service states, each passed
    // to SetServiceState.
    const QColor CheckingColour = QColor::fromRgba(0xFFDAA520);
    const QColor OkColour = QColor::fromRgba(0xFF32CD32);
    const QColor ErrorColour = QColor::fromRgba(0xFFCD5C5C);

    // Awaits the handler and catches anything it throws. The QPointer turns null if the window is
    // destroyed while the coroutine is suspended, so the failure is then logged instead of being
    // sent to a dead window.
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
    // All listed controls share one enabled state, so leaving busy re-enables every one of them,
    // including any disabled elsewhere.
    for (QWidget* control : std::initializer_list<QWidget*> { UpdateButton, NotificationButton, RefreshListButton, DownloadSelectedButton,
             OpenGameInstallDirectoryButton, SwitchGameVersion, TargetBox, ServerBox })
        control->setEnabled(!busy);
    if (busy) {
        // The ProgressBar keeps its stored value while it sweeps, so the value can show again once
        // busy ends.
        DownloadProgress->SetIndeterminate(true);
        return;
    }
    // A bar that shows part of a download keeps showing it, in whatever mode it has.
    const double value = DownloadProgress->Value();
    // For example, a finished download at 100 returns to showing a full bar and a value of 0 shows
    // an empty track.
    if (value <= 0 || value >= 100)
        DownloadProgress->SetIndeterminate(false);
}

void MainWindow::SetServiceState(QColor colour, const QString& text)
{
    // The dot and the label share one colour. It is set through the label's WindowText role, so
    // the rest of the label's palette is kept.
    ServiceStatusDot->SetFill(colour);
    QPalette palette = ServiceStatusText->palette();
    palette.setColor(QPalette::WindowText, colour);
    ServiceStatusText->setPalette(palette);
    ServiceStatusText->setText(text);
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
    // Inserting at the end lays out only the new lines, so an append costs the
    // same however long the log has grown.
    QTextCursor end(LogText);
    end.movePosition(QTextCursor::End);
    // Each line starts with a 24-hour stamp such as [14:05:09] and ends in CRLF.
    end.insertText(u'[' + QTime::currentTime().toString(u"HH:mm:ss") + u"] " + message + u"\r\n");
    QScrollBar* scroll = LogScrollViewer->verticalScrollBar();
    // Jumping to the maximum after the insert keeps the newest line in view.
    scroll->setValue(scroll->maximum());
}

// Anything the handler throws is reported here instead of escaping, which the noexcept would turn
// into termination.
void MainWindow::Guard(const std::function<void()>& handler) noexcept
{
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
        // This catches only failures while starting the coroutine; failures inside the handler are
        // caught by RunReported's own try.
        ReportUncaught(std::current_exception());
    }
}

void MainWindow::ReportUncaught(const std::exception_ptr& failure) noexcept
{
    // Describing or logging can throw in turn. That second failure is only noted in the category
    // log, so the function stays noexcept.
    try {
        const QString description = DescribeFailure(failure);
        qCCritical(lcViews).noquote() << "Unhandled failure:" << description;
        Log(u"未处理的错误：" + description);
    } catch (...) {
        qCCritical(lcViews) << "Unhandled failure that could not be reported";
    }
}

void MainWindow::TargetBox_SelectionChanged() { }

}
