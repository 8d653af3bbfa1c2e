#include "views/main/MainWindow.h"

#include "modloader/PipeServer.h"
#include "service/Errors.h"
#include "steam/PathResolver.h"
#include "views/install/GameProcess.h"
#include "views/install/Logging.h"
#include "views/install/PathText.h"
#include "views/mods/ManageModsWindow.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace ZEMClient::Views {

namespace {

    const QString SteamCaption = QStringLiteral("切换至离线版游戏目录");
    const QString OfflineCaption = QStringLiteral("切换至 Steam 版游戏目录");

    // A stored offline folder ends in the backslash the client appends. Windows
    // reads it as the separator; elsewhere a backslash is a plain character, so
    // that one is taken off before the folder goes to the file system.
    QString LocalFolder(const QString& folder)
    {
#ifdef Q_OS_WIN
        return folder;
#else
        return folder.endsWith(u'\\') ? folder.chopped(1) : folder;
#endif
    }

    bool IsExistingFolder(const QString& folder)
    {
        return !folder.trimmed().isEmpty() && QFileInfo(LocalFolder(folder)).isDir();
    }

    // A mod is a direct sub-folder holding "codepatches.json". A folder that
    // cannot be listed throws.
    bool HoldsMod(const QString& folder)
    {
        const std::filesystem::path path = PathFromQString(folder);
        std::error_code error;
        if (!std::filesystem::is_directory(path, error))
            return false;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_directory(error) && std::filesystem::is_regular_file(entry.path() / "codepatches.json", error))
                return true;
        }
        return false;
    }

}

QString MainWindow::GetCurrentGameDirectory()
{
    if (!useOfflineGame)
        return PathResolver().ResolveSteamLibraryPath();
    return offlineGameDirectory.value_or(QString());
}

