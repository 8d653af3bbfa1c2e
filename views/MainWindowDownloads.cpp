/*
 * The window's download flow. DownloadWithProgressAsync sets the bar to busy and passes the client
 * a reporter that queues each report to the window. It then awaits the file, fills the bar and
 * logs. DownloadProgress_Report turns one report into the bar value and the status text.
 */
#include "views/MainWindow.h"

#include "service/ZemApiClient.h"
#include "views/ElidedLabel.h"
#include "views/ProgressBar.h"

#include <QLocale>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>

namespace ZEMClient::Views {

namespace {

    // The status text is compared against this, so the service state is reset only when something
    // else is showing.
    const QString ServiceOkText = QStringLiteral("ZEM 服务正常运行");

    // The user's number format, without digit grouping.
    QLocale NumberLocale()
    {
        QLocale locale;
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        return locale;
    }

}

QCoro::Task<QString> MainWindow::DownloadWithProgressAsync(ZemApiClient& client, QString relativePath, QString targetDirectory)
{
    DownloadProgress->setValue(0);
    DownloadProgress->SetIndeterminate(true);

    // Reports wait in the UI thread's queue, so the last one can arrive after
    // the completion below; by then it is stale and must not undo it.
    const auto completed = std::make_shared<bool>(false);
    const QPointer<MainWindow> self(this);
    // The reporter touches no widget itself and only queues the update. The QPointer makes reports
    // that arrive after the window is gone do nothing.
    const DownloadProgressReporter reporter = [self, completed](const DownloadProgressInfo& progress) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, completed, progress] {
                // This is checked when the report is delivered, not when it was queued, since
                // completion can happen in between.
                if (!*completed)
                    self->Guard([&] { self->DownloadProgress_Report(progress); });
            },
            Qt::QueuedConnection);
    };

    Log(u"开始下载：" + relativePath);
    const QString savedPath = co_await client.DownloadFileAsync(relativePath, targetDirectory, reporter);
    *completed = true;

    // This ends the busy state that the start set, whatever reports arrived.
    DownloadProgress->SetIndeterminate(false);
    DownloadProgress->setValue(100);
    if (ServiceStatusText->text() != ServiceOkText)
        SetServiceStateOk();
    Log(u"下载完成：" + savedPath);
    co_return savedPath;
}

void MainWindow::DownloadProgress_Report(const DownloadProgressInfo& progress)
{
    const QLocale locale = NumberLocale();
    // A known total gives a percentage and fills the bar; a zero or unknown total keeps the bar
    // busy and shows the byte count alone.
    if (progress.TotalBytes > 0) {
        DownloadProgress->SetIndeterminate(false);
        DownloadProgress->setValue(static_cast<int>(progress.Percent()));
        ServiceStatusText->setText(u"正在下载：" + locale.toString(progress.DownloadedBytes) + u'/' + locale.toString(progress.TotalBytes)
            + u" 字节（" + locale.toString(progress.Percent(), 'f', 2) + u"%）");
    } else {
        DownloadProgress->SetIndeterminate(true);
        ServiceStatusText->setText(u"正在下载：" + locale.toString(progress.DownloadedBytes) + u" 字节");
    }
}

}
