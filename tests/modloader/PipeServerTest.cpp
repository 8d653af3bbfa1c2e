#include "modloader/PipeServer.h"
#include "ChildPrograms.h"
#include "platform/NamedPipe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using PMLCommunicate::PipeServer;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Milliseconds each qWaitFor here allows before it gives up: 20 s.
constexpr int Bound = 20000;

// A top-level window with the names the log lookup goes by.
struct LogWindow {
    // Both gives a QPlainTextEdit named LogScrollViewer whose document is named LogText; NoLogText
    // keeps the viewer with an unnamed document; NoScrollViewer has only a named QTextDocument
    // owned by the window.
    enum class Parts { Both, NoLogText, NoScrollViewer };

    explicit LogWindow(Parts parts, const QString& name = u"MainWindow"_s)
    {
        window.setObjectName(name);
        window.resize(300, 120);
        if (parts == Parts::NoScrollViewer) {
            text = new QTextDocument(&window);
            text->setObjectName(u"LogText"_s);
        } else {
            viewer = new QPlainTextEdit(&window);
            viewer->setObjectName(u"LogScrollViewer"_s);
            viewer->resize(300, 120);
            if (parts == Parts::Both) {
                text = viewer->document();
                text->setObjectName(u"LogText"_s);
            }
        }
        window.show();
    }

    // The log's lines without their time stamps; every line must carry one.
    QStringList Lines() const
    {
        QStringList lines;
        // text is null only for NoLogText, and viewer is then set, so one of the two always
        // exists.
        const QTextDocument* document = text ? text : viewer->document();
        static const QRegularExpression stamped(u"^\\[\\d\\d:\\d\\d:\\d\\d\\] (.*)$"_s);
        // Empty lines are skipped and a trailing CR is dropped; a line without an [hh:mm:ss] stamp
        // is kept with an "unstamped: " prefix, so any comparison with the expected lines fails
        // visibly.
        for (const QString& line : document->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
            const QString trimmed = line.endsWith(u'\r') ? line.chopped(1) : line;
            const QRegularExpressionMatch match = stamped.match(trimmed);
            lines << (match.hasMatch() ? match.captured(1) : u"unstamped: "_s + trimmed);
        }
        return lines;
    }

    QWidget window;
    QPlainTextEdit* viewer = nullptr;
    QTextDocument* text = nullptr;
};

template <typename T> std::optional<T> Await(const QFuture<T>& future)
{
    // qWaitFor turns the event loop while it waits, so posted log lines are still handled; after
    // Bound it gives nullopt instead of blocking in result().
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, Bound))
        return std::nullopt;
    return future.result();
}