QCoro::Task<std::optional<QString>> MainWindow::PickOfflineGameDirectoryAsync()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("请选择离线版 pale/wire 游戏目录"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
#ifndef Q_OS_WIN
    // Only Windows has the system picker the product is made for; elsewhere
    // Qt's own dialog behaves the same everywhere, also offscreen.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    const QPointer<QFileDialog> guard(dialog);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return std::nullopt;
    const QList<QUrl> chosen = dialog->result() == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
    dialog->deleteLater();
    if (chosen.isEmpty())
        co_return std::nullopt;
    const QString path = QDir::toNativeSeparators(chosen.first().toLocalFile());
    if (path.trimmed().isEmpty() || path == u"\\")
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<> MainWindow::OpenGameInstallDirectoryButton_Click()
{
    std::exception_ptr failure;
    try {
        const QString folder = GetCurrentGameDirectory();
        if (IsExistingFolder(folder)) {
            // A path that ends in a separator names no file, so the file
            // manager opens on the folder itself.
            OpenFileLocation(LocalFolder(folder) + QDir::separator());
            co_return;
        }
        const QString copy = useOfflineGame ? QStringLiteral("离线版") : QStringLiteral("Steam 版");
        co_await ShowInfoAsync(
            QStringLiteral("未找到安装目录"), u"没有找到 " + copy + u" pale/wire 的安装目录。\n\n当前路径：\n" + folder, 300, 460);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Log(u"打开 pale/wire 安装目录失败：" + DescribeFailure(failure));
        co_await ShowInfoAsync(QStringLiteral("错误"), FailureMessage(failure), 300, 460);
    }
}

QCoro::Task<> MainWindow::SwitchToOfflineGame_Click()
{
    if (useOfflineGame) {
        useOfflineGame = false;
        SwitchGameVersion->setText(SteamCaption);
        Log(QStringLiteral("已切换至 Steam 版游戏目录。"));
        co_await ShowInfoAsync(QStringLiteral("游戏目录已切换"), QStringLiteral("当前使用：Steam 版游戏目录。"), 120, 460);
        co_return;
    }
    if (!offlineGameDirectory || !IsExistingFolder(*offlineGameDirectory)) {
        const QString picked = (co_await PickOfflineGameDirectoryAsync()).value_or(QString()) + u'\\';
        if (picked == u"\\") {
            Log(QStringLiteral("用户取消选择离线版游戏目录。"));
            co_return;
        }
        offlineGameDirectory = picked;
        SaveOfflineGameDirectory(environment.LocalSettingsDirectory, picked);
    }
    useOfflineGame = true;
    SwitchGameVersion->setText(OfflineCaption);
    Log(u"已切换至离线版游戏目录：" + *offlineGameDirectory);
    co_await ShowInfoAsync(QStringLiteral("游戏目录已切换"), u"当前使用：离线版游戏目录\n\n" + *offlineGameDirectory, 155, 460);
}

QCoro::Task<> MainWindow::ReselectOfflineGame_Click()
{
    const QString picked = (co_await PickOfflineGameDirectoryAsync()).value_or(QString()) + u'\\';
    if (picked == u"\\")
        co_return;
    offlineGameDirectory = picked;
    SaveOfflineGameDirectory(environment.LocalSettingsDirectory, picked);
    co_await ShowInfoAsync(QStringLiteral("目录已更新"), u"当前离线版游戏目录已更新为：\n\n" + picked, 155, 460);
}

QCoro::Task<> MainWindow::LaunchPMLAndInstallMods_Click()
{
    if (IsGameRunning()) {
        co_await ShowInfoAsync(QStringLiteral("错误"), QStringLiteral("palewire 正在运行，此时有保护，不能在此刻安装模组。"), 150, 400);
        co_return;
    }
    if (modLoaderConnecting) {
        Log(QStringLiteral("palewireModLoader 已在运行或正在连接，本次未再启动。"));
        co_return;
    }
    modLoaderConnecting = true;
    // The result comes back through the application object, which outlives
    // every window; the pointer to this window is only read on its own thread.
    QPointer<MainWindow> self(this);
    QThreadPool::globalInstance()->start([self = std::move(self)]() mutable {
        ModLoaderConnection connection = ModLoaderConnection::NotConnected;
        std::exception_ptr failure;
        QString held;
        try {
            connection = PMLCommunicate::PipeServer::Init() ? ModLoaderConnection::Connected : ModLoaderConnection::NotConnected;
        } catch (const std::system_error& error) {
            // The pipe is still held by the conversation of an earlier press.
            connection = ModLoaderConnection::AlreadyHeld;
            held = QString::fromLocal8Bit(error.what());
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = std::move(self), connection, failure, held] {
                if (!self)
                    return;
                if (!held.isEmpty())
                    qCInfo(lcViews).noquote() << "The mod loader's pipe is held:" << held;
                if (failure) {
                    self->modLoaderConnecting = false;
                    self->Guard([&] { std::rethrow_exception(failure); });
                    return;
                }
                self->GuardAsync([window = self.data(), connection] { return window->ModLoaderInit_Completed(connection); });
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<> MainWindow::ModLoaderInit_Completed(ModLoaderConnection connection)
{
    // The command is out until the loader has read the message, so that a
    // press meanwhile starts nothing; it ends on every way out.
    const QPointer<MainWindow> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->modLoaderConnecting = false;
    });
    if (connection == ModLoaderConnection::AlreadyHeld) {
        Log(QStringLiteral("palewireModLoader 已在运行或正在连接，本次未再启动。"));
        co_return;
    }
    if (connection == ModLoaderConnection::NotConnected) {
        Log(QStringLiteral("palewireModLoader建立连接失败 请检查 ZEMClient运行目录\\pml\\ 下是否存放了palewireModLoader.exe"));
        co_return;
    }
    Log(QStringLiteral("连接至PML成功"));
    Log(QStringLiteral("正在发送游戏路径至PML..."));
    // The folder of the copy in use now, when the loader has connected.
    QString folder;
    try {
        folder = GetCurrentGameDirectory();
    } catch (...) {
        // The connected loader is still read, so that the conversation ends
        // when the loader does and the pipe is free for the next press.
        PMLCommunicate::PipeServer::ReceiveClientMsg();
        throw;
    }
    const QString message = u"_zemcmsg_gamepath " + folder + u'\\';
    // The waits for the loader to read run on the pool; the window paints and
    // answers meanwhile.
    const QString status = co_await PMLCommunicate::PipeServer::SendMsgAsync(message);
    PMLCommunicate::PipeServer::ReceiveClientMsg();
    if (!self)
        co_return;
    // A hand-over that failed is said as it is: no install is coming.
    Log(status == u"[ZEMC IPC] OK" ? QStringLiteral("PML已启动，请等待PML安装完成") : status);
}

QCoro::Task<> MainWindow::ManageModsButton_Click()
{
    const QDir pml(QDir(environment.ProgramDirectory).filePath(QStringLiteral("pml")));
    const QString mods = QDir::toNativeSeparators(pml.filePath(QStringLiteral("mods")));
    const QString disabled = QDir::toNativeSeparators(pml.filePath(QStringLiteral("mods_disabled")));
    if (!QFileInfo(pml.path()).isDir()) {
        co_await ShowInfoAsync(QStringLiteral("错误"), QStringLiteral("PML路径不存在。请确保程序运行目录下有 pml 文件夹。"), 300, 460);
        co_return;
    }
    if (!HoldsMod(mods) && !HoldsMod(disabled)) {
        co_await ShowInfoAsync(QStringLiteral("提示"), QStringLiteral("未安装任何mod。"), 300, 460);
        co_return;
    }
    auto* manager = new ManageModsWindow(mods, this);
    const QPointer<ManageModsWindow> guard(manager);
    co_await manager->ShowAsync();
    if (guard)
        manager->deleteLater();
}

}
