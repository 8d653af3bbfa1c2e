/*
 * Checks the server for a newer client, lets the user confirm unless the update is forced,
 * downloads the package into the program folder and hands over to the external updater. The
 * handoff is a JSON file written under the local settings folder, holding a random token, the
 * package's SHA-256, the target folder, the program to restart and this process's id. The updater
 * is then started with the file path and the same token, and the client exits. Any check that
 * fails throws, and the error dialog of RunSafeAsync reports it.
 */
#include "views/install/PathText.h"
#include "views/main/MainWindow.h"
#include "views/update/Sha256.h"
#include "views/widgets/WrappingText.h"

#include "platform/ExecutablePath.h"
#include "platform/Process.h"
#include "service/Errors.h"
#include "service/ZemApiClient.h"
#include "text/Blank.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <QUuid>

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ZEMClient::Views {

namespace {

    // The two status values the flow acts on; any other status is shown as pretty-printed JSON.
    const QString UpToDate = QStringLiteral("up-to-date");
    const QString UpdateAvailable = QStringLiteral("update-available");

    QString FullPath(const QString& path)
    {
        // A relative path is resolved against the current working directory before separators are
        // made native.
        return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }

    QString NewToken()
    {
        // Thirty-two bytes of OpenSSL randomness become a token of 64 upper-case hex characters.
        unsigned char bytes[32];
        // RAND_bytes returns 1 only on success; any other result throws before a token is made.
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            throw InvalidOperationError(QStringLiteral("The system's random source failed."));
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex().toUpper());
    }

    DateTimeOffset UtcNow()
    {
        using Ticks = std::chrono::duration<qint64, std::ratio<1, TicksPerSecond>>;
        // Counts the time since the Unix epoch in the handoff's own tick unit, then shifts it by
        // UnixEpochTicks, with an offset of zero for UTC.
        const auto sinceEpoch = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
        return DateTimeOffset { UnixEpochTicks + sinceEpoch.count(), 0 };
    }

    // Ends the client once the updater runs. A running main loop is ended
    // with code 0, so the windows close unasked and the program returns from
    // its loop; without one there is nothing to return to.
    void ExitClient()
    {
        // A loop level above zero means an event loop is running on this thread and can be asked
        // to return.
        if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0) {
            QCoreApplication::exit(0);
            return;
        }
        // _Exit skips destructors and atexit handlers, so all stdio buffers are flushed by hand
        // first.
        std::fflush(nullptr);
        std::_Exit(0);
    }

}

QCoro::Task<> MainWindow::UpdateButton_Click()
{
    co_await RunSafeAsync([this](ZemApiClient& client) { return UpdateFlowAsync(client); });
}

QCoro::Task<> MainWindow::UpdateFlowAsync(ZemApiClient& client)
{
    const QString current = environment.CurrentClientVersion;
    const UpdateCheckResponse reply = co_await client.CheckUpdateAsync(current);
    Log(FormatLogSummary(reply));
    // A missing version or file name shows as empty text in the messages below.
    const QString latest = reply.LatestVersion.value_or(QString());
    const QString fileName = reply.UpdateFileName.value_or(QString());

    if (reply.Status == UpToDate) {
        co_await ShowInfoAsync(
            QStringLiteral("无需更新"), u"当前已经是最新版本。\n当前版本：" + current + u"\n最新版本：" + latest, 130, 460);
        co_return;
    }
    if (reply.Status != UpdateAvailable) {
        const QString json = PrettyJson(reply);
        MainContentText->setText(u"未知更新状态：\n" + json);
        co_await ShowInfoAsync(QStringLiteral("未知更新状态"), json, 300, 460);
        co_return;
    }
    // A blank file name stops the flow before anything is downloaded.
    if (Text::IsBlank(reply.UpdateFileName)) {
        co_await ShowInfoAsync(
            QStringLiteral("更新配置错误"), QStringLiteral("服务端返回 update-available，但是 update_file_name 为空。"), 300, 460);
        co_return;
    }
    // A forced update skips the question; the user can only acknowledge it before the download
    // starts.
    if (!reply.ForceUpdate) {
        const bool accepted = co_await ConfirmAsync(QStringLiteral("发现新版本"),
            u"当前版本：" + current + u"\n最新版本：" + latest + u"\n更新文件：" + fileName + u"\n\n是否下载并安装更新？", 300, 460);
        if (!accepted) {
            Log(QStringLiteral("用户取消更新。"));
            co_return;
        }
    } else {
        co_await ShowInfoAsync(QStringLiteral("强制更新"),
            u"检测到强制更新。\n\n当前版本：" + current + u"\n最新版本：" + latest + u"\n更新文件：" + fileName
                + u"\n\n将自动下载更新包并启动更新器。",
            300, 460);
    }

    const QString packageFolder = QDir(environment.ProgramDirectory).filePath(QStringLiteral("temp-update"));
    // A failed download throws here, and the error goes to the RunSafeAsync that wraps this flow.
    const QString package = co_await DownloadWithProgressAsync(client, fileName, packageFolder);

    MainContentText->setText(u"更新包下载完成。\n\n保存位置：\n" + package + u"\n\n即将启动更新器。");
    co_await ShowInfoAsync(
        QStringLiteral("即将安装更新"), u"更新包已下载：\n" + package + u"\n\n点击确定后将启动 updater.exe，客户端会自动退出。", 300, 460);
    LaunchUpdaterAndExit(package);
}