class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A temporary folder that could not be made would leave every path below wrong, so the
        // test stops here.
        ASSERT_TRUE(runtime.isValid() && program.isValid() && work.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("ZEM_LOADER_RECORD", QFile::encodeName(RecordPath()));
        // Each test starts from fresh Options: the program folder as base, with waits of 30 s and
        // 10 s; later cases set ConnectWait and DrainWait by name.
        PipeServer::Options() = { program.path(), 30s, 10s };
    }

    void TearDown() override
    {
        // Every conversation a test starts must end, leaving the name free.
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                try {
                    // This succeeds only once the previous conversation has given up the name; the
                    // server made here is a temporary and goes at the end of the statement.
                    Platform::NamedPipeServer::Create(PipeServer::PipeName.toStdString());
                    return true;
                } catch (const std::system_error&) {
                    return false;
                }
            },
            Bound));
        // Cleared so that a later test without Script does not run an old script.
        qunsetenv("ZEM_LOADER_SCRIPT");
    }

    void InstallLoader()
    {
        const std::filesystem::path folder = std::filesystem::path(program.path().toStdU16String()) / "pml";
        std::filesystem::create_directories(folder);
        // A loader of an earlier case may still run from the old file, which
        // then cannot be written over but can be replaced.
        std::filesystem::copy_file(ZEM_STANDIN_LOADER, folder / "new.exe", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(folder / "new.exe", folder / "palewireModLoader.exe");
    }

    static void Script(const QString& steps) { qputenv("ZEM_LOADER_SCRIPT", steps.toUtf8()); }

    QString RecordPath() const { return work.filePath(u"loader record.txt"_s); }

    QStringList Record() const
    {
        QFile file(RecordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A record file that is missing reads as no lines, so Record before the loader starts
        // gives an empty list rather than failing.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    bool RecordHas(const QString& line) const
    {
        // The loader writes its record in its own time, so the line is waited for rather than
        // checked once.
        return QTest::qWaitFor([&] { return Record().contains(line); }, Bound);
    }

    // Init runs on a pool thread while Await turns this thread's event loop, so lines Init posts
    // to the log can be shown while it runs.
    static std::optional<bool> Init() { return Await(QtConcurrent::run(&PipeServer::Init)); }

    // The ids of the processes running the installed loader's file.
    std::vector<std::string> RunningLoaders() const
    {
        return ZEMClient::Testing::ProcessesRunning(
            std::filesystem::path(program.path().toStdU16String()) / "pml" / "palewireModLoader.exe");
    }

    static bool LogShows(const LogWindow& log, const QStringList& lines)
    {
        return QTest::qWaitFor([&] { return log.Lines() == lines; }, Bound);
    }

    // The runtime folder's name holds a blank and CJK text, as a user's may.
    QTemporaryDir runtime { QDir::tempPath() + u"/运行 run-XXXXXX"_s };
    QTemporaryDir program { QDir::tempPath() + u"/程序 folder-XXXXXX"_s };
    QTemporaryDir work;
};

TEST_F(PipeServerTest, TheLoaderIsStartedWithThePipeNameAndItsLinesReachTheLog)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    Script(u"connect\n"
           "write \\xEF\\xBB\\xBFPATCH_COMPLETE\\r\\n\n"
           "write patch_complete\\n\n"
           "write PATCH_COMPLETE \\r\n"
           "write \\r\\n\\n\\r\n"
           "write 模组 已加载\\r\\n\n"
           "write last without an end\n"
           "close\n"_s);
    ASSERT_EQ(Init(), true);
    PipeServer::ReceiveClientMsg();

    // Only the exact PATCH_COMPLETE, with its byte-order mark dropped, becomes the client's
    // message; lower case and a trailing blank pass as written, and the last line without an end
    // still arrives once the loader closes.
    EXPECT_TRUE(LogShows(
        log, { u"[Client] Patch complete"_s, u"patch_complete"_s, u"PATCH_COMPLETE "_s, u"模组 已加载"_s, u"last without an end"_s }))
        << log.Lines().join(u'|').toStdString();
    EXPECT_EQ(Record().value(0), u"argument: ZEMClient_PML_Pipe"_s);
    // The loader's closing ends the loop silently and frees the name: a new
    // conversation starts.
    Script(u"connect\nwrite again\\n\n"_s);
    ASSERT_EQ(Init(), true);
    PipeServer::ReceiveClientMsg();
    EXPECT_TRUE(LogShows(log,
        { u"[Client] Patch complete"_s, u"patch_complete"_s, u"PATCH_COMPLETE "_s, u"模组 已加载"_s, u"last without an end"_s,
            u"again"_s }))
        << log.Lines().join(u'|').toStdString();
}

TEST_F(PipeServerTest, TheMessageFollowsSyncAndSendMsgReturnsAfterTheLoaderReadBoth)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    const QString folder = QDir::tempPath() + u"/游戏 folder 名/"_s;
    const QString message = u"_zemcmsg_gamepath "_s + QDir::toNativeSeparators(folder) + u'\\';
    // The loader is slow to read; the sender must wait for it.
    Script(u"connect\npause 300\nexpect SYNC\npause 300\nexpect "_s + message + u"\n"_s);
    ASSERT_EQ(Init(), true);

    EXPECT_EQ(PipeServer::SendMsg(message), u"[ZEMC IPC] OK"_s);
    // Both lines were taken from the pipe before SendMsg returned: the
    // loader had got past its pauses and was into the second read.
    const QStringList seen = Record();
    // The first five record lines give the order: started, connected, a read that gave SYNC, then
    // the next read had begun.
    ASSERT_GE(seen.size(), 5) << seen.join(u'|').toStdString();
    EXPECT_EQ(
        seen.mid(0, 5), (QStringList { u"argument: ZEMClient_PML_Pipe"_s, u"connected"_s, u"reading"_s, u"line: SYNC"_s, u"reading"_s }));
    // The record entry for the second line may be written after SendMsg returns, so it is waited
    // for.
    EXPECT_TRUE(RecordHas(u"line: "_s + message));
    PipeServer::ReceiveClientMsg();
}

