/*
 * Tests how the main window reports a running download in its status line and progress bar, and
 * how it asks a file manager to show where a file lies. DownloadProgress scripts a slow reply from
 * the test service, sent chunk by chunk with a delay, so each test can wait for every intermediate
 * status line in turn. GermanNumbers switches the process-wide default locale for one test's
 * scope, so percentages must come out with a decimal comma. Each test then waits for the closing
 * dialog, drains queued reports, and checks that the final state survives both late reports and
 * dismissing the dialog. FileLocation opens the window in SetUp and compares what reaches the file
 * manager record with what is logged.
 */
#include "DownloadFixture.h"

#include <QLocale>

namespace {

// The line the window shows in its normal state; a successful download must bring it back, even
// after an error state.
const QString Ok = QStringLiteral("ZEM 服务正常运行");

// A culture whose decimal point is a comma and whose digit groups would show.
class GermanNumbers {
public:
    // m_old has already been default-constructed by the time this body runs, so it holds the
    // locale that was the default before the switch.
    GermanNumbers() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~GermanNumbers() { QLocale::setDefault(m_old); }
    // Copying is deleted so that each switch is undone by exactly one destructor.
    GermanNumbers(const GermanNumbers&) = delete;
    GermanNumbers& operator=(const GermanNumbers&) = delete;

private:
    QLocale m_old;
};

}

class DownloadProgress : public DownloadFixture {
protected:
    // The body is three chunks, so reports arrive at 10000 and 20000 of 30000 bytes, which the
    // lines show as 33,33% and 66,67%.
    static constexpr std::size_t Chunk = 10000;

    // A listed file whose download the service then answers slowly, chunk by
    // chunk: with a length unless chunked, broken off after breakAfter bytes.
    void ServeSlowly(bool chunked, std::optional<std::size_t> breakAfter = std::nullopt)
    {
        // The file is listed under one name, but the scripted reply below replaces its content and
        // gives it a different name for saving.
        ServeFile(QStringLiteral("数据 文件.bin"), "listed");
        OpenAndSettle();
        ZemTest::ScriptedReply reply;
        reply.ContentType = "application/octet-stream";
        reply.Body = std::string(3 * Chunk, 'd');
        // The download is saved under this name rather than the listed one; the first test reads
        // it back as data file.bin in Downloads.
        reply.Headers = { { "Content-Disposition", "attachment; filename=\"data file.bin\"" } };
        reply.Chunked = chunked;
        // If set, the connection is cut after this many bytes; 2 * Chunk leaves 20000 of 30000 as
        // the last report before the failure.
        reply.BreakAfter = breakAfter;
        reply.ChunkSize = Chunk;
        // 700 ms between chunks leaves WaitLine's 8 s window time to catch each intermediate line
        // before the next one replaces it.
        reply.ChunkDelay = std::chrono::milliseconds(700);
        // The reply must be scripted before DoubleTap sends the download request, or that request
        // would not get it.
        service->Script(std::move(reply));
        DoubleTap(QStringLiteral("数据 文件.bin"));
    }

    bool WaitLine(const QString& line) const
    {
        // Polls the status text for up to 8000 ms and returns false on timeout, so the ASSERT can
        // print whatever line was showing last.
        return QTest::qWaitFor([&] { return Text("ServiceStatusText") == line; }, 8000);
    }
    // Lets reports still waiting in the queue arrive.
    static void Drain()
    {
        // Five passes of the event loop deliver progress reports still queued when the dialog
        // appeared, so the checks after them see their effect.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

TEST_F(DownloadProgress, WithALengthTheBarFollowsThePercentAndTheLineShowsBothCounts)
{
    const GermanNumbers german;
    ServeSlowly(false);
    // 10000 / 30000 is 33.333…, printed with two decimals and the German comma as 33,33.
    ASSERT_TRUE(WaitLine(QStringLiteral("正在下载：10000/30000 字节（33,33%）"))) << Text("ServiceStatusText").toStdString();
    EXPECT_FALSE(Bar()->IsIndeterminate());
    EXPECT_EQ(Bar()->value(), 33);
    ASSERT_TRUE(WaitLine(QStringLiteral("正在下载：20000/30000 字节（66,67%）"))) << Text("ServiceStatusText").toStdString();
    // The expected 66 for 66,67% shows that the bar value is cut off, not rounded up to 67.
    EXPECT_EQ(Bar()->value(), 66);

    // The last report comes just before the download completes and reaches
    // the window after it: completion stands.
    MessageDialog* dialog = WaitDialog();
    // The dialog exists before the last report is drained, so the checks below show that a late
    // report does not undo completion.
    ASSERT_NE(dialog, nullptr);
    Drain();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("下载完成"));
    EXPECT_EQ(Text("ServiceStatusText"), Ok);
    EXPECT_FALSE(Bar()->IsIndeterminate());
    // Completion sets the bar to a determinate 100 even though the last report said 66.
    EXPECT_EQ(Bar()->value(), 100);
    EXPECT_EQ(Read(InDownloads(QStringLiteral("data file.bin"))), QByteArray(3 * Chunk, 'd'));
    Press(dialog, QStringLiteral("确定"));
    // Closing the dialog must not reset the bar either.
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Bar()->IsIndeterminate());
    EXPECT_EQ(Bar()->value(), 100);
    // Exactly two log lines mention downloading: the start with the listed name, and the
    // completion with the saved path.
    EXPECT_EQ(Log().filter(QStringLiteral("下载")),
        QStringList({ QStringLiteral("开始下载：数据 文件.bin"), u"下载完成：" + InDownloads(QStringLiteral("data file.bin")) }));
}

