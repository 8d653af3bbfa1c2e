#pragma once

#include "service/JsonSerializer.h"
#include "service/Records.h"
#include "views/main/FileItemViewModel.h"
#include "views/main/MainWindowEnvironment.h"
#include "views/update/UpdaterHandoff.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVersionNumber>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QTextDocument;

namespace ZEMClient {
class ZemApiClient;
}

namespace ZEMClient::Views {

class ElidedLabel;
class ElidingButton;
class FileBrowser;
class FileListModel;
class MessageDialog;
class ProgressBar;
class RunLog;
class StateRow;
class StatusDot;
class WrappingText;

// The launcher's main window. It composes the panes (file browser, run log,
// state row) and keeps the command handlers; its code is split by concern:
// layout, state and guarded commands, dialogs, reply summaries, and one file
// for each group of commands.
class MainWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // The environment is read by the application, once; the window reads nothing of the system itself.
    explicit MainWindow(MainWindowEnvironment environment, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The build's version: the informational version up to its first "+",
    // else major.minor.build of the numeric version, else "0.0.0".
    static QString GetClientVersion();
    static QString GetClientVersion(
        const std::optional<QString>& informationalVersion, const std::optional<QVersionNumber>& numericVersion);
    // "ZEMClient" in the user's local application data; neither made nor checked.
    // The empty text when the system has no such folder.
    static QString GetLocalSettingsDirectory();
    // The folder of the running executable, else the application's base folder.
    static QString GetRealApplicationDirectory();
    // The saved offline game folder; none when nothing usable is saved. Never fails.
    static std::optional<QString> LoadOfflineGameDirectory(const QString& settingsDirectory);
    // Makes the settings folder and replaces the saved folder; failures go to the caller.
    static void SaveOfflineGameDirectory(const QString& settingsDirectory, const QString& folder);

    void UpdateServerBoxVisibility();
    QString GetSelectedServer() const;
    // A client for one command, owned by the caller. Fails when the server or
    // the key is not configured.
    std::unique_ptr<ZemApiClient> CreateClient() const;
    // Runs one service command with a fresh client: busy while it runs; any
    // failure is logged and shown, and the busy state ends after its dialog.
    QCoro::Task<> RunSafeAsync(std::function<QCoro::Task<>(ZemApiClient&)> action);
    // Builds a client for one command, awaits the action with it and disposes
    // it, failed or not, before any failure goes on.
    QCoro::Task<> WithFreshClientAsync(std::function<QCoro::Task<>(ZemApiClient&)> action);
    // Removes what an earlier update left in "temp-update"; logs, never fails.
    void CleanupTempUpdateFolder();
    // Undoes what an interrupted install had moved and removes what it left,
    // the slow part on the thread pool; says so in one run-log line when it
    // found anything. Never fails.
    void CleanupInterruptedInstalls();

    QCoro::Task<> CheckServiceOnStartupAsync();

    static QString NormalizeRelativePath(const std::optional<QString>& path);
    static QString GetParentRelativePath(const std::optional<QString>& path);
    static bool IsHiddenListItem(const std::optional<QString>& name);
    QCoro::Task<> RefreshFileListWithClientAsync(ZemApiClient& client, QString relativePath);
    QCoro::Task<> OpenOrDownloadItemAsync(ZemApiClient& client, FileItemViewModel item);
    void UpdateDownloadButtonText();

    // Busy state: greys out the service commands while one runs. Not counted;
    // the last call decides.
    void SetBusy(bool busy);

    void SetServiceStateChecking();
    void SetServiceStateOk();
    void SetServiceStateError(const QString& text);

    // Appends "[HH:mm:ss] message" and a line end to the run log and scrolls to it.
    void Log(const QString& message);

    static MessageDialog* CreateMessageDialog(const QString& title, const QString& message, bool confirmation, int height, int width);
    QCoro::Task<> ShowInfoAsync(const QString& title, const QString& message, int height, int width);
    // Yes only when the user pressed "是".
    QCoro::Task<bool> ConfirmAsync(const QString& title, const QString& message, int height, int width);

    static QString FormatLogSummary(const CheckResponse& reply);
    static QString FormatLogSummary(const UpdateCheckResponse& reply);
    static QString FormatLogSummary(const NotificationResponse& reply);
    static QString FormatLogSummary(const ListFilesResponse& reply);
    template <WireRecord T> static QString FormatLogSummary(const T&) { return QStringLiteral("请求完成"); }
    template <WireRecord T> static QString FormatLogSummary(const std::optional<T>& reply)
    {
        return reply ? FormatLogSummary(*reply) : QStringLiteral("无响应");
    }

    template <WireRecord T> static QString PrettyJson(const T& reply)
    {
        return QString::fromLatin1(JsonSerializer::Serialize(reply, JsonWriter::Layout::Indented));
    }

    // The update: check, confirm or be told, download the package, hand over
    // to the updater and exit.
    using UpdaterHandoff = Views::UpdaterHandoff;
    QCoro::Task<> UpdateFlowAsync(ZemApiClient& client);
    // Checks the package and the updater first and writes nothing until they
    // pass; then writes the handoff file, starts the updater and ends the client.
    void LaunchUpdaterAndExit(const QString& packagePath);
    // The same with the running executable's path as the system gives it; none when unknown.
    void LaunchUpdaterAndExit(const QString& packagePath, const std::optional<QString>& processPath);
    // 64 lower-case hexadecimal characters.
    static QString ComputeSha256Hex(const QString& path);
    // Creates or empties the file, private to the user, and leaves it whole and closed.
    static void WriteUpdaterHandoff(const QString& path, const UpdaterHandoff& handoff);

    // The last stop of every entry point from Qt (slot, posted call, detached
    // coroutine): whatever it throws is reported to the run log and stderr
    // and goes no further, so no failure reaches Qt or ends the program.
    void Guard(const std::function<void()>& handler) noexcept;
    // Starts a coroutine that nobody awaits, under the same guard.
    void GuardAsync(std::function<QCoro::Task<>()> handler) noexcept;
    void ReportUncaught(const std::exception_ptr& failure) noexcept;

    // Downloads and archive installation (MainWindowDownloads.cpp).
    // One download into the folder, shown on the progress bar and the state
    // line; gives the saved file's full path. Failures go to the caller.
    QCoro::Task<QString> DownloadWithProgressAsync(ZemApiClient& client, QString relativePath, QString targetDirectory);
    // Shows a file selected in the file manager; for a folder, opens the folder
    // that holds it. Never fails: a failure is logged.
    void OpenFileLocation(const QString& path);

    // The game folder and the mod loader (MainWindowGameFolder.cpp).
    // The game folder of the copy in use: Steam's, looked up afresh with a new
    // PathResolver on every call (its failures go to the caller), or the saved
    // offline folder as stored, the empty text when none is saved.
    QString GetCurrentGameDirectory();
    // The folder chosen in the system's folder picker over this window, as the
    // picker gives it; none when nothing usable was chosen.
    QCoro::Task<std::optional<QString>> PickOfflineGameDirectoryAsync();
    const std::optional<QString>& OfflineGameDirectory() const { return offlineGameDirectory; }

private:
    QCoro::Task<> DownloadFileItemAsync(ZemApiClient& client, FileItemViewModel item);
    // Each gives whether it installed the archive; a failure is logged.
    QCoro::Task<bool> InstallModLoaderAsync(QString archive);
    QCoro::Task<bool> InstallModAsync(QString archive, QString modsDirectory);
    // Removes what a failed install unpacked; a failure to do so is logged.
    void RemoveTemporaryFolder(const QString& folder);
    QCoro::Task<> CompletePlainDownloadAsync(QString savedPath);
    void DownloadProgress_Report(const DownloadProgressInfo& progress);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitializeComponent();
    void WireEvents();

    QCoro::Task<> MainWindow_Opened();
    void TargetBox_SelectionChanged();
    QCoro::Task<> UpdateButton_Click();
    QCoro::Task<> NotificationButton_Click();
    QCoro::Task<> RefreshListButton_Click();
    QCoro::Task<> DownloadSelectedButton_Click();
    QCoro::Task<> OpenGameInstallDirectoryButton_Click();
    QCoro::Task<> SwitchToOfflineGame_Click();
    QCoro::Task<> ReselectOfflineGame_Click();
    QCoro::Task<> LaunchPMLAndInstallMods_Click();
    QCoro::Task<> ManageModsButton_Click();
    void FilesList_SelectionChanged();
    enum class ModLoaderConnection { Connected, NotConnected, AlreadyHeld };
    QCoro::Task<> ModLoaderInit_Completed(ModLoaderConnection connection);
    QCoro::Task<> FilesList_DoubleTapped();

    void SetServiceState(QColor colour, const QString& text);
    QCoro::Task<> CheckWithClientAsync(ZemApiClient& client);
    // The row selected in FilesList, copied; none without a selection.
    std::optional<FileItemViewModel> SelectedItem() const;

    // Read once before the window is built; never changes.
    const MainWindowEnvironment environment;

    // The clients of the commands still running. A window that goes away
    // aborts their requests; each command then resumes, finds the window gone
    // and stops.
    QList<ZemApiClient*> runningClients;

    FileListModel* fileItems = nullptr;
    QString currentPath;
    std::optional<QString> offlineGameDirectory;
    bool useOfflineGame = false;
    // From a press of the mod-loader command until its connection result has
    // come back to this thread and the message has been read; a second Init
    // meanwhile would take the first one's pipe.
    bool modLoaderConnecting = false;
    bool startupChecked = false;

    FileBrowser* fileBrowser = nullptr;
    RunLog* runLog = nullptr;
    StateRow* stateRow = nullptr;

    QWidget* MainRoot = nullptr;
    QComboBox* TargetBox = nullptr;
    QLabel* ServerLabel = nullptr;
    QLineEdit* ServerBox = nullptr;
    QPushButton* UpdateButton = nullptr;
    QPushButton* NotificationButton = nullptr;
    QPushButton* RefreshListButton = nullptr;
    ElidingButton* DownloadSelectedButton = nullptr;
    QPushButton* OpenGameInstallDirectoryButton = nullptr;
    QPushButton* SwitchGameVersion = nullptr;
    QPushButton* ReselectOfflineGame = nullptr;
    ElidedLabel* CurrentDirectoryText = nullptr;
    QPushButton* LaunchPMLAndInstallMods = nullptr;
    QPushButton* ManageModsButton = nullptr;
    QListView* FilesList = nullptr;
    WrappingText* MainContentText = nullptr;
    QPlainTextEdit* LogScrollViewer = nullptr;
    QTextDocument* LogText = nullptr;
    StatusDot* ServiceStatusDot = nullptr;
    ElidedLabel* ServiceStatusText = nullptr;
    ProgressBar* DownloadProgress = nullptr;
};

}
