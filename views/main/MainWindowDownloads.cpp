#include "views/main/MainWindow.h"
#include "views/widgets/WrappingText.h"

#include "platform/FileManager.h"
#include "platform/LongPath.h"
#include "service/Errors.h"
#include "service/ZemApiClient.h"
#include "views/install/FileErrorText.h"
#include "views/install/FolderReplacement.h"
#include "views/install/GameProcess.h"
#include "views/install/InstallNames.h"
#include "views/install/LoaderInstallation.h"
#include "views/install/ModInstallation.h"
#include "views/install/PathText.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/ProgressBar.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace ZEMClient::Views {

namespace {

    namespace fs = std::filesystem;

    const QString ServiceOkText = QStringLiteral("ZEM 服务正常运行");
    const QString ModPrefix = QStringLiteral("模组/");
    const QString LoaderPrefix = QStringLiteral("模组加载器/");
    const QString ArchiveSuffix = QStringLiteral(".zip");

    // The user's number format, without digit grouping.
    QLocale NumberLocale()
    {
        QLocale locale;
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        return locale;
    }

    // The folder part of a path, as the system's own path functions give it:
    // everything before the last separator; blank when there is none.
    QString FolderPart(const QString& path)
    {
#ifdef Q_OS_WIN
        const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
#else
        const qsizetype separator = path.lastIndexOf(u'/');
#endif
        if (separator < 0 || (separator == 0 && path.size() == 1))
            return QString();
        return separator == 0 ? path.left(1) : path.left(separator);
    }

    void DeleteArchive(const QString& archive)
    {
        std::error_code code;
        fs::remove(Platform::LongPath(PathFromQString(archive)), code);
        if (code)
            throw FileSystemError(u"无法删除压缩包“" + NativePath(archive) + u"”：" + FileErrorText(code) + u'。');
    }

    // A process that ends while the list is read can make the reading throw;
    // a listing that fails counts as no game.
    bool GameIsRunning() noexcept
    {
        try {
            return IsGameRunning();
        } catch (...) {
            return false;
        }
    }