TEST_F(DownloadProgress, WithoutALengthTheBarRunsAndTheLineShowsTheByteCount)
{
    const GermanNumbers german;
    ServeSlowly(true);
    ASSERT_TRUE(WaitLine(QStringLiteral("正在下载：10000 字节"))) << Text("ServiceStatusText").toStdString();
    // Chunked transfer gives no length, so there is no percentage and the bar keeps running.
    EXPECT_TRUE(Bar()->IsIndeterminate());
    ASSERT_TRUE(WaitLine(QStringLiteral("正在下载：20000 字节"))) << Text("ServiceStatusText").toStdString();
    EXPECT_TRUE(Bar()->IsIndeterminate());

    MessageDialog* dialog = WaitDialog();
    ASSERT_NE(dialog, nullptr);
    Drain();
    EXPECT_EQ(Text("ServiceStatusText"), Ok);
    // Completion switches the running bar to a determinate 100.
    EXPECT_FALSE(Bar()->IsIndeterminate());
    EXPECT_EQ(Bar()->value(), 100);
    Press(dialog, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Bar()->IsIndeterminate());
    EXPECT_EQ(Bar()->value(), 100);
}

TEST_F(DownloadProgress, AFailedDownloadLeavesTheBarAndTheLineAsTheLastReportLeftThem)
{
    // This test sets no locale, so the expected percent is built below with whatever QLocale() is
    // the default.
    ServeSlowly(false, 2 * Chunk);
    MessageDialog* dialog = WaitDialog();
    ASSERT_NE(dialog, nullptr);
    Drain();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("错误"));
    // 200.0 / 3 is 66.666…, formatted to two decimals in the current default locale, to match the
    // window's own formatting.
    const QString line = u"正在下载：20000/30000 字节（" + QLocale().toString(200.0 / 3, 'f', 2) + u"%）";
    EXPECT_EQ(Text("ServiceStatusText"), line);
    EXPECT_FALSE(Bar()->IsIndeterminate());
    // After the break the bar keeps the 66 from the last report; the failure does not move it.
    EXPECT_EQ(Bar()->value(), 66);
    Press(dialog, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Text("ServiceStatusText"), line);
    EXPECT_EQ(Bar()->value(), 66);
    // No completion line is logged for a download that broke off.
    EXPECT_TRUE(Log().filter(QStringLiteral("下载完成")).isEmpty());
}

TEST_F(DownloadProgress, AStateLineInTheErrorStateTurnsOkWhenADownloadSucceeds)
{
    ServeFile(QStringLiteral("a.txt"), "a");
    OpenAndSettle();
    // Puts the status line into an error state before the download starts; success must then
    // replace it with Ok.
    window->SetServiceStateError(QStringLiteral("检查失败"));
    DoubleTap(QStringLiteral("a.txt"));
    ASSERT_NE(WaitDialog(), nullptr);
    EXPECT_EQ(Text("ServiceStatusText"), Ok);
}

class FileLocation : public DownloadFixture {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, so that the window opened next sees the prepared fixture.
        DownloadFixture::SetUp();
        OpenAndSettle();
    }
};

TEST_F(FileLocation, AFileIsShownInItsFolderAndAFolderInTheFolderAboveIt)
{
    const QString folder = installation.Path(QStringLiteral("下载 目录/深 一层"));
    TestInstallation::Write(folder + QStringLiteral("/存档 1.zip"), "z");
    // The log size is taken now; the final check shows that no call below, valid or not, adds a
    // log line.
    const qsizetype logLines = Log().size();

    // These name nothing that exists and start nothing; they come first, so
    // a call they made would stand before the others in the record.
    for (const QString& nothing :
        { QString(), QStringLiteral("   "), installation.Path(QStringLiteral("缺少/的 目录/x.zip")), QStringLiteral("x.zip") })
        window->OpenFileLocation(nothing);

    struct Case {
        QString path;
        QString shown;
    };
    // A file shows its folder, a folder shows its parent, a trailing slash makes the path count as
    // the folder itself, and a missing file in an existing folder shows that folder.
    const Case cases[] = {
        { folder + QStringLiteral("/存档 1.zip"), folder },
        { folder, installation.Path(QStringLiteral("下载 目录")) },
        { folder + u'/', folder },
        { folder + QStringLiteral("/not there.zip"), folder },
    };
    QStringList expected;
    for (const Case& c : cases) {
        window->OpenFileLocation(c.path);
        expected.append(c.shown);
        // The record is compared in full each time, so a stray call from the empty or missing
        // paths above would shift the list and fail the check.
        EXPECT_EQ(WaitFileManagerFolders(expected.size()), expected) << c.path.toStdString();
    }
    EXPECT_EQ(Log().size(), logLines);
}

TEST_F(FileLocation, AFileManagerThatCannotBeStartedIsLoggedOnce)
{
    // Removing execute permission from xdg-open in bin makes starting the file manager fail.
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner);
    TestInstallation::Write(installation.Path(QStringLiteral("f.txt")), "f");
    const QStringList before = Log();
    window->OpenFileLocation(installation.Path(QStringLiteral("f.txt")));
    const QStringList after = Log();
    // The failure adds exactly one log line, and nothing reaches the folder record.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(after.last().startsWith(QStringLiteral("打开下载目录失败：xdg-open"))) << after.last().toStdString();
    EXPECT_TRUE(FileManagerFolders().isEmpty());
}
