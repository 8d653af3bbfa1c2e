/*
 * Drives the main window's update command inside the test process, from the service's update check
 * through the dialogs to the handoff file and the updater launch. UpdateFlow opens the window
 * against a service scripted to offer a version, presses the update button and checks each
 * dialog's title, text and size. Flows that end by leaving the client are answered inside
 * RunUntilExit: 0 means the client ended the main loop, and 1 means an error dialog opened
 * instead. CheckedHandoff then compares the updater's record with the one handoff file, its
 * permissions, token and arguments. The last tests call LaunchUpdaterAndExit directly, to see what
 * it rejects before writing anything and how it picks the restart path.
 */
#include "UpdateFixture.h"

#include "service/Errors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace ZEMClient::Views;

namespace {

// Summary200 is the start of the log line for an offer of 2.0.0, and tests append the file name
// and force text; Declined and Started are the exact lines expected when the user says no and when
// the updater has started.
const QString Summary200 = QStringLiteral("发现新版本 2.0.0，更新文件：");
const QString Declined = QStringLiteral("用户取消更新。");
const QString Started = QStringLiteral("更新器已启动，客户端即将退出。");

// Gives the lowercase hex SHA-256, the form compared with package_sha256: the 32-byte digest
// becomes 64 characters.
QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

class UpdateFlow : public UpdateFixture {
protected:
    // Opens the window once the service offers the update; gives the log's length after the start-up check.
    qsizetype OpenOffering(const char* latest, const char* file, bool force)
    {
        // The offer is set before OpenAndSettle so the start-up check already sees it; the
        // returned size lets a test keep only later lines with Log().mid(before).
        service->SetUpdate(latest, file, force);
        OpenAndSettle();
        return Log().size();
    }

    // Counts download requests over the whole test, so 0u shows no package was fetched at any
    // point.
    std::size_t Downloads() const { return std::size_t(RequestPaths().count(QStringLiteral("/zem/download"))); }

    // The dialog is the one expected, at its size.
    static void ExpectDialog(MessageDialog* dialog, const QString& title, const QString& text, QSize size)
    {
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        EXPECT_EQ(dialog->windowTitle(), title);
        EXPECT_EQ(dialog->MessageText()->text(), text);
        // The requested size, grown only where the dialog's own layout needs more room.
        EXPECT_EQ(dialog->size(), size.expandedTo(dialog->minimumSizeHint()));
        // The width must be exactly the requested one, so only the height may grow. For example, a
        // request of 460x130 with a hint of 300x180 must give 460x180.
        EXPECT_EQ(dialog->width(), size.width());
    }

    // Answers the last dialog of a flow inside the running main loop: 0 when
    // the client exits, 1 when an error dialog opens instead.
    int AnswerLast(MessageDialog* dialog, const std::function<void()>& answer)
    {
        // The stop condition skips the dialog being answered and any dialog not titled as an
        // error; returning 1 ends the loop while the error dialog is still open, so the test can
        // inspect it.
        EXPECT_NE(dialog, nullptr);
        return RunUntilExit(answer, 15000, [&] {
            MessageDialog* open = OpenDialog();
            return open && open != dialog && open->windowTitle() == QStringLiteral("错误");
        });
    }

    // Runs the launch inside the main loop; the failure's message, or none when there was none.
    std::optional<QString> LaunchFailure(const QString& package)
    {
        // done is set after the try whether or not it threw, and the 20 ms poll turns it into code
        // 1. A code of 0 would mean the launch itself ended the loop, and -1 means 5000 ms passed.
        std::optional<QString> message;
        bool done = false;
        const int code = RunUntilExit(
            [&] {
                try {
                    window->LaunchUpdaterAndExit(package, QStringLiteral("/opt/zem/ZEMClient"));
                } catch (const ZEMClient::Failure& e) {
                    message = e.Message();
                }
                done = true;
            },
            5000, [&] { return done; });
        EXPECT_EQ(code, 1) << "the client exited for " << package.toStdString();
        return message;
    }

