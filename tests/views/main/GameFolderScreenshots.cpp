/*
 * Drives the real main window through a scripted session in a temporary installation and saves a
 * picture at each step. It first writes everything the window and loader read: a saved offline
 * folder, two enabled mods and one disabled mod, the loader executable under pml, an owner-only
 * runtime folder for the pipe, the loader's script and the pipe server's base directory. Only then
 * is the window built. It then shows the folder-switch dialog, launches the loader and waits for
 * its report in the log, and opens the mod manager. Last it enlarges the window to the screen. A
 * step that goes wrong adds to failures and the session goes on.
 */
#include "GameFolderScreenshots.h"
#include "ScreenshotSupport.h"

#include "modloader/PipeServer.h"
#include "views/main/MainWindow.h"
#include "views/mods/ManageModsWindow.h"
#include "views/widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace ZEMClient;
using namespace ZEMClient::Screenshots;
using namespace std::chrono_literals;

namespace {

// Creates the parent folders first, so a nested path can be written in one call.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Returns the first visible top-level mod manager, or null while none is shown; used as the poll
// for Until.
Views::ManageModsWindow* OpenManager()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* manager = qobject_cast<Views::ManageModsWindow*>(widget); manager && manager->isVisible())
            return manager;
    return nullptr;
}

}

QCoro::Task<> TakeGameFolderPictures(QString folder, int& failures)
{
    // The temporary root lives for the whole coroutine, so the installation stays on disk across
    // every co_await.
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("程序 folder"));
    // The long name is meant to show how the window elides the folder in its layout.
    const QString offline = root.filePath(QStringLiteral("离线版游戏 pale wire 目录，一个很长的名字用来看省略号"));
    QDir().mkpath(offline);
    QDir().mkpath(root.filePath(QStringLiteral("run")));
    QFile::setPermissions(root.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Written before the window is built; the stored path ends in a backslash.
    WriteFile(root.filePath(QStringLiteral("settings/offline-game-directory.txt")), (offline + u'\\').toUtf8());
    const QString mods = program + QStringLiteral("/pml/mods");
    // Two enabled mods and one disabled one, each folder given a codepatches.json holding an empty
    // object.
    for (const QString& mod : QStringList { mods + QStringLiteral("/更快的传送带"), mods + QStringLiteral("/Bigger Storage"),
             program + QStringLiteral("/pml/mods_disabled/一个名字非常非常长的模组，用来看省略号和按钮是否仍然完整 Extra Long Mod Name") })
        WriteFile(mod + QStringLiteral("/codepatches.json"), "{}");
    std::error_code error;
    // Uses the error_code overload, so a failed copy is counted rather than thrown.
    std::filesystem::copy_file(ZEM_STANDIN_LOADER,
        std::filesystem::path(QString(program + QStringLiteral("/pml/palewireModLoader.exe")).toStdU16String()),
        std::filesystem::copy_options::overwrite_existing, error);
    failures += bool(error);

    // The loader's pipe in a runtime folder of its own; the loader reports two
    // lines and then reads what it is sent until the client ends.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
    qputenv("ZEM_LOADER_SCRIPT", "connect\nwrite 正在应用补丁：更快的传送带\\r\\n\nwrite PATCH_COMPLETE\\r\\n\nreadall\n");
    // Only the base directory is changed; the other pipe server options stay as they were.
    PMLCommunicate::PipeServer::Options().BaseDirectory = program;

    Views::MainWindowEnvironment environment = Views::MainWindowEnvironment::FromSystem();
    environment.ClientAesKeyBase64.clear();
    environment.ProgramDirectory = program;
    environment.LocalSettingsDirectory = root.filePath(QStringLiteral("settings"));
    Views::MainWindow window(environment);
    window.resize(900, 600);
    window.show();
    co_await Pause();

    window.findChild<QPushButton*>(QStringLiteral("SwitchGameVersion"))->click();
    co_await Pause();
    // No visible dialog after the click counts as one failure.
    if (Views::MessageDialog* switched = VisibleDialog()) {
        failures += !Save(switched, folder + u"/game-folder-switched.png");
        switched->close();
    } else {
        ++failures;
    }
    co_await Pause();

    window.findChild<QPushButton*>(QStringLiteral("LaunchPMLAndInstallMods"))->click();
    const auto* log = window.findChild<QTextDocument*>(QStringLiteral("LogText"));
    // Matches only the tail of a log line, so the text before the closing bracket does not matter;
    // gives up after 20 seconds.
    const bool reported = co_await Until([log] { return log->toPlainText().contains(QStringLiteral("] [Client] Patch complete")); }, 20s);
    std::printf("%s the loader's report in the run log\n", reported ? "saw" : "FAILED: did not see");
    failures += !reported;
    co_await Pause();
    failures += !Save(&window, folder + u"/mod-loader-reported.png");

    window.findChild<QPushButton*>(QStringLiteral("ManageModsButton"))->click();
    Views::ManageModsWindow* manager = nullptr;
    // The predicate stores the manager it finds, so manager is set whenever opened is true.
    const bool opened = co_await Until([&manager] { return (manager = OpenManager()) != nullptr; }, 5s);
    failures += !opened;
    if (opened) {
        co_await Pause();
        failures += !Save(manager, folder + u"/mod-manager-from-main.png");
        // The screen where the main window is: the manager over the window that opened it.
        const QRect area = window.frameGeometry();
        const QString path = folder + u"/mod-manager-from-main-screen.png";
        // Grabs the screen region under the main window's frame, so the picture holds the manager
        // and the window behind it.
        failures += !SavePicture(window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), path);
        manager->close();
    }
    co_await Pause();

    window.resize(window.screen()->availableSize());
    co_await Pause();
    failures += !Save(&window, folder + u"/mod-loader-reported-full.png");
    co_await Pause();
    // Closes the window before the temporary root is removed at the end of the coroutine.
    window.close();
}
