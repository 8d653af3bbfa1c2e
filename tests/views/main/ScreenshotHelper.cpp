// Opens the main window and one info and one question dialog under the
// program's theme, and saves a picture of each into the folder it is given:
//   zem_screenshot_helper <folder> [light|dark]
// Besides the window as it starts, it saves one with sample rows (the longest
// name selected), log lines and a long state text, at the start size and at
// the smallest size and on the whole screen, and an error dialog whose text is one 400-character word.
// It also saves the window after a failed start-up as a new user meets it: with
// no settings file, with a malformed one, and against a port that refuses, and
// after a start that cleared what an interrupted mod install left.
#include "GameFolderScreenshots.h"
#include "RawLoopbackServer.h"
#include "ScreenshotSupport.h"
#include "service/DeploymentSettings.h"
#include "views/main/FileListModel.h"
#include "views/main/MainWindow.h"
#include "views/mods/ManageModsWindow.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/MessageDialog.h"
#include "views/widgets/ProgressBar.h"
#include "views/widgets/WrappingText.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>

#include <functional>

using namespace ZEMClient;
using namespace ZEMClient::Screenshots;

namespace {

void FillWithSamples(Views::MainWindow& window)
{
    auto* model = qobject_cast<Views::FileListModel*>(window.findChild<QListView*>(QStringLiteral("FilesList"))->model());
    model->Add({ QStringLiteral("返回上一级"), QString(), true, true, std::nullopt, {} });
    model->Add({ QStringLiteral("模组"), QStringLiteral("模组"), true, false, std::nullopt, {} });
    model->Add({ QStringLiteral("模组加载器"), QStringLiteral("模组加载器"), true, false, std::nullopt, {} });
    model->Add({ QStringLiteral("更快的传送带.zip"), QStringLiteral("模组/更快的传送带.zip"), false, false, 1536000, {} });
    model->Add({ QStringLiteral("palewireModLoader-2.3.1.zip"), QStringLiteral("模组加载器/palewireModLoader-2.3.1.zip"), false, false,
        48'234'496, {} });
    model->Add({ QStringLiteral("一个名字非常非常长的模组文件，用来看省略号是否正常显示.zip"),
        QStringLiteral("模组/合集/二〇二四年冬季更新/一个名字非常非常长的模组文件，用来看省略号是否正常显示.zip"), false, false, 734, {} });
    window.findChild<Views::WrappingText*>(QStringLiteral("MainContentText"))
        ->setText(QStringLiteral(
            "【维护公告】\n本周六 02:00–04:00 服务器维护，期间无法下载文件。\n\n新版模组加载器已上线，请在“模组加载器”文件夹中下载。"));
    window.Log(QStringLiteral("文件列表已获取，目录：/，项目数：2"));
    window.Log(QStringLiteral("错误：HttpRequestError: 连接被拒绝\n ---> 第二行原因"));
    // The longest name selected: the toolbar's download caption must give way without cutting any other button.
    window.findChild<QListView*>(QStringLiteral("FilesList"))->setCurrentIndex(model->index(5));
    window.findChild<Views::ProgressBar*>(QStringLiteral("DownloadProgress"))->setValue(42);
    window.SetServiceStateError(QStringLiteral(
        "无法连接 ZEM 服务：Connection refused (http://127.0.0.1:8266/check)，请检查网络或稍后再试。这一行很长，用来检查省略号。"));
}

// An installation of its own in a temporary folder and no client key: the
// windows' service check ends before any request, and nothing of the user's is read.
Views::MainWindowEnvironment PictureEnvironment(const QTemporaryDir& root)
{
    return {
        .CurrentClientVersion = QStringLiteral("1.0.7"),
        .DefaultServerUrl = QStringLiteral("http://127.0.0.1:9"),
        .UserAgent = Views::MainWindowEnvironment::DefaultUserAgent,
        .ClientAesKeyBase64 = QString(),
        .ProgramDirectory = root.filePath(QStringLiteral("program")),
        .LocalSettingsDirectory = root.filePath(QStringLiteral("settings")),
        .ClientTimeLimits = {},
    };
}

// The window of the program in that folder once its start-up has come as far
// as `ready` asks, at 900 x 600 and on the whole screen.
QCoro::Task<> TakeStartupPicture(
    QString stem, QString program, QString settings, std::function<bool(Views::MainWindow&)> ready, int& failures)
{
    Views::MainWindow window(Views::MainWindowEnvironment::FromInstallation(program, settings));
    // Laid out at the small size from the start, so that the run log ends at its last line there.
    window.resize(900, 600);
    window.show();
    if (!co_await Until([&] { return ready(window); })) {
        ++failures;
        co_return;
    }
    co_await Pause();
    failures += !Save(&window, stem + u"-900x600.png");
    window.resize(window.screen()->availableGeometry().size());
    co_await Pause();
    failures += !Save(&window, stem + u"-full.png");
    window.close();
}

// The window of a program installed under a folder with a blank and CJK
// characters, with this settings file or none, once its start-up check failed.
QCoro::Task<> TakeStartupFailurePicture(QString stem, std::optional<QByteArray> settings, int& failures)
{
    const QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("Program Files/ZEM 客户端"));
    QDir().mkpath(program);
    if (settings) {
        QFile file(DeploymentSettings::FilePath(program));
        failures += !file.open(QIODevice::WriteOnly) || file.write(*settings) != settings->size();
    }
    co_await TakeStartupPicture(
        stem, program, root.filePath(QStringLiteral("settings")),
        [](Views::MainWindow& window) {
            auto* state = window.findChild<Views::ElidedLabel*>(QStringLiteral("ServiceStatusText"));
            return state && state->text() == QStringLiteral("ZEM 服务连接失败");
        },
        failures);
}