QString MainWindow::ComputeSha256Hex(const QString& path)
{
    // Forwards to the free function, so callers of the member get the same digest.
    return Views::ComputeSha256Hex(path);
}

void MainWindow::WriteUpdaterHandoff(const QString& path, const UpdaterHandoff& handoff)
{
    Views::WriteUpdaterHandoff(path, handoff);
}

void MainWindow::LaunchUpdaterAndExit(const QString& packagePath)
{
    const std::optional<std::filesystem::path> process = Platform::OwnExecutablePath();
    // When the executable's own path cannot be found, nullopt makes the restart path fall back to
    // ZEMClient.exe in the program folder.
    LaunchUpdaterAndExit(packagePath, process ? std::optional<QString>(QStringFromPath(*process)) : std::nullopt);
}

void MainWindow::LaunchUpdaterAndExit(const QString& packagePath, const std::optional<QString>& processPath)
{
    if (packagePath.trimmed().isEmpty() || !QFileInfo(packagePath).isFile())
        throw InvalidOperationError(QStringLiteral("更新包不存在，无法启动更新器。"));
    // The extension is matched case-insensitively, so "pkg.ZIP" is accepted.
    if (packagePath.size() < 4 || !packagePath.endsWith(u".zip", Qt::CaseInsensitive))
        throw InvalidOperationError(QStringLiteral("更新包必须是 .zip 文件。"));
    const QString programFolder = environment.ProgramDirectory;
    const QString updater = QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("updater.exe")));
    if (!QFileInfo(updater).isFile())
        throw InvalidOperationError(u"找不到更新器：" + updater + u"\n请确认 updater.exe 和 ZEMClient.exe 在同一目录。");
    const QString restartPath = processPath ? *processPath : QDir(programFolder).filePath(QStringLiteral("ZEMClient.exe"));

    const QString token = NewToken();
    // The digest is taken from the file just checked, so the updater can compare it with the
    // package it opens.
    const QString digest = ComputeSha256Hex(packagePath);
    const QString handoffFolder = QDir(environment.LocalSettingsDirectory).filePath(QStringLiteral("UpdaterHandoff"));
    // An empty settings folder would make the handoff path relative, so it is refused along with a
    // folder that cannot be created.
    if (environment.LocalSettingsDirectory.isEmpty() || !QDir().mkpath(handoffFolder))
        throw FileSystemError(u"The folder \"" + handoffFolder + u"\" cannot be created.");
    const QString handoffPath
        = QDir::toNativeSeparators(QDir(handoffFolder).filePath(u"handoff-" + QUuid::createUuid().toString(QUuid::Id128) + u".json"));

    const UpdaterHandoff handoff {
        .Token = token,
        .PackagePath = FullPath(packagePath),
        .PackageSha256 = digest,
        .TargetDirectory = FullPath(programFolder),
        .RestartExePath = FullPath(restartPath),
        .ParentProcessId = static_cast<qint32>(Platform::CurrentProcessId()),
        .CreatedUtc = UtcNow(),
    };
    // The handoff must be on disk before the updater starts, since the updater is given only its
    // path.
    WriteUpdaterHandoff(handoffPath, handoff);

    // The token goes both into the handoff file and onto the command line.
    Platform::ChildProcess::Start({
        .Program = PathFromQString(updater),
        .Arguments = { "--apply", "--handoff", handoffPath.toStdString(), "--token", token.toStdString() },
        .WorkingDirectory = PathFromQString(programFolder),
    });
    Log(QStringLiteral("更新器已启动，客户端即将退出。"));
    // Runs only after the updater has started, since Start and every check above throw first on
    // failure.
    ExitClient();
}

}