    // The handoff that the stand-in was given, checked against the file and the command line.
    QJsonObject CheckedHandoff(const UpdaterRecord& record) const
    {
        // Exactly one file is expected; with none, an empty object comes back, so the caller's
        // checks fail rather than index past the end.
        const QStringList files = HandoffFiles();
        EXPECT_EQ(files.size(), 1);
        if (files.isEmpty())
            return {};
        const QString handoffPath = QDir(HandoffFolder()).filePath(files.last());
        // The file name must be handoff- followed by 32 lowercase hex digits and .json.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^handoff-[0-9a-f]{32}\\.json$")).match(files.last()).hasMatch())
            << files.last().toStdString();
        QFile file(handoffPath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(record.Handoff, bytes);
        // Masking out the user bits lets the check hold however the platform reports them; what is
        // left must be exactly owner read and write, with no group, other or execute bits.
        EXPECT_EQ(QFile::permissions(handoffPath) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);

        const QJsonObject handoff = QJsonDocument::fromJson(bytes).object();
        const QString token = handoff.value(QStringLiteral("token")).toString();
        // The token must be 64 uppercase hex characters, and the same value must appear as the
        // updater's fifth argument.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{64}$")).match(token).hasMatch()) << token.toStdString();
        EXPECT_EQ(record.Arguments,
            QStringList({ QStringLiteral("--apply"), QStringLiteral("--handoff"), handoffPath, QStringLiteral("--token"), token }));
        EXPECT_EQ(record.WorkingDirectory, QDir(installation.ProgramDirectory()).canonicalPath());
        // target_directory is compared with the program folder as given, while the working
        // directory above is compared in canonical form.
        EXPECT_EQ(handoff.value(QStringLiteral("target_directory")).toString(), installation.ProgramDirectory());
        EXPECT_EQ(handoff.value(QStringLiteral("parent_process_id")).toInteger(), record.ParentProcessId);
        return handoff;
    }
};

TEST_F(UpdateFlow, UpToDateTellsTheUserAndDownloadsNothing)
{
    // The latest version equals the current 1.0.7, so the reply counts as up to date.
    const qsizetype before = OpenOffering("1.0.7", "", false);
    MessageDialog* dialog = StartUpdate();
    ExpectDialog(
        dialog, QStringLiteral("无需更新"), QStringLiteral("当前已经是最新版本。\n当前版本：1.0.7\n最新版本：1.0.7"), QSize(460, 130));
    // The command still counts as running while its dialog waits for an answer.
    EXPECT_FALSE(IsIdle()) << "the command runs while its dialog is open";
    Press(dialog, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle());

    // Exactly one line is logged after the start-up check.
    EXPECT_EQ(Log().mid(before), QStringList({ QStringLiteral("无需更新，最新版本：1.0.7") }));
    EXPECT_EQ(RequestPaths().last(), QStringLiteral("/zem/update-check"));
    // The last request must carry the client's own version.
    EXPECT_EQ(RequestMember(Requests().size() - 1, "clientVersion").toString(), QStringLiteral("1.0.7"));
    EXPECT_EQ(Downloads(), 0u);
}

TEST_F(UpdateFlow, UnknownStatusShowsTheReplyAsIndentedJson)
{
    const struct {
        const char* body;
        const char* json;
    } cases[] = {
        { R"({"status":"Up-To-Date","latest_version":"1.0.7","update_file_name":"","force_update":false})",
            "{\r\n  \"status\": \"Up-To-Date\",\r\n  \"latest_version\": \"1.0.7\",\r\n  \"update_file_name\": \"\",\r\n  "
            "\"force_update\": false\r\n}" },
        { R"({"status":"UPDATE-AVAILABLE","latest_version":"2.0.0","update_file_name":"更新/p.zip","force_update":true})",
            "{\r\n  \"status\": \"UPDATE-AVAILABLE\",\r\n  \"latest_version\": \"2.0.0\",\r\n  \"update_file_name\": "
            "\"\\u66F4\\u65B0/p.zip\",\r\n"
            "  \"force_update\": true\r\n}" },
        { R"({"latest_version":"2.0.0"})",
            "{\r\n  \"status\": null,\r\n  \"latest_version\": \"2.0.0\",\r\n  \"update_file_name\": null,\r\n  \"force_update\": "
            "false\r\n}" },
    };
    OpenAndSettle();
    for (const auto& c : cases) {
        // Each case scripts the reply to the next check on the already open window.
        Script(200, c.body);
        const qsizetype before = Log().size();
        MessageDialog* dialog = StartUpdate();
        const QString json = QString::fromUtf8(c.json);
        ExpectDialog(dialog, QStringLiteral("未知更新状态"), json, QSize(460, 300));
        // The main pane shows a fixed prefix followed by the same JSON.
        EXPECT_EQ(Text("MainContentText"), u"未知更新状态：\n" + json);
        Press(dialog, QStringLiteral("确定"));
        ASSERT_TRUE(WaitIdle());
        // Each unknown reply logs exactly one line.
        EXPECT_EQ(Log().size(), before + 1) << c.body;
    }
    EXPECT_EQ(Downloads(), 0u);
}

TEST_F(UpdateFlow, UpdateWithoutAFileNameIsAConfigurationError)
{
    // An empty name and one made only of a tab and an ideographic space (U+3000) both count as
    // empty.
    for (const char* file : { "", " \t\u3000" }) {
        // The window is dropped so OpenOffering builds a fresh one against each offer.
        window.reset();
        OpenOffering("2.0.0", file, true);
        MessageDialog* dialog = StartUpdate();
        ExpectDialog(dialog, QStringLiteral("更新配置错误"), QStringLiteral("服务端返回 update-available，但是 update_file_name 为空。"),
            QSize(460, 300));
        Press(dialog, QStringLiteral("确定"));
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(Downloads(), 0u);
    // Nothing is downloaded and no package folder is made.
    EXPECT_FALSE(QFileInfo::exists(PackageFolder()));
}

TEST_F(UpdateFlow, DecliningAnOptionalUpdateOnlyLogsIt)
{
    ServePackage(QStringLiteral("更新/ZEMClient 2.0.0.zip"));
    InstallUpdater();
    OpenOffering("2.0.0", "更新/ZEMClient 2.0.0.zip", false);
    const QString pane = Text("MainContentText");
    // The "否" button and the window's close box.
    for (const bool closeBox : { false, true }) {
        const qsizetype start = Log().size();
        MessageDialog* dialog = StartUpdate();
        ExpectDialog(dialog, QStringLiteral("发现新版本"),
            QStringLiteral("当前版本：1.0.7\n最新版本：2.0.0\n更新文件：更新/ZEMClient 2.0.0.zip\n\n是否下载并安装更新？"),
            QSize(460, 300));
        if (closeBox)
            dialog->close();
        else
            Press(dialog, QStringLiteral("否"));
        ASSERT_TRUE(WaitIdle());
        // Both ways of declining log exactly the summary with force set to no, then Declined; the
        // pane keeps the text it had.
        EXPECT_EQ(Log().mid(start), QStringList({ Summary200 + QStringLiteral("更新/ZEMClient 2.0.0.zip，强制更新：否"), Declined }));
    }
    EXPECT_EQ(Text("MainContentText"), pane);
    EXPECT_EQ(Downloads(), 0u);
    EXPECT_FALSE(QFileInfo::exists(PackageFolder()));
    // Declining writes no handoff folder.
    EXPECT_FALSE(QFileInfo::exists(HandoffFolder()));
}

TEST_F(UpdateFlow, AcceptedUpdateDownloadsHandsOverStartsTheUpdaterAndExits)
{
    // 3 MiB + 5 = 3,145,733 bytes; a download that dropped or padded the tail would fail the byte
    // comparison at the end.
    const QByteArray package = ServePackage(QStringLiteral("更新/ZEMClient 2.0.0.zip"), 3 * 1024 * 1024 + 5);
    InstallUpdater();
    OpenOffering("2.0.0", "更新/ZEMClient 2.0.0.zip", false);
    Press(StartUpdate(), QStringLiteral("是"));

    // The package is saved in the package folder under the part of the file name after its last
    // slash: 更新/ZEMClient 2.0.0.zip becomes ZEMClient 2.0.0.zip.
    MessageDialog* last = WaitDialog();
    const QString saved = QDir(PackageFolder()).filePath(QStringLiteral("ZEMClient 2.0.0.zip"));
    ExpectDialog(last, QStringLiteral("即将安装更新"),
        u"更新包已下载：\n" + saved + u"\n\n点击确定后将启动 updater.exe，客户端会自动退出。", QSize(460, 300));
    EXPECT_EQ(Text("MainContentText"), u"更新包下载完成。\n\n保存位置：\n" + saved + u"\n\n即将启动更新器。");
    EXPECT_FALSE(QFileInfo::exists(HandoffFolder())) << "nothing is handed over before the dialog closes";

    // created_utc must fall inside the time the confirmation ran, with a one-second margin on each
    // side.
    const QDateTime earliest = QDateTime::currentDateTimeUtc().addSecs(-1);
    // 0 means confirming ended the main loop, as the real client would exit.
    EXPECT_EQ(AnswerLast(last, [&] { Press(last, QStringLiteral("确定")); }), 0);
    const QDateTime latest = QDateTime::currentDateTimeUtc().addSecs(1);

    const std::optional<UpdaterRecord> record = WaitRecord();
    ASSERT_TRUE(record);
    // The launch runs in this test process, so the updater's parent is the test itself.
    EXPECT_EQ(record->ParentProcessId, QCoreApplication::applicationPid());
    const QJsonObject handoff = CheckedHandoff(*record);
    EXPECT_EQ(handoff.value(QStringLiteral("package_path")).toString(), saved);
    EXPECT_EQ(handoff.value(QStringLiteral("package_sha256")).toString(), Hex(package));
    EXPECT_EQ(handoff.value(QStringLiteral("restart_exe_path")).toString(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(handoff.value(QStringLiteral("parent_process_id")).toInteger(), QCoreApplication::applicationPid());

    const QString created = handoff.value(QStringLiteral("created_utc")).toString();
    // The fraction is optional; when present it has one to seven digits and never ends in 0, and
    // the offset is written as +00:00.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{0,6}[1-9])?\\+00:00$"))
                    .match(created)
                    .hasMatch())
        << created.toStdString();
    // The string is parsed with ISODateWithMs to compare it against the margin.
    const QDateTime createdTime = QDateTime::fromString(created, Qt::ISODateWithMs);
    EXPECT_TRUE(createdTime >= earliest && createdTime <= latest) << created.toStdString();

    EXPECT_EQ(Log().last(), Started);
    QFile savedFile(saved);
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
    // The saved file must equal the served bytes exactly.
    EXPECT_EQ(savedFile.readAll(), package);
}

TEST_F(UpdateFlow, ForcedUpdateGoesOnHoweverItsDialogsAreClosed)
{
    // The upper-case .ZIP extension is still accepted as a zip package.
    const QByteArray package = ServePackage(QStringLiteral("pkg/ZEMClient.ZIP"));
    InstallUpdater();
    OpenOffering("2.0.0", "pkg/ZEMClient.ZIP", true);
    MessageDialog* notice = StartUpdate();
    ExpectDialog(notice, QStringLiteral("强制更新"),
        QStringLiteral(
            "检测到强制更新。\n\n当前版本：1.0.7\n最新版本：2.0.0\n更新文件：pkg/ZEMClient.ZIP\n\n将自动下载更新包并启动更新器。"),
        QSize(460, 300));
    ASSERT_NE(notice, nullptr);
    // Closing the forced notice with its close box still lets the download go on.
    notice->close();

    MessageDialog* last = WaitDialog();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->windowTitle(), QStringLiteral("即将安装更新"));
    // Closing the last dialog also launches the updater and exits.
    EXPECT_EQ(AnswerLast(last, [&] { last->close(); }), 0);

    const std::optional<UpdaterRecord> record = WaitRecord();
    ASSERT_TRUE(record);
    const QJsonObject handoff = CheckedHandoff(*record);
    // The package is saved under the name after the slash, pkg/ZEMClient.ZIP giving ZEMClient.ZIP.
    EXPECT_EQ(handoff.value(QStringLiteral("package_path")).toString(), QDir(PackageFolder()).filePath(QStringLiteral("ZEMClient.ZIP")));
    EXPECT_EQ(handoff.value(QStringLiteral("package_sha256")).toString(), Hex(package));
}

TEST_F(UpdateFlow, PackageThatIsNoZipFailsAfterTheDownloadAndStays)
{
    // A .7z package is still downloaded; the refusal comes only at launch.
    ServePackage(QStringLiteral("pkg/ZEMClient-2.0.0.7z"));
    InstallUpdater();
    OpenOffering("2.0.0", "pkg/ZEMClient-2.0.0.7z", true);
    Press(StartUpdate(), QStringLiteral("确定"));
    MessageDialog* last = WaitDialog();
    ASSERT_NE(last, nullptr);
    // 1 means an error dialog opened and the client did not exit.
    EXPECT_EQ(AnswerLast(last, [&] { Press(last, QStringLiteral("确定")); }), 1);

    MessageDialog* error = OpenDialog();
    ExpectDialog(error, QStringLiteral("错误"), QStringLiteral("更新包必须是 .zip 文件。"), QSize(460, 300));
    EXPECT_TRUE(Log().contains(QStringLiteral("错误：InvalidOperationError: 更新包必须是 .zip 文件。"))) << Log().join(u'\n').toStdString();
    // The downloaded file stays in place, and neither a handoff nor an updater record is written.
    EXPECT_TRUE(QFileInfo(QDir(PackageFolder()).filePath(QStringLiteral("ZEMClient-2.0.0.7z"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(HandoffFolder()));
    EXPECT_FALSE(ReadRecord(installation.ProgramDirectory()));
}

TEST_F(UpdateFlow, UpdaterThatCannotStartLeavesTheHandoffAndTheClientRunning)
{
    ServePackage(QStringLiteral("pkg/ZEMClient.zip"));
    // Without execute bits the updater can't start, and the handoff has been written by then.
    InstallUpdater(false);
    OpenOffering("2.0.0", "pkg/ZEMClient.zip", true);
    Press(StartUpdate(), QStringLiteral("确定"));
    MessageDialog* last = WaitDialog();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(AnswerLast(last, [&] { Press(last, QStringLiteral("确定")); }), 1);

    MessageDialog* error = OpenDialog();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->windowTitle(), QStringLiteral("错误"));
    EXPECT_TRUE(error->MessageText()->text().contains(QStringLiteral("updater.exe"))) << error->MessageText()->text().toStdString();
    // The handoff file remains, Started is never logged, and exactly one log line starts with the
    // error prefix.
    EXPECT_EQ(HandoffFiles().size(), 1);
    EXPECT_FALSE(Log().contains(Started));
    EXPECT_TRUE(Log().filter(QRegularExpression(QStringLiteral("^错误："))).size() == 1) << Log().join(u'\n').toStdString();
    Press(error, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle());
    // After the error is dismissed, the window is still shown.
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdateFlow, LaunchChecksThePackageAndTheUpdaterBeforeWritingAnything)
{
    Build();
    const QString folder = installation.Path(QStringLiteral("下载 的 包"));
    // Writes a two-byte file under the given name and returns its path; only the name's ending and
    // the file's existence decide these cases.
    const auto package = [&](const QString& name) {
        const QString path = QDir(folder).filePath(name);
        TestInstallation::Write(path, "PK");
        return path;
    };
    const QString missing = QStringLiteral("更新包不存在，无法启动更新器。");
    const QString notZip = QStringLiteral("更新包必须是 .zip 文件。");
    // A null or blank path, a missing file and a folder all give the missing message; existing
    // files whose names don't end in .zip give notZip, including .zip.part and a name ending in
    // zip with no dot.
    const struct {
        QString package;
        QString message;
    } cases[] = {
        { QString(), missing },
        { QStringLiteral(" \t "), missing },
        { QDir(folder).filePath(QStringLiteral("gone.zip")), missing },
        { folder, missing },
        { package(QStringLiteral("ZEMClient.zip.part")), notZip },
        { package(QStringLiteral("ZEMClient.rar")), notZip },
        { package(QStringLiteral("ZEMClientzip")), notZip },
    };
    // Each case runs in its own main loop, and LaunchFailure expects code 1, meaning the client
    // never exited.
    for (const auto& c : cases)
        EXPECT_EQ(LaunchFailure(c.package), c.message) << c.package.toStdString();

    // A zip package, but no updater beside the client: the message names the path looked for.
    EXPECT_EQ(LaunchFailure(package(QStringLiteral("ZEMClient.Zip"))),
        u"找不到更新器：" + ProgramFile(QStringLiteral("updater.exe")) + u"\n请确认 updater.exe 和 ZEMClient.exe 在同一目录。");
    // No handoff folder exists after every case, so these checks come before anything is written.
    EXPECT_FALSE(QFileInfo::exists(HandoffFolder()));
}

TEST_F(UpdateFlow, UnknownProcessPathRestartsTheClientFromTheProgramFolder)
{
    Build();
    InstallUpdater();
    // A long path with blanks and 60 repeated CJK characters.
    const QString package
        = installation.Path(QStringLiteral("a long folder name with blanks ") + QString(60, u'长') + QStringLiteral("/ZEMClient.zip"));
    // These same bytes are hashed below to check package_sha256.
    TestInstallation::Write(package, "PK\x03\x04 update");

    QStringList tokens;
    for (int launch = 0; launch < 2; ++launch) {
        // The old record is removed so WaitRecord can only find the one this launch writes.
        QFile::remove(ProgramFile(QStringLiteral("updater-record.txt")));
        // With no process path given, the restart path is ZEMClient.exe in the program folder.
        EXPECT_EQ(RunUntilExit([&] { window->LaunchUpdaterAndExit(package, std::nullopt); }), 0);
        const std::optional<UpdaterRecord> record = WaitRecord();
        ASSERT_TRUE(record);
        const QJsonObject handoff = QJsonDocument::fromJson(record->Handoff).object();
        EXPECT_EQ(handoff.value(QStringLiteral("restart_exe_path")).toString(), ProgramFile(QStringLiteral("ZEMClient.exe")));
        EXPECT_EQ(handoff.value(QStringLiteral("package_path")).toString(), package);
        EXPECT_EQ(handoff.value(QStringLiteral("package_sha256")).toString(), Hex("PK\x03\x04 update"));
        // Index 4 is the token, after --apply, --handoff, the path and --token; value() gives an
        // empty string if the argument is missing.
        tokens.append(record->Arguments.value(4));
    }
    // Every launch has its own token and its own file.
    EXPECT_NE(tokens[0], tokens[1]);
    // Each launch leaves its own handoff file, so two remain.
    EXPECT_EQ(HandoffFiles().size(), 2);
}
