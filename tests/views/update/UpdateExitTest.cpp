/*
 * Runs the client as a separate child process and checks how it ends once an update is under way.
 * StartClient gives each child its own HOME and XDG_DATA_HOME inside the test installation and the
 * offscreen Qt platform. It passes the service URL, the key, and the program and settings folders,
 * then any extra arguments. LoaderStillConnecting puts a loader executable in the program folder's
 * pml folder, starts the client with a mode flag and times how long the process lives once it
 * begins to end. The two plain tests check for exit code 0 and compare the updater's record with
 * the single handoff file in the settings folder.
 */
#include "ChildPrograms.h"
#include "UpdateFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <vector>

class UpdateExit : public UpdateFixture {
protected:
    // extra follows the four fixed arguments, so the child sees it from its fifth argument on; the
    // callers here pass either a mode flag or a package path.
    void StartClient(QProcess& client, QStringList extra = {}) const
    {
        // Copying the system environment keeps PATH and anything set with ScopedEnvironment in
        // this process, while the inserted entries point the per-user folders into the test
        // installation and let the window run without a display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), installation.Path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), installation.Path(QStringLiteral("home/data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(ZEM_UPDATE_CHILD),
            QStringList({ BaseUrl(), keyBase64, installation.ProgramDirectory(), installation.SettingsDirectory() }) + extra);
    }
};

// A loader that never connects holds nothing up once the client quits: the
// process is gone within about a second of its window closing or of the
// update's exit, and the hidden loader it started is ended.
class LoaderStillConnecting : public UpdateExit, public ::testing::WithParamInterface<const char*> {
protected:
    void InstallLoader() const
    {
        // RunningLoaders looks for this same pml/palewireModLoader.exe path, so the two must
        // change together.
        const std::filesystem::path folder = std::filesystem::path(installation.ProgramDirectory().toStdU16String()) / "pml";
        std::filesystem::create_directories(folder);
        // With default options copy_file fails with an exception if the target already exists, so
        // each run needs a fresh program folder.
        std::filesystem::copy_file(ZEM_STANDIN_LOADER, folder / "palewireModLoader.exe");
    }

    // The processes that run the installed loader's file.
    std::vector<std::string> RunningLoaders() const
    {
        // An empty list means no process is running that file.
        return ZEMClient::Testing::ProcessesRunning(
            std::filesystem::path(installation.ProgramDirectory().toStdU16String()) / "pml" / "palewireModLoader.exe");
    }
};

