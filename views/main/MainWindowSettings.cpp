#include "views/install/PathText.h"
#include "views/main/MainWindow.h"

#include "BuildInfo.h"
#include "platform/ExecutablePath.h"
#include "platform/FileTree.h"
#include "platform/UserFolders.h"
#include "service/DeploymentSettings.h"
#include "service/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <filesystem>
#include <system_error>

namespace ZEMClient::Views {

namespace {

    const QString OfflineGameDirectoryFile = QStringLiteral("offline-game-directory.txt");

    // Keeps the message that the temp-update clean-up has always logged.
    void RemoveTree(const std::filesystem::path& folder)
    {
        try {
            Platform::RemoveTree(folder);
        } catch (const std::filesystem::filesystem_error& e) {
            throw FileSystemError(QStringLiteral("\"") + QStringFromPath(e.path1()) + QStringLiteral("\" cannot be deleted: ")
                + QString::fromStdString(e.code().message()));
        }
    }

}

MainWindowEnvironment MainWindowEnvironment::FromSystem()
{
    const QString programDirectory = MainWindow::GetRealApplicationDirectory();
    const DeploymentSettings deployment = DeploymentSettings::Load(programDirectory);
    return {
        .CurrentClientVersion = MainWindow::GetClientVersion(),
        .DefaultServerUrl = deployment.ServerUrl,
        .UserAgent = DefaultUserAgent,
        .ClientAesKeyBase64 = deployment.ClientKeyBase64,
        .ProgramDirectory = programDirectory,
        .LocalSettingsDirectory = MainWindow::GetLocalSettingsDirectory(),
        .ClientTimeLimits = {},
    };
}

QString MainWindow::GetClientVersion()
{
    return GetClientVersion(
        QString::fromUtf8(BuildInfo::InformationalVersion), QVersionNumber::fromString(QLatin1String(BuildInfo::Version)));
}

QString MainWindow::GetClientVersion(
    const std::optional<QString>& informationalVersion, const std::optional<QVersionNumber>& numericVersion)
{
    if (informationalVersion && !informationalVersion->trimmed().isEmpty()) {
        // Build metadata follows the first plus sign; the rest is kept as it is, untrimmed.
        const qsizetype plus = informationalVersion->indexOf(u'+');
        return plus < 0 ? *informationalVersion : informationalVersion->left(plus);
    }
    if (!numericVersion || numericVersion->isNull())
        return QStringLiteral("0.0.0");
    return QString::number(numericVersion->majorVersion()) + u'.' + QString::number(numericVersion->minorVersion()) + u'.'
        + QString::number(numericVersion->microVersion());
}

QString MainWindow::GetLocalSettingsDirectory()
{
    const std::optional<std::filesystem::path> data = Platform::LocalApplicationDataFolder();
    return data ? QStringFromPath(*data / "ZEMClient") : QString();
}

QString MainWindow::GetRealApplicationDirectory()
{
    if (const std::optional<std::filesystem::path> executable = Platform::OwnExecutablePath()) {
        const std::filesystem::path folder = executable->parent_path();
        if (!folder.empty())
            return QStringFromPath(folder);
    }
    return QCoreApplication::applicationDirPath();
}

std::optional<QString> MainWindow::LoadOfflineGameDirectory(const QString& settingsDirectory)
{
    if (settingsDirectory.isEmpty())
        return std::nullopt;
    QFile file(QDir(settingsDirectory).filePath(OfflineGameDirectoryFile));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(file.readAll());
    // A file that is not UTF-8 holds no folder we could use.
    if (utf8.hasError())
        return std::nullopt;
    const QString folder = text.trimmed();
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

void MainWindow::SaveOfflineGameDirectory(const QString& settingsDirectory, const QString& folder)
{
    if (settingsDirectory.isEmpty())
        throw FileSystemError(QStringLiteral("The system has no folder for local application data."));
    if (!QDir().mkpath(settingsDirectory))
        throw FileSystemError(QStringLiteral("The folder \"") + settingsDirectory + QStringLiteral("\" cannot be created."));
    // Written beside and then renamed over the old file, so a failed write keeps the folder saved before.
    const QString path = QDir(settingsDirectory).filePath(OfflineGameDirectoryFile);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("The file \"") + path + QStringLiteral("\" cannot be created: ") + file.errorString());
    const QByteArray bytes = folder.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("The file \"") + path + QStringLiteral("\" cannot be written: ") + file.errorString());
}

void MainWindow::CleanupTempUpdateFolder()
{
    try {
        const QString folder = QDir(environment.ProgramDirectory).filePath(QStringLiteral("temp-update"));
        if (!QFileInfo(folder).isDir())
            return;
        RemoveTree(PathFromQString(folder));
        Log(QStringLiteral("已成功清理更新产生的临时文件夹 (temp-update)。"));
    } catch (...) {
        Log(u"清理临时更新文件夹失败 (这不影响运行，可能是文件被占用)：" + FailureMessage(std::current_exception()));
    }
}

}