// The window of a program whose last mod install was ended half way: the start
// clears what the install left in mods and says so in the run log.
QCoro::Task<> TakeInterruptedInstallPicture(QString stem, int& failures)
{
    const QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("Program Files/ZEM 客户端"));
    const QString half
        = program + u"/pml/mods/.temp_0123456789abcdef0123456789abcdef/unpacked/一个名字非常非常长的模组，用来看日志是否正常换行";
    QDir().mkpath(half);
    QDir().mkpath(program + u"/pml/mods/更快的传送带");
    for (const QString& file :
        QStringList { half + u"/codepatches.json", half + u"/说明.txt", program + u"/pml/mods/更快的传送带/codepatches.json" }) {
        QFile marker(file);
        failures += !marker.open(QIODevice::WriteOnly);
    }
    co_await TakeStartupPicture(
        stem, program, root.filePath(QStringLiteral("settings")),
        [](Views::MainWindow& window) {
            auto* log = window.findChild<QTextDocument*>(QStringLiteral("LogText"));
            return log && log->toPlainText().contains(QStringLiteral("已清理上次中断的安装"));
        },
        failures);
}

QCoro::Task<> TakeStartupFailurePictures(QString folder, int& failures)
{
    co_await TakeStartupFailurePicture(folder + u"/startup-no-settings", std::nullopt, failures);
    const QByteArray key = QByteArray(32, 'k').toBase64();
    co_await TakeStartupFailurePicture(
        folder + u"/startup-malformed-settings", R"({"serverUrl": "http://127.0.0.1:8266", "clientKeyBase64": ")" + key, failures);
    const ZemTest::ClosedLoopbackPort closed;
    co_await TakeStartupFailurePicture(folder + u"/startup-refused",
        R"({"serverUrl": ")" + QByteArray::fromStdString(closed.BaseUrl()) + R"(", "clientKeyBase64": ")" + key + R"("})", failures);
    co_await TakeInterruptedInstallPicture(folder + u"/startup-interrupted-install", failures);
}

// The mod manager over a main window of 900 x 600, with enabled and disabled
// mods and a long name, at its own size and at the screen's full size.
QCoro::Task<> TakeModManagerPictures(QString folder, int& failures)
{
    QTemporaryDir program;
    const QString mods = program.filePath(QStringLiteral("pml/mods"));
    const QString disabled = program.filePath(QStringLiteral("pml/mods_disabled"));
    const auto addMod = [&failures](const QString& parent, const QString& name) {
        QDir().mkpath(parent + u'/' + name);
        QFile marker(parent + u'/' + name + u"/codepatches.json");
        failures += !marker.open(QIODevice::WriteOnly);
    };
    addMod(mods, QStringLiteral("更快的传送带"));
    addMod(mods, QStringLiteral("Bigger Storage"));
    addMod(mods, QStringLiteral("一个名字非常非常长的模组，用来看省略号和按钮是否仍然完整 Extra Long Mod Name"));
    addMod(disabled, QStringLiteral("自动收割 v2"));
    addMod(disabled, QStringLiteral("Old Lighting Mod"));

    Views::MainWindow owner(PictureEnvironment(program));
    owner.resize(900, 600);
    owner.show();
    co_await Pause();
    Views::ManageModsWindow window(mods, &owner);
    auto shown = window.ShowAsync();
    co_await Pause();
    failures += !Save(&window, folder + u"/mod-manager.png");

    auto refusal = window.ShowInfoAsync(
        QStringLiteral("错误"), QStringLiteral("palewire 正在运行，此时有保护，不能安装/禁用/启用/删除模组。"), 150, 400);
    co_await Pause();
    auto* dialog = window.findChild<Views::MessageDialog*>();
    failures += !dialog || !Save(dialog, folder + u"/mod-manager-refusal.png");
    if (dialog)
        dialog->close();
    co_await refusal;

    window.resize(window.screen()->availableSize());
    co_await Pause();
    failures += !Save(&window, folder + u"/mod-manager-full.png");
    window.close();
    co_await shown;
    owner.close();
}

QCoro::Task<> TakePictures(QString folder, int& failures)
{
    const QTemporaryDir root;
    Views::MainWindow window(PictureEnvironment(root));
    window.show();
    co_await Pause();
    failures += !Save(&window, folder + u"/main-window.png");

    // Filled once shown: opening the window runs its service check, which sets the state line, the pane and the list.
    Views::MainWindow sample(PictureEnvironment(root));
    sample.show();
    co_await Pause();
    FillWithSamples(sample);
    co_await Pause();
    failures += !Save(&sample, folder + u"/main-window-sample.png");
    sample.resize(sample.minimumSize());
    co_await Pause();
    failures += !Save(&sample, folder + u"/main-window-minimum.png");
    // Xvfb runs no window manager to maximize it: the window takes the whole screen itself.
    sample.setGeometry(sample.screen()->availableGeometry());
    co_await Pause();
    failures += !Save(&sample, folder + u"/main-window-full-screen.png");
    sample.close();

    auto info = window.ShowInfoAsync(QStringLiteral("错误"),
        QStringLiteral("AES Key 尚未配置。请在 MainWindow 顶部的 ClientAesKeyBase64 中填入服务端 AesKeyBase64。"), 300, 460);
    co_await Pause();
    auto* dialog = window.findChild<Views::MessageDialog*>();
    failures += !dialog || !Save(dialog, folder + u"/info-dialog.png");
    if (dialog)
        dialog->close();
    co_await info;
    co_await Pause();

    // A word with nowhere to break, as a long query string or a compact JSON body is.
    auto unbroken = window.ShowInfoAsync(
        QStringLiteral("错误"), u"请求失败：" + QString(400, u'x').replace(37, 1, QStringLiteral("%E6%A8%A1")) + u"\n下一行。", 300, 460);
    co_await Pause();
    dialog = window.findChild<Views::MessageDialog*>();
    failures += !dialog || !Save(dialog, folder + u"/error-dialog-unbroken-word.png");
    if (dialog)
        dialog->close();
    co_await unbroken;
    co_await Pause();

    auto question = window.ConfirmAsync(QStringLiteral("发现新版本"),
        QStringLiteral("发现新版本 1.0.8。\n更新文件：ZEMClient-1.0.8.zip\n\n是否现在下载并安装更新？安装时客户端会自动关闭。"), 300, 460);
    co_await Pause();
    dialog = window.findChild<Views::MessageDialog*>();
    failures += !dialog || !Save(dialog, folder + u"/question-dialog.png");
    if (dialog)
        dialog->close();
    co_await question;
    window.close();
    co_await TakeModManagerPictures(folder, failures);
}

// The loader's lines go to the first main window there is, so its pictures
// come once the other main windows are gone.
QCoro::Task<> TakeAllPictures(QString folder, int& failures)
{
    co_await TakePictures(folder, failures);
    co_await TakeStartupFailurePictures(folder, failures);
    co_await TakeGameFolderPictures(folder, failures);
}

}

int main(int argc, char* argv[])
{
    return Screenshots::RunPictureProgram(argc, argv, TakeAllPictures);
}
