// Runs the main window under the application's main loop, as the program
// does, through one update: it presses "检查更新" once the start-up check is
// done and answers every dialog with "是" or "确定". It returns what the main
// loop returns, and prints the run log to stdout.
//
// Arguments: service address, client key, program folder, settings folder.
// With a package path as a fifth argument it hands that package over at once,
// before any main loop runs, and returns 4 should the client live on.
// With "--loader-then-close" or "--loader-then-update" instead, it first
// presses "启动PML并安装Mod" and waits until the loader has started (the file
// in ZEM_LOADER_RECORD exists); then it closes the window, after writing the
// file "closing" in the program folder, or runs the update as above.

#include "modloader/PipeServer.h"
#include "views/main/MainWindow.h"
#include "views/widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace ZEMClient::Views;
using namespace std::chrono_literals;

namespace {

void AnswerOpenDialogs()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<MessageDialog*>(widget);
        if (!dialog || !dialog->isVisible())
            continue;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("是") || button->text() == QStringLiteral("确定")) {
                button->click();
                return;
            }
    }
}

}

int main(int argc, char* argv[])
{
    if (argc != 5 && argc != 6)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString programDirectory = QString::fromLocal8Bit(argv[3]);

    auto window = std::make_unique<MainWindow>(MainWindowEnvironment {
        .CurrentClientVersion = QStringLiteral("1.0.7"),
        .DefaultServerUrl = QString::fromLocal8Bit(argv[1]),
        .UserAgent = MainWindowEnvironment::DefaultUserAgent,
        .ClientAesKeyBase64 = QString::fromLocal8Bit(argv[2]),
        .ProgramDirectory = programDirectory,
        .LocalSettingsDirectory = QString::fromLocal8Bit(argv[4]),
        .ClientTimeLimits = { .Client = 10s, .JsonCall = 10s, .DownloadCall = 10s },
    });
    const QString mode = argc == 6 ? QString::fromLocal8Bit(argv[5]) : QString();
    const bool loaderFirst = mode == u"--loader-then-close" || mode == u"--loader-then-update";
    if (argc == 6 && !loaderFirst) {
        window->LaunchUpdaterAndExit(mode);
        return 4;
    }
    PMLCommunicate::PipeServer::Options().BaseDirectory = programDirectory;
    window->show();

    bool pressed = false;
    QElapsedTimer sinceLaunch;
    const QString loaderRecord = qEnvironmentVariable("ZEM_LOADER_RECORD");
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        AnswerOpenDialogs();
        auto* update = window->findChild<QPushButton*>(QStringLiteral("UpdateButton"));
        const bool checked = window->findChild<QTextDocument*>(QStringLiteral("LogText"))->toPlainText().contains(QStringLiteral("公告"));
        if (pressed || !checked || !update->isEnabled())
            return;
        if (loaderFirst && !QFileInfo::exists(loaderRecord)) {
            // Pressed again now and then: another program named palewire may
            // have had the press refused.
            if (!sinceLaunch.isValid() || sinceLaunch.elapsed() > 2000) {
                sinceLaunch.start();
                window->findChild<QPushButton*>(QStringLiteral("LaunchPMLAndInstallMods"))->click();
            }
            return;
        }
        pressed = true;
        if (mode == u"--loader-then-close") {
            QFile(QDir(programDirectory).filePath(QStringLiteral("closing"))).open(QIODevice::WriteOnly);
            window->close();
            return;
        }
        update->click();
    });
    driver.start(20);
    QTimer::singleShot(30s, [] { QCoreApplication::exit(3); });

    const int code = QApplication::exec();
    std::fputs(window->findChild<QTextDocument*>(QStringLiteral("LogText"))->toPlainText().toUtf8().constData(), stdout);
    std::fflush(stdout);
    window.reset();

    if (mode == u"--loader-then-close")
        return code;
    // The updater records itself the moment it starts; waiting for it here
    // keeps it this process's child while it reads its parent's id.
    const QString record = QDir(programDirectory).filePath(QStringLiteral("updater-record.txt"));
    for (int i = 0; i < 500 && !QFileInfo::exists(record); ++i)
        std::this_thread::sleep_for(20ms);
    return code;
}
