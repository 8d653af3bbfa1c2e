// Saves pictures of a download in progress and of the dialog that ends a mod
// installation, with the real window against the test service on loopback, at
// the window's start size, at 900 x 600 and at the screen's size:
//   zem_download_screenshots <folder> [light|dark]
// Run it under Xvfb (QT_QPA_PLATFORM=xcb).
#include "ScreenshotSupport.h"
#include "ZemTestService.h"
#include "ZipBuilder.h"
#include "views/main/FileItemViewModel.h"
#include "views/main/MainWindow.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/MessageDialog.h"

#include <QDir>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>

using namespace ZEMClient;
using namespace ZEMClient::Screenshots;
using namespace std::chrono_literals;

namespace {

// A long file name, so the install pictures show how the window's labels shorten text that does
// not fit.
const QString ModName = QStringLiteral("一个名字非常非常长的模组文件，用来看省略号是否正常显示 v2.3.1（冬季更新）.zip");

// Each failed wait or save adds one to failures instead of stopping, so the later pictures are
// still attempted.
QCoro::Task<> TakePictures(QString folder, int& failures)
{
    QTemporaryDir root;
    QByteArray key(32, '\0');
    // The same random 32-byte key goes to the service as base64 and to the window, so the two can
    // talk.
    QRandomGenerator::system()->generate(key.begin(), key.end());
    const QString served = root.filePath(QStringLiteral("served"));
    const QString program = root.filePath(QStringLiteral("program"));
    QDir().mkpath(served + QStringLiteral("/模组"));
    QDir().mkpath(program + QStringLiteral("/pml/mods"));
    // Under served/模组 a ZIP with codepatches.json becomes the mod row, and a second ZIP becomes
    // the slow download.
    ZipBuilder().File(QStringLiteral("codepatches.json"), "{}").WriteTo(served + u"/模组/" + ModName);
    ZipBuilder().File(QStringLiteral("data.bin"), "x").WriteTo(served + QStringLiteral("/模组/大型 资源包 第二部分.zip"));
    ZemTest::ZemTestService service(served.toStdString(), key.toBase64().toStdString());
    service.Start();

    Views::MainWindow window(ServiceEnvironment(service.BaseUrl(), key, program, root.filePath(QStringLiteral("settings"))));
    window.show();
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("RefreshListButton"));
    // The enabled refresh button means the window is ready; only then is the 模组 listing fetched.
    failures += !co_await Until([&] { return refresh->isEnabled(); });
    co_await window.RunSafeAsync(
        [&](ZemApiClient& client) { return window.RefreshFileListWithClientAsync(client, QStringLiteral("模组")); });

    // A download the service sends slowly: the pictures catch it half way.
    ZemTest::ScriptedReply slow;
    slow.ContentType = "application/octet-stream";
    // 48'234'496 / 8 is 6'029'312 bytes; divided by 40 that gives 150'732-byte chunks, so 40 full
    // chunks plus 32 bytes, about 6 s at 150 ms each.
    slow.Body = std::string(48'234'496 / 8, 'd');
    slow.Headers = { { "Content-Disposition", "attachment; filename=\"pack.zip\"" } };
    slow.ChunkSize = slow.Body.size() / 40;
    slow.ChunkDelay = 150ms;
    service.Script(std::move(slow));
    auto* state = window.findChild<Views::ElidedLabel*>(QStringLiteral("ServiceStatusText"));
    auto download = window.RunSafeAsync([&](ZemApiClient& client) -> QCoro::Task<> {
        co_await window.DownloadWithProgressAsync(
            client, QStringLiteral("模组/大型 资源包 第二部分.zip"), program + QStringLiteral("/Downloads"));
    });
    // Waits until the percent in the status line starts with 1, with the download still running,
    // before the pictures are saved.
    failures += !co_await Until([&] { return state->text().contains(QStringLiteral("（1")); });
    failures += co_await SaveSizes(window, folder + QStringLiteral("/download-progress"));
    // The download finishes before the install starts, so the two never overlap.
    co_await download;

    // A row built by hand for the mod archive, passed straight to OpenOrDownloadItemAsync without
    // going through the list.
    Views::FileItemViewModel row { ModName, u"模组/" + ModName, false, false, 734, {} };
    auto install = window.RunSafeAsync([&](ZemApiClient& client) { return window.OpenOrDownloadItemAsync(client, row); });
    Views::MessageDialog* dialog = nullptr;
    // The assignment inside the condition keeps the found dialog for saving; if the wait fails,
    // dialog may still be null.
    failures += !co_await Until([&] { return (dialog = window.findChild<Views::MessageDialog*>()) && dialog->isVisible(); });
    co_await Pause();
    // If no dialog appeared, its pictures are skipped; the failed wait has already been counted.
    if (dialog) {
        failures += !Save(dialog, folder + QStringLiteral("/install-complete-dialog.png"));
        failures += !Save(&window, folder + QStringLiteral("/install-complete-window.png"));
        dialog->close();
    }
    co_await install;
    window.close();
    service.Stop();
}

}

int main(int argc, char* argv[])
{
    // Hands the arguments and TakePictures to RunPictureProgram, which supplies the folder and the
    // failure count that TakePictures uses.
    return Screenshots::RunPictureProgram(argc, argv, TakePictures);
}