TEST_F(PipeServerTest, SendMsgBeforeAnyInitSendsNothing)
{
    // "Before any Init" is a state of the whole process, which earlier cases
    // in this one have left behind; the check runs in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs this block in a freshly started copy of the test program, where no
    // Init has run. _Exit leaves without running destructors, and the result goes out through
    // stderr, where it must be exactly "unsent".
    EXPECT_EXIT(
        {
            const bool unsent = PipeServer::SendMsg(u"_zemcmsg_gamepath C:\\Game\\"_s) == u"[ZEMC IPC] Pipe not initialized"_s
                && PipeServer::SendMsgAsync(u"_zemcmsg_gamepath C:\\Game\\"_s).result() == u"[ZEMC IPC] Pipe not initialized"_s
                && !std::filesystem::exists(Platform::NamedPipePath(PipeServer::PipeName.toStdString()));
            std::fputs(unsent ? "unsent" : "sent", stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^unsent$");
}

TEST_F(PipeServerTest, AFailedInitClosesThePipeAndTheNextInitWorks)
{
    struct Case {
        const char* name;
        bool installed;
        QString script;
        std::chrono::milliseconds connectWait;
        QStringList log;
    };
    const std::vector<Case> cases {
        { "no loader installed", false, u""_s, 30s, {} },
        // A wait far longer than the test's own bound shows that the loader's
        // exit ends it.
        { "the loader exits without connecting", true, u"exit 0\n"_s, 120s,
            { u"[ZEMC IPC] Init Error: The mod loader exited without connecting"_s } },
        { "the loader never connects", true, u"pause 3000\n"_s, 300ms,
            { u"[ZEMC IPC] Init Error: The mod loader did not connect within 0.3 s"_s } },
    };
    // Expected errors give the wait in seconds, so 300 ms appears as 0.3 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWindow log(LogWindow::Parts::Both);
        std::filesystem::remove_all(std::filesystem::path(program.path().toStdU16String()) / "pml");
        if (c.installed)
            InstallLoader();
        Script(c.script);
        PipeServer::Options().ConnectWait = c.connectWait;
        ASSERT_EQ(Init(), false);
        // The loader it started does not run on unseen.
        if (c.installed)
            EXPECT_EQ(RunningLoaders(), std::vector<std::string> {});
        // Closed at once, not only when the next Init replaces it.
        EXPECT_FALSE(std::filesystem::exists(Platform::NamedPipePath(PipeServer::PipeName.toStdString())));
        EXPECT_TRUE(LogShows(log, c.log)) << log.Lines().join(u'|').toStdString();
        // After a failed Init no pipe is held, so a send reports that none was set up.
        EXPECT_EQ(PipeServer::SendMsg(u"x"_s), u"[ZEMC IPC] Pipe not initialized"_s);

        // The second half runs a working conversation, showing that the failed Init left nothing
        // behind; ConnectWait goes back to 30 s for it.
        InstallLoader();
        Script(u"connect\nexpect SYNC\nexpect hello\nwrite done\\r\\n\n"_s);
        PipeServer::Options().ConnectWait = 30s;
        ASSERT_EQ(Init(), true);
        EXPECT_EQ(PipeServer::SendMsg(u"hello"_s), u"[ZEMC IPC] OK"_s);
        PipeServer::ReceiveClientMsg();
        EXPECT_TRUE(LogShows(log, c.log + QStringList { u"done"_s })) << log.Lines().join(u'|').toStdString();
        // The loop must have closed the pipe before the next case creates one.
        EXPECT_TRUE(
            QTest::qWaitFor([] { return !std::filesystem::exists(Platform::NamedPipePath(PipeServer::PipeName.toStdString())); }, Bound));
        // Removed so that the next case's record starts empty.
        QFile::remove(RecordPath());
    }
}

TEST_F(PipeServerTest, ALoaderThatStopsReadingGivesAnErrorStatus)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    const QString release = work.filePath(u"release"_s);
    // The loader reads SYNC and then stops reading until the release file appears, so the message
    // stays unread past the 2 s DrainWait.
    Script(u"connect\nexpect SYNC\nwaitfile "_s + release + u'\n');
    PipeServer::Options().DrainWait = 2s;
    ASSERT_EQ(Init(), true);
    EXPECT_EQ(
        PipeServer::SendMsg(u"_zemcmsg_gamepath D:\\Games\\"_s), u"[ZEMC IPC] Error: The mod loader did not read the line within 2 s"_s);
    EXPECT_EQ(Record().filter(u"line:"_s), QStringList { u"line: SYNC"_s });
    // Status texts never reach the log.
    QTest::qWait(0);
    EXPECT_EQ(log.Lines(), QStringList {});
    // The release file lets the loader read on and end the conversation, so that TearDown finds
    // the name free.
    QFile(release).open(QIODevice::WriteOnly);
    PipeServer::ReceiveClientMsg();
}

TEST_F(PipeServerTest, ASlowReaderHasOneBoundForBothLines)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    // Each line alone is read well within the bound, both together are not.
    Script(u"connect\npause 1500\nexpect SYNC\npause 1500\nexpect hello\n"_s);
    PipeServer::Options().DrainWait = 2s;
    ASSERT_EQ(Init(), true);
    // With a bound per line, SYNC read at 1.5 s would start a new 2 s wait and hello read at 3 s
    // would succeed; an error before 2.9 s shows one 2 s bound for both lines.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(PipeServer::SendMsg(u"hello"_s), u"[ZEMC IPC] Error: The mod loader did not read the line within 2 s"_s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
    // The loader still reads hello after the error, and the test waits for that before ending the
    // conversation.
    EXPECT_TRUE(RecordHas(u"line: hello"_s));
    PipeServer::ReceiveClientMsg();
}

