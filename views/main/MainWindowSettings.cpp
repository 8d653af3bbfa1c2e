/*
 * Gathers what the main window needs from its installation and keeps the single user setting the
 * window saves. FromSystem finds the real program folder and the per-user settings folder.
 * FromInstallation checks both folder names, loads the deployment settings and builds the
 * MainWindowEnvironment. LoadOfflineGameDirectory and SaveOfflineGameDirectory read and write one
 * UTF-8 text file in the settings folder; an empty settings folder, which FromInstallation leaves
 * when the name is unusable, makes loading return nothing and saving throw.
 * CleanupTempUpdateFolder removes the temp-update folder left beside the program and only logs the
 * outcome.
 */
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

    // Holds nothing but the folder text, as SaveOfflineGameDirectory writes it, with no line
    // break.
    const QString OfflineGameDirectoryFile = QStringLiteral("offline-game-directory.txt");

    // Keeps the message that the temp-update clean-up has always logged.
    void RemoveTree(const std::filesystem::path& folder)
    {
        // Only filesystem_error is turned into a FileSystemError naming its first path; any other
        // exception passes through unchanged.
        try {
            Platform::RemoveTree(folder);
        } catch (const std::filesystem::filesystem_error& e) {
            throw FileSystemError(QStringLiteral("\"") + DisplayTextFromPath(e.path1()) + QStringLiteral("\" cannot be deleted: ")
                + QString::fromStdString(e.code().message()));
        }
    }

    // The folder as it appears in the problem messages that go to the run log.
    QString Shown(const QString& folder)
    {
        return NativePath(PathFromQString(folder));
    }

}

MainWindowEnvironment MainWindowEnvironment::FromSystem()
{
    return FromInstallation(MainWindow::GetRealApplicationDirectory(), MainWindow::GetLocalSettingsDirectory());
}

// Qt takes file names as UTF-8, so it cannot reach a folder whose name holds
// other bytes (one named in another code page): it would read and write a
// folder of another name instead. Such a settings folder counts as none, and
// the settings file of such a program folder is not looked for.
MainWindowEnvironment MainWindowEnvironment::FromInstallation(const QString& programDirectory, const QString& localSettingsDirectory)
{
    QStringList folderProblems;
    // What is used when the program folder cannot be read: the built-in server URL, an empty
    // client key and no deployment problems.
    DeploymentSettings deployment { DeploymentSettings::DefaultServerUrl, QString(), {} };
    if (HoldsRawBytes(programDirectory)) {
        folderProblems.append(u"本程序所在文件夹“" + Shown(programDirectory) + u"”的名称不是 UTF-8 文字，无法读取其中的设置文件 "
            + DeploymentSettings::FileName
            + u"，下载、更新和安装也无法使用这个文件夹。请把本程序移到名称只含 UTF-8 文字的文件夹后再启动。");
    } else {
        deployment = DeploymentSettings::Load(programDirectory);
    }
    // The check is made on the name alone; the folder need not exist yet.
    const bool settingsUsable = !HoldsRawBytes(localSettingsDirectory);
    if (!settingsUsable)
        folderProblems.append(u"用户设置文件夹“" + Shown(localSettingsDirectory)
            + u"”的名称不是 UTF-8 文字，本程序无法在其中读取或保存设置（离线版游戏目录、更新交接文件），本次运行不会使用它。");
    return {
        .CurrentClientVersion = MainWindow::GetClientVersion(),
        .DefaultServerUrl = deployment.ServerUrl,
        .UserAgent = DefaultUserAgent,
        .ClientAesKeyBase64 = deployment.ClientKeyBase64,
        .ProgramDirectory = programDirectory,
        .LocalSettingsDirectory = settingsUsable ? localSettingsDirectory : QString(),
        .ClientTimeLimits = {},
        .DeploymentSettingsProblems = deployment.Problems,
        .FolderProblems = folderProblems,
    };
}

QString MainWindow::GetClientVersion()
{
    // Uses the version strings built into the program; an empty informational version falls back
    // to the numeric one.
    return GetClientVersion(
        QString::fromUtf8(BuildInfo::InformationalVersion), QVersionNumber::fromString(QLatin1String(BuildInfo::Version)));
}

QString MainWindow::GetClientVersion(
    const std::optional<QString>& informationalVersion, const std::optional<QVersionNumber>& numericVersion)
{
    // For example, "1.4.2+build7" gives "1.4.2". A blank informational version uses the numeric
    // one instead: 2.5 gives "2.5.0", because a missing micro part reads as 0. A missing or null
    // number gives "0.0.0".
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
    // When the platform has no local application data folder, the empty result makes loading find
    // nothing and saving throw.
    return data ? QStringFromPath(*data / "ZEMClient") : QString();
}

QString MainWindow::GetRealApplicationDirectory()
{
    // The folder of the executable is preferred; when its path is unknown or has no parent folder,
    // Qt's application folder is used.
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
    // A missing or unreadable file means no folder was saved; it is not reported as an error.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The whole file is decoded in one call, so hasError afterwards covers every byte read.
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
    // mkpath also succeeds when the folder already exists, so only a real failure to create it
    // throws.
    if (!QDir().mkpath(settingsDirectory))
        throw FileSystemError(QStringLiteral("The folder \"") + settingsDirectory + QStringLiteral("\" cannot be created."));
    // Written beside and then renamed over the old file, so a failed write keeps the folder saved before.
    const QString path = QDir(settingsDirectory).filePath(OfflineGameDirectoryFile);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("The file \"") + path + QStringLiteral("\" cannot be created: ") + file.errorString());
    const QByteArray bytes = folder.toUtf8();
    // On a short write or failed commit the new file is never renamed into place; QSaveFile
    // discards it, and the folder saved before stays readable.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("The file \"") + path + QStringLiteral("\" cannot be written: ") + file.errorString());
}

void MainWindow::CleanupTempUpdateFolder()
{
    try {
        // The folder sits beside the executable; when it is absent nothing is logged.
        const QString folder = QDir(environment.ProgramDirectory).filePath(QStringLiteral("temp-update"));
        if (!QFileInfo(folder).isDir())
            return;
        RemoveTree(PathFromQString(folder));
        Log(QStringLiteral("已成功清理更新产生的临时文件夹 (temp-update)。"));
    } catch (...) {
        // Every failure, of any exception type, ends here, so a locked file never stops the window
        // from starting.
        Log(u"清理临时更新文件夹失败 (这不影响运行，可能是文件被占用)：" + FailureMessage(std::current_exception()));
    }
}

}