TEST_P(LoaderStillConnecting, TheClientExitsAtOnceAndEndsTheLoader)
{
    const QString mode = QString::fromLatin1(GetParam());
    // The third argument is the force flag, so the offer is a forced update.
    service->SetUpdate("2.0.0", "更新/ZEMClient 2.0.0.zip", true);
    ServePackage(QStringLiteral("更新/ZEMClient 2.0.0.zip"));
    InstallUpdater();
    InstallLoader();
    // The runtime folder's name has a blank and non-ASCII characters, and it is set to owner-only
    // read, write and execute before it becomes XDG_RUNTIME_DIR.
    const QString runtime = installation.Path(QStringLiteral("run 运行"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString loaderRecord = installation.Path(QStringLiteral("loader record.txt"));
    // These are set in this process before StartClient copies systemEnvironment, so the child
    // starts with all three; the record file is expected to exist at the end.
    const ZEMClient::Testing::ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR", runtime.toStdString());
    const ZEMClient::Testing::ScopedEnvironment script("ZEM_LOADER_SCRIPT", "pause 120000");
    const ZEMClient::Testing::ScopedEnvironment record("ZEM_LOADER_RECORD", loaderRecord.toStdString());

    QProcess client;
    StartClient(client, { mode });
    ASSERT_TRUE(client.waitForStarted(10000)) << client.errorString().toStdString();
    // The moment the client begins to end: the window closes, or the updater starts.
    const QString ending
        = mode == u"--loader-then-close" ? ProgramFile(QStringLiteral("closing")) : ProgramFile(QStringLiteral("updater-record.txt"));
    // Waiting for either the marker file or the child's end means a child that dies early doesn't
    // hold the test for the full 60 s; the next line tells the two cases apart and prints the
    // child's stderr.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(ending) || client.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(QFileInfo::exists(ending)) << client.readAllStandardError().toStdString();
    // The timer starts only once the marker exists, so it measures from the window closing or the
    // updater starting to the end of the process, with 3000 ms as the limit.
    QElapsedTimer exiting;
    exiting.start();
    ASSERT_TRUE(client.waitForFinished(60000)) << "the client did not exit";
    EXPECT_LT(exiting.elapsed(), 3000) << "the client lived on after its window";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    // The loader's record shows that it did start, and the empty list below shows that nothing
    // still runs its file after the client is gone.
    EXPECT_TRUE(QFileInfo::exists(loaderRecord));
    EXPECT_EQ(RunningLoaders(), std::vector<std::string> {});
}

// The name lambda goes by index: 0 (--loader-then-close) is window_closed and 1
// (--loader-then-update) is update_exit, so reordering Values means updating it too.
INSTANTIATE_TEST_SUITE_P(Exits, LoaderStillConnecting, ::testing::Values("--loader-then-close", "--loader-then-update"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.index == 0 ? "window_closed" : "update_exit"); });

// The whole client process goes: its main loop ends with code 0 once the
// updater has been started with the handoff the client wrote.
TEST_F(UpdateExit, ClientRunningTheWindowExitsWithCodeZeroAfterStartingTheUpdater)
{
    service->SetUpdate("2.0.0", "更新/ZEMClient 2.0.0.zip", true);
    // 1 << 20 gives a package of 1,048,576 random bytes, kept so that its SHA-256 can be checked
    // against package_sha256.
    const QByteArray package = ServePackage(QStringLiteral("更新/ZEMClient 2.0.0.zip"), 1 << 20);
    InstallUpdater();

    QProcess client;
    // This is the same setup as StartClient with no extra arguments.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), installation.Path(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), installation.Path(QStringLiteral("home/data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(environment);
    client.start(
        QStringLiteral(ZEM_UPDATE_CHILD), { BaseUrl(), keyBase64, installation.ProgramDirectory(), installation.SettingsDirectory() });
    ASSERT_TRUE(client.waitForStarted(10000)) << client.errorString().toStdString();
    // The id is read while the child runs, because QProcess::processId gives 0 once the process
    // has finished.
    const qint64 clientId = client.processId();
    ASSERT_TRUE(client.waitForFinished(60000)) << "the client did not exit";

    // Standard output is read only after the exit; its trimmed text must end with the line the
    // client logs when the updater has started.
    const QString log = QString::fromUtf8(client.readAllStandardOutput());
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("更新器已启动，客户端即将退出。"))) << log.toStdString();

    const std::optional<UpdaterRecord> record = ReadRecord(installation.ProgramDirectory());
    ASSERT_TRUE(record) << "the updater did not start";
    // A parent id equal to the child's id shows that the client itself started the updater.
    EXPECT_EQ(record->ParentProcessId, clientId);

    const QStringList files = HandoffFiles();
    ASSERT_EQ(files.size(), 1);
    const QString handoffPath = QDir(HandoffFolder()).filePath(files[0]);
    QFile handoffFile(handoffPath);
    ASSERT_TRUE(handoffFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(record->Handoff, handoffFile.readAll());

    const QJsonObject handoff = QJsonDocument::fromJson(record->Handoff).object();
    const QString token = handoff.value(QStringLiteral("token")).toString();
    // The updater's arguments are --apply, --handoff with the file path, then --token with the
    // token taken from the handoff JSON, which must be 64 characters long.
    EXPECT_EQ(record->Arguments,
        QStringList({ QStringLiteral("--apply"), QStringLiteral("--handoff"), handoffPath, QStringLiteral("--token"), token }));
    EXPECT_EQ(token.size(), 64);
    EXPECT_EQ(handoff.value(QStringLiteral("parent_process_id")).toInteger(), clientId);
    EXPECT_EQ(handoff.value(QStringLiteral("restart_exe_path")).toString(), QStringLiteral(ZEM_UPDATE_CHILD));
    EXPECT_EQ(handoff.value(QStringLiteral("package_sha256")).toString(),
        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    // canonicalPath resolves links, so the updater's working directory matches even if the program
    // folder was reached by another path.
    EXPECT_EQ(record->WorkingDirectory, QDir(installation.ProgramDirectory()).canonicalPath());
}

// Without a running main loop there is nothing to return to: the process
// itself ends with code 0 once the updater has been started.
TEST_F(UpdateExit, ClientWithoutAMainLoopEndsTheProcessWithCodeZero)
{
    // The package path holds a blank and non-ASCII characters, and the file is only a few bytes
    // under a .zip name.
    const QString package = installation.Path(QStringLiteral("包 目录/ZEMClient-2.0.0.zip"));
    TestInstallation::Write(package, "PK\x05\x06");
    InstallUpdater();

    QProcess client;
    // The package path goes in as the fifth argument; no update is set on the service in this
    // test.
    StartClient(client, { package });
    ASSERT_TRUE(client.waitForFinished(60000)) << "the client did not exit";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();

    // The client is gone at once, so the updater may already have a new parent: only the handoff is compared.
    const std::optional<UpdaterRecord> record = WaitRecord();
    // WaitRecord polls for up to 10 s, since the updater may write its record after the client has
    // already exited.
    ASSERT_TRUE(record);
    const QStringList files = HandoffFiles();
    ASSERT_EQ(files.size(), 1);
    QFile handoffFile(QDir(HandoffFolder()).filePath(files[0]));
    ASSERT_TRUE(handoffFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(record->Handoff, handoffFile.readAll());
    // package_path must be the exact path given, blanks and all.
    EXPECT_EQ(QJsonDocument::fromJson(record->Handoff).object().value(QStringLiteral("package_path")).toString(), package);
}