TEST_F(PipeServerTest, APipeThatCannotBeMadeIsAnInitErrorNotAHeldPipe)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    Script(u"connect\n"_s);
    // The lock beside the pipe cannot be opened: a folder has its name.
    const std::filesystem::path lock = Platform::NamedPipePath(PipeServer::PipeName.toStdString()).string() + ".lock";
    ASSERT_TRUE(std::filesystem::create_directory(lock));
    std::optional<bool> result;
    // Init must not throw: it reports false and logs one Init Error line.
    EXPECT_NO_THROW(result = Init());
    EXPECT_EQ(result, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.Lines().size() == 1; }, Bound));
    EXPECT_TRUE(log.Lines().value(0).startsWith(u"[ZEMC IPC] Init Error: "_s)) << log.Lines().join(u'|').toStdString();
    // Nothing was started for a pipe that does not exist.
    EXPECT_EQ(Record(), QStringList {});
    // The folder is removed so that TearDown can create the pipe.
    std::filesystem::remove(lock);
}

TEST_F(PipeServerTest, ALoaderThatLeavesWithoutReadingIsNotReportedAsReached)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    // The loader closes without reading anything, so SendMsg must give an error rather than OK.
    Script(u"connect\nclose\n"_s);
    ASSERT_EQ(Init(), true);
    const QString status = PipeServer::SendMsg(u"_zemcmsg_gamepath D:\\Games\\"_s);
    EXPECT_TRUE(status.startsWith(u"[ZEMC IPC] Error: "_s)) << status.toStdString();
    PipeServer::ReceiveClientMsg();
}

TEST_F(PipeServerTest, ASendAfterTheConversationEndedReportsAnError)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    Script(u"connect\nwrite bye\\r\\n\nclose\n"_s);
    ASSERT_EQ(Init(), true);
    PipeServer::ReceiveClientMsg();
    ASSERT_TRUE(LogShows(log, { u"bye"_s }));
    // The pipe file is gone once the loop has ended. A send after that gives an error status, and
    // the status does not reach the log, which keeps only "bye".
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !std::filesystem::exists(Platform::NamedPipePath(PipeServer::PipeName.toStdString())); }, Bound));

    const QString status = PipeServer::SendMsg(u"_zemcmsg_gamepath D:\\Games\\"_s);
    EXPECT_TRUE(status.startsWith(u"[ZEMC IPC] Error: "_s)) << status.toStdString();
    EXPECT_EQ(log.Lines(), QStringList { u"bye"_s });
}

