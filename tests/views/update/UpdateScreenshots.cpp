// Runs the update flow against the test service under the program's theme and
// saves pictures of its dialogs and of the window behind them:
//   zem_update_screenshots <folder> [light|dark]
// The offered package has a long Chinese name, so the texts wrap as they do
// for real packages. No updater is installed, so the flow ends in its error
// dialog instead of ending the program.
#include "ScreenshotSupport.h"
#include "ZemTestService.h"
#include "views/main/MainWindow.h"
#include "views/widgets/MessageDialog.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>

#include <chrono>

using namespace ZEMClient;
using namespace ZEMClient::Screenshots;
using namespace std::chrono_literals;

namespace {

const QString PackagePath = QStringLiteral("客户端更新/正式版/ZEMClient-2.0.0-冬季大型更新（包含全部模组加载器修复与新的下载界面）.zip");

// The visible message dialog, waited for at most five seconds.
QCoro::Task<Views::MessageDialog*> NextDialog()
{
    Views::MessageDialog* dialog = nullptr;
    co_await Until([&dialog] { return (dialog = VisibleDialog()) != nullptr; }, 5s);
    co_return dialog;
}

void Press(Views::MessageDialog* dialog, const QString& caption)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == caption)
            button->click();
}

QCoro::Task<> TakePictures(QString folder, int& failures)
{
    QTemporaryDir root;
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    const QString served = root.filePath(QStringLiteral("served"));
    QDir().mkpath(QFileInfo(QDir(served).filePath(PackagePath)).absolutePath());
    QFile package(QDir(served).filePath(PackagePath));
    if (package.open(QIODevice::WriteOnly))
        package.write(QByteArray(4 << 20, 'P'));
    package.close();

    ZemTest::ZemTestService service(served.toStdString(), key.toBase64().toStdString());
    service.SetUpdate("2.0.0", PackagePath.toStdString(), false);
    service.SetNotification("【公告】客户端 2.0.0 已发布，请点击“检查更新”。");
    service.Start();

    const QString program = root.filePath(QStringLiteral("游戏 客户端/一个很长的安装目录名称用来看换行是否正常"));
    QDir().mkpath(program);
    Views::MainWindow window(ServiceEnvironment(service.BaseUrl(), key, program, root.filePath(QStringLiteral("settings"))));
    window.resize(900, 600);
    window.show();
    co_await Pause(1500ms);

    window.findChild<QPushButton*>(QStringLiteral("UpdateButton"))->click();
    Views::MessageDialog* question = co_await NextDialog();
    co_await Pause();
    failures += !Save(question, folder + u"/update-question.png");
    if (question)
        Press(question, QStringLiteral("是"));

    Views::MessageDialog* install = co_await NextDialog();
    co_await Pause();
    failures += !Save(install, folder + u"/update-install.png");
    failures += !Save(&window, folder + u"/update-window-900x600.png");
    // Xvfb runs no window manager to maximise it: the screen's whole size instead.
    window.resize(window.screen()->availableGeometry().size());
    co_await Pause(600ms);
    failures += !Save(&window, folder + u"/update-window-full.png");
    if (install)
        Press(install, QStringLiteral("确定"));

    Views::MessageDialog* error = co_await NextDialog();
    co_await Pause();
    failures += !Save(error, folder + u"/update-no-updater.png");
    if (error)
        Press(error, QStringLiteral("确定"));
    co_await Pause();
    window.close();
    service.Stop();
}

}

int main(int argc, char* argv[])
{
    return Screenshots::RunPictureProgram(argc, argv, TakePictures);
}
