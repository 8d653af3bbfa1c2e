/*
 * Shared helpers for the screenshot programs. They wait by suspending coroutines on QTimer, grab
 * widgets to files with one status line each, and step the main window through three sizes. They
 * also build a client environment pointed at a service and find a visible message dialog.
 * RunPictureProgram builds and themes the application, then starts the caller's picture task once
 * the event loop runs. The task adds to a failures counter owned by RunPictureProgram; when the
 * task finishes the application quits, and the exit code reflects that counter.
 */
#include "ScreenshotSupport.h"

#include "app/App.h"
#include "app/Program.h"
#include "app/Theme.h"
#include "views/main/MainWindow.h"
#include "views/widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdio>
#include <memory>

namespace ZEMClient::Screenshots {

using namespace std::chrono_literals;

QCoro::Task<> Pause(std::chrono::milliseconds length)
{
    // The timer lives in the coroutine frame, so it stays alive while the coroutine is suspended;
    // the coroutine resumes on its timeout.
    QTimer timer;
    timer.start(length);
    co_await timer;
}

QCoro::Task<bool> Until(std::function<bool()> condition, std::chrono::milliseconds bound)
{
    // The condition is checked before each wait, so one that already holds costs no pause. With
    // the default 10 s bound there are at most 100 checks and pauses.
    for (auto waited = 0ms; waited < bound; waited += 100ms) {
        if (condition())
            co_return true;
        co_await Pause(100ms);
    }
    // One last check after the bound, so a condition that became true during the final pause still
    // counts as met.
    co_return condition();
}

bool SavePicture(const QPixmap& picture, const QString& path)
{
    const bool saved = picture.save(path);
    // The line goes to stdout on success and on failure alike, so the output lists every path that
    // was tried.
    std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(path));
    return saved;
}

bool Save(QWidget* widget, const QString& path)
{
    // A null widget gives an empty pixmap that still goes through SavePicture, so its path is
    // printed with the failure.
    return SavePicture(widget ? widget->grab() : QPixmap(), path);
}

QCoro::Task<int> SaveSizes(Views::MainWindow& window, QString stem)
{
    int failures = 0;
    const QSize start = window.size();
    // Each failed save adds 1, so the result runs from 0 to 3.
    failures += !Save(&window, stem + u"-start.png");
    window.resize(900, 600);
    co_await Pause();
    failures += !Save(&window, stem + u"-900x600.png");
    // Xvfb has no window manager to maximise with; the screen's size stands in.
    window.resize(window.screen()->availableGeometry().size());
    co_await Pause();
    failures += !Save(&window, stem + u"-full.png");
    // Restoring the start size and pausing leaves the window as the caller had it for any later
    // pictures.
    window.resize(start);
    co_await Pause();
    co_return failures;
}

Views::MainWindowEnvironment ServiceEnvironment(
    const std::string& serviceUrl, const QByteArray& key, const QString& programDirectory, const QString& settingsDirectory)
{
    // The raw key is turned into base64 text here, and the time limits are left at their defaults.
    return {
        .CurrentClientVersion = QStringLiteral("1.0.7"),
        .DefaultServerUrl = QString::fromStdString(serviceUrl),
        .UserAgent = Views::MainWindowEnvironment::DefaultUserAgent,
        .ClientAesKeyBase64 = QString::fromLatin1(key.toBase64()),
        .ProgramDirectory = programDirectory,
        .LocalSettingsDirectory = settingsDirectory,
        .ClientTimeLimits = {},
    };
}

Views::MessageDialog* VisibleDialog()
{
    // Top-level widgets are searched in the order Qt returns them, and the first visible
    // MessageDialog wins.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<Views::MessageDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

int RunPictureProgram(int argc, char* argv[], const PictureTask& takePictures)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [light|dark]\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // Any second argument other than "dark", or none, gives the light scheme.
    const bool dark = argc > 2 && QByteArray(argv[2]) == "dark";

    const std::unique_ptr<App> app = Program::BuildApp();
    Theme::Apply(*app, dark ? Theme::ColorScheme::Dark : Theme::ColorScheme::Light);
    QDir().mkpath(folder);
    int failures = 0;
    // The zero-delay shot starts the task only once App::exec runs the loop. The lambda captures
    // failures by reference, which is valid because exec returns only after the task's completion
    // has quit the loop.
    QTimer::singleShot(0, app.get(), [&] { QCoro::connect(takePictures(folder, failures), app.get(), [] { QApplication::quit(); }); });
    App::exec();
    // A single unsaved picture makes the exit code 1.
    return failures == 0 ? 0 : 1;
}

}