TEST_F(PipeServerTest, AForeignClientThatConnectsFirstIsDroppedAndTheLoaderStillGetsThrough)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    const QString go = work.filePath(u"go"_s);
    // The loader waits for the go file before connecting, so the pipe stays free for the foreign
    // process.
    Script(u"waitfile "_s + go + u"\nconnect\nexpect SYNC\nexpect hello\n"_s);
    QFuture<bool> init = QtConcurrent::run(&PipeServer::Init);
    const std::filesystem::path socket = Platform::NamedPipePath(PipeServer::PipeName.toStdString());
    // The socket path appears once Init has made the pipe, before anyone has connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(socket); }, Bound));

    // Another local program, not the one Init started, connects first.
    QProcess foreign;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ZEM_LOADER_SCRIPT"_s, u"connect\nreadall\n"_s);
    environment.insert(u"ZEM_LOADER_RECORD"_s, work.filePath(u"foreign.txt"_s));
    foreign.setProcessEnvironment(environment);
    foreign.start(QString::fromStdString(ZEM_STANDIN_LOADER), { PipeServer::PipeName });
    ASSERT_TRUE(foreign.waitForFinished(Bound));
    QFile foreignRecord(work.filePath(u"foreign.txt"_s));
    ASSERT_TRUE(foreignRecord.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(foreignRecord.readAll()).split(u'\n', Qt::SkipEmptyParts),
        (QStringList { u"argument: ZEMClient_PML_Pipe"_s, u"connected"_s, u"reading"_s, u"end of stream"_s }));
    EXPECT_FALSE(init.isFinished());

    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_EQ(Await(init), true);
    EXPECT_EQ(PipeServer::SendMsg(u"hello"_s), u"[ZEMC IPC] OK"_s);
    EXPECT_TRUE(RecordHas(u"line: hello"_s));
    PipeServer::ReceiveClientMsg();
}

TEST_F(PipeServerTest, ALoaderThatLeavesWithLinesUnreadIsReportedAsDisconnected)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    const QString leave = work.filePath(u"leave"_s);
    Script(u"connect\nwrite before leaving\\r\\n\nwaitfile "_s + leave + u"\nclose\n"_s);
    // With 200 ms the error text gives the bound as 0.2 s.
    PipeServer::Options().DrainWait = 200ms;
    ASSERT_EQ(Init(), true);
    EXPECT_EQ(PipeServer::SendMsg(u"hello"_s), u"[ZEMC IPC] Error: The mod loader did not read the line within 0.2 s"_s);
    PipeServer::ReceiveClientMsg();
    ASSERT_TRUE(LogShows(log, { u"before leaving"_s })) << Record().join(u'|').toStdString();
    // It goes with "SYNC" still unread: the conversation broke off.
    QFile(leave).open(QIODevice::WriteOnly);
    // The second log line is the report that the client left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines().size() == 2; }, Bound)) << log.Lines().join(u'|').toStdString();
    EXPECT_TRUE(log.Lines().at(1).startsWith(u"[ZEMC IPC] Client disconnected: "_s)) << log.Lines().join(u'|').toStdString();
}

TEST_F(PipeServerTest, ALoaderMayConnectThroughAProcessItStarted)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    const QString done = work.filePath(u"done"_s);
    // The loader itself never connects and stays; its child does the talking.
    Script(u"spawn\nwaitfile "_s + done + u'\n');
    // The child has its own script in another variable; the loader's spawn step starts it.
    qputenv("ZEM_LOADER_CHILD_SCRIPT", "connect\nexpect SYNC\nexpect hello\nwrite 子进程 ok\\r\\n\nclose\n");
    // Init waits up to 5 s for the child to connect.
    PipeServer::Options().ConnectWait = 5s;
    ASSERT_EQ(Init(), true);
    EXPECT_EQ(PipeServer::SendMsg(u"hello"_s), u"[ZEMC IPC] OK"_s);
    PipeServer::ReceiveClientMsg();
    EXPECT_TRUE(LogShows(log, { u"子进程 ok"_s })) << log.Lines().join(u'|').toStdString();
    // Two argument lines: the loader and its child both got the pipe name and wrote to the same
    // record.
    EXPECT_EQ(Record().count(u"argument: ZEMClient_PML_Pipe"_s), 2) << Record().join(u'|').toStdString();
    // The done file lets the loader exit, and the child's script is cleared for later tests.
    QFile(done).open(QIODevice::WriteOnly);
    qunsetenv("ZEM_LOADER_CHILD_SCRIPT");
}