    // The file manager may settle a showing only later. It is checked on from
    // the event loop, so the window goes on answering meanwhile; a failure that
    // comes then is handed to `failed`, which must not throw.
    void CheckBackOn(QObject* context, Platform::ItemShowing showing, const std::function<void(const std::exception_ptr&)>& failed)
    {
        using namespace std::chrono_literals;
        if (showing.Advance())
            return;
        auto* timer = new QTimer(context);
        timer->setInterval(20ms);
        const auto pending = std::make_shared<Platform::ItemShowing>(std::move(showing));
        QObject::connect(timer, &QTimer::timeout, timer, [timer, pending, failed] {
            bool settled = true;
            try {
                settled = pending->Advance();
            } catch (...) {
                failed(std::current_exception());
            }
            if (settled) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }

}

QCoro::Task<> MainWindow::DownloadFileItemAsync(ZemApiClient& client, FileItemViewModel item)
{
    QString path = item.RelativePath;
    path.replace(u'\\', u'/');
    const bool underMods = path.startsWith(ModPrefix, Qt::CaseInsensitive);
    const bool underLoader = path.startsWith(LoaderPrefix, Qt::CaseInsensitive);

    if (underMods && GameIsRunning()) {
        co_await ShowInfoAsync(QStringLiteral("错误"), QStringLiteral("palewire 正在运行，此时有保护，不能在此刻安装模组。"), 150, 400);
        co_return;
    }

    const QDir program(environment.ProgramDirectory);
    const QString savedPath = co_await DownloadWithProgressAsync(client, item.RelativePath, program.filePath(QStringLiteral("Downloads")));
    const bool isArchive = savedPath.endsWith(ArchiveSuffix, Qt::CaseInsensitive);

    if (isArchive && underLoader) {
        if (co_await InstallModLoaderAsync(savedPath))
            co_return;
    } else if (isArchive && underMods) {
        const QString mods = program.filePath(QStringLiteral("pml/mods"));
        if (QFileInfo(mods).isDir() && co_await InstallModAsync(savedPath, mods))
            co_return;
    }
    co_await CompletePlainDownloadAsync(savedPath);
}

QCoro::Task<bool> MainWindow::InstallModLoaderAsync(QString archive)
{
    try {
        const InstalledLoader installed = InstallModLoader(archive, environment.ProgramDirectory);
        // The replaced files go while the window answers again.
        (void)QtConcurrent::run([staging = installed.Staging] { RemoveLoaderStaging(staging); });
        const QString& pml = installed.Pml;
        DeleteArchive(archive);
        MainContentText->setText(u"模组加载器已成功解压到：\n" + pml);
        OpenFileLocation(pml);
        co_await ShowInfoAsync(QStringLiteral("安装完成"), u"模组加载器已成功安装到：\n" + pml, 300, 460);
        co_return true;
    } catch (...) {
        Log(u"解压模组加载器失败：" + FailureMessage(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> MainWindow::InstallModAsync(QString archive, QString modsDirectory)
{
    ModInstallation installation(archive, modsDirectory);
    try {
        const QString target = installation.Run();
        DeleteArchive(archive);

        MainContentText->setText(u"模组已成功解压到：\n" + target);
        OpenFileLocation(target);
        co_await ShowInfoAsync(QStringLiteral("安装完成"), u"模组已成功安装到：\n" + target, 300, 460);
        co_return true;
    } catch (...) {
        Log(u"解压模组失败：" + FailureMessage(std::current_exception()));
    }
    // The loader and the mod manager take what they find in mods for mods, so
    // nothing half-unpacked may stay there; the archive is still in Downloads
    // for another attempt.
    RemoveTemporaryFolder(installation.TemporaryFolder());
    co_return false;
}

void MainWindow::RemoveTemporaryFolder(const QString& folder)
{
    try {
        const fs::path path = PathFromQString(folder);
        std::error_code code;
        // A replaced mod that could not be moved back waits in there, and the
        // next start puts it back.
        if (fs::exists(fs::symlink_status(Platform::LongPath(path / InstallNames::ReplacedFolder), code)))
            return;
        if (fs::exists(fs::symlink_status(Platform::LongPath(path), code)))
            DeleteFolder(path);
    } catch (...) {
        Log(u"无法清理临时文件夹“" + folder + u"”：" + FailureMessage(std::current_exception()));
    }
}

QCoro::Task<> MainWindow::CompletePlainDownloadAsync(QString savedPath)
{
    MainContentText->setText(u"文件下载完成。\n\n保存位置：\n" + savedPath);
    OpenFileLocation(savedPath);
    co_await ShowInfoAsync(QStringLiteral("下载完成"), u"文件已保存到：\n" + savedPath, 300, 460);
}

void MainWindow::OpenFileLocation(const QString& path)
{
    const auto logFailure
        = [this](const std::exception_ptr& failure) { Guard([&] { Log(u"打开下载目录失败：" + FailureMessage(failure)); }); };
    try {
        if (path.trimmed().isEmpty())
            return;
        if (QFileInfo(path).isFile()) {
            CheckBackOn(this, Platform::ShowInFileManager(PathFromQString(path)), logFailure);
            return;
        }
        const QString folder = FolderPart(path);
        if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir())
            return;
        Platform::OpenFolderInFileManager(PathFromQString(folder));
    } catch (...) {
        logFailure(std::current_exception());
    }
}

QCoro::Task<QString> MainWindow::DownloadWithProgressAsync(ZemApiClient& client, QString relativePath, QString targetDirectory)
{
    DownloadProgress->setValue(0);
    DownloadProgress->SetIndeterminate(true);

    // Reports wait in the UI thread's queue, so some can still be waiting when
    // the download ends. After a success they are stale and must not undo the
    // completion; after a failure the last one made is shown at once, so the
    // bar and the line stay as it left them and nothing arrives afterwards.
    struct Reports {
        bool ended = false;
        int waiting = 0;
        std::optional<DownloadProgressInfo> last;
    };
    const auto reports = std::make_shared<Reports>();
    const QPointer<MainWindow> self(this);
    const DownloadProgressReporter reporter = [self, reports](const DownloadProgressInfo& progress) {
        if (!self)
            return;
        reports->last = progress;
        ++reports->waiting;
        QMetaObject::invokeMethod(
            self.data(),
            [self, reports, progress] {
                --reports->waiting;
                if (!reports->ended)
                    self->Guard([&] { self->DownloadProgress_Report(progress); });
            },
            Qt::QueuedConnection);
    };

    Log(u"开始下载：" + relativePath);
    bool succeeded = false;
    const auto endOfDownload = qScopeGuard([self, reports, &succeeded] {
        if (!succeeded && self && reports->waiting > 0 && reports->last)
            self->Guard([&] { self->DownloadProgress_Report(*reports->last); });
        reports->ended = true;
    });
    const QString savedPath = co_await client.DownloadFileAsync(relativePath, targetDirectory, reporter);
    succeeded = true;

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