TEST_F(PipeServerTest, TheAsynchronousSendWaitsOnThePoolAndGivesTheStatusOnceBothLinesWereRead)
{
    LogWindow log(LogWindow::Parts::Both);
    InstallLoader();
    Script(u"connect\npause 800\nexpect SYNC\nexpect hello\nclose\n"_s);
    ASSERT_EQ(Init(), true);
    // The caller's thread turns its event loop all the while.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QFuture<QString> status = PipeServer::SendMsgAsync(u"hello"_s);
    // The loader pauses 800 ms before reading, so the future cannot be finished at once.
    EXPECT_FALSE(status.isFinished());
    ASSERT_EQ(Await(status), u"[ZEMC IPC] OK"_s);
    EXPECT_TRUE(Record().contains(u"line: hello"_s)) << Record().join(u'|').toStdString();
    // More than 10 ticks of a 10 ms timer show that this thread's event loop kept running while
    // the send waited on the pool.
    EXPECT_GT(ticks, 10);
    PipeServer::ReceiveClientMsg();
}

TEST(PipeServerPath, TheLoaderIsFoundUnderTheBaseFolderWithNativeSeparators)
{
    const QChar separator = QDir::separator();
    // The base folder keeps its own ending separator and the rest adds one.
    for (const QString& base : QStringList { QDir::tempPath() + u"/程序 folder"_s, QDir::tempPath() + u"/程序 folder/"_s }) {
        PipeServer::Options().BaseDirectory = base;
        const QString folder = QDir::toNativeSeparators(QDir::tempPath() + u"/程序 folder"_s);
        EXPECT_EQ(PipeServer::LoaderPath(), folder + separator + separator + u"pml"_s + separator + u"palewireModLoader.exe"_s);
    }
    // With no base folder set, the path starts at the application's folder.
    PipeServer::Options().BaseDirectory.reset();
    EXPECT_TRUE(PipeServer::LoaderPath().startsWith(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())));
}

TEST(PipeServerLog, LinesArePostedToTheMainWindowsLogWhenItHasOne)
{
    struct Case {
        const char* name;
        LogWindow::Parts parts;
        QString windowName;
        bool shown;
    };
    const std::vector<Case> cases {
        { "the whole log", LogWindow::Parts::Both, u"MainWindow"_s, true },
        { "no scroll viewer", LogWindow::Parts::NoScrollViewer, u"MainWindow"_s, true },
        { "no LogText", LogWindow::Parts::NoLogText, u"MainWindow"_s, false },
        { "no main window", LogWindow::Parts::Both, u"SomeOtherWindow"_s, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWindow log(c.parts, c.windowName);
        const QString line = u"第 "_s + QString::number(1) + u" line from a pool thread"_s;
        // Log is called on a pool thread and waited for; the line must not appear until this
        // thread handles its events.
        QtConcurrent::run([line] { PipeServer::Log(line); }).waitForFinished();
        // Posted, not applied on the calling thread.
        EXPECT_EQ(log.Lines(), QStringList {});
        QTest::qWait(0);
        QCoreApplication::processEvents();
        // The line is shown only for a window named MainWindow that has LogText: without a scroll
        // viewer it still counts, but without LogText or under another name it does not.
        EXPECT_EQ(log.Lines(), c.shown ? QStringList { line } : QStringList {});
    }
}

TEST(PipeServerLog, TheScrollViewerFollowsTheNewestLine)
{
    LogWindow log(LogWindow::Parts::Both);
    for (int i = 0; i < 60; ++i)
        PipeServer::Log(u"line "_s + QString::number(i));
    // Posted lines may be spread over several turns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines().size() == 60; }, Bound));
    const QScrollBar* scroll = log.viewer->verticalScrollBar();
    // 60 lines overflow the 120-pixel viewer, so the scroll bar has a range and must stand at its
    // end.
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
}

}
