/*
 * Drives the main window's startup service check against a scripted local test service, then reads
 * what the window shows: the status dot and text colour, the status line, the main pane, the file
 * rows, the current-folder line, the requests that reached the service and the run log. The
 * StartupCheck fixture adds colour readers and ExpectFailedState, the common picture of a check
 * that ended in failure. It also adds LogAfterStart, which asserts the three fixed start lines and
 * returns what follows them. Each test first sets what the service serves or replies (ServeFolder,
 * SetNotification, Script), then opens the window and waits before reading widgets. Looping tests
 * drop the window before each case so that each case runs a check of its own.
 */
#include "ServiceWindowFixture.h"

#include "views/widgets/ProgressBar.h"
#include "views/widgets/StatusDot.h"

using namespace ZEMClient::Views;

namespace {

// Opaque ARGB values (alpha byte FF). Each is compared with both the dot's fill and the status
// text's WindowText colour, so the dot and the text must agree.
const QRgb Green = 0xFF32CD32;
const QRgb Red = 0xFFCD5C5C;
const QRgb Goldenrod = 0xFFDAA520;
// Compared whole with MainContentText in ExpectFailedState, so any change to this wording in the
// window breaks every failure test that uses it.
const QString FailedPane = QStringLiteral("无法连接到 ZEM 服务，请将以下报错日志提供给开发者");
// The part of the log line that follows the InvalidOperationError prefix when the key is empty,
// blank or the placeholder.
const QString KeyMessage = QStringLiteral("AES Key 尚未配置。请在 MainWindow 顶部的 ClientAesKeyBase64 中填入服务端 AesKeyBase64。");
// The window writes these before any check output. LogAfterStart asserts them as the first three
// log entries, and the version here is the same one the requests send as clientVersion.
const QStringList StartLines
    = { QStringLiteral("ZEM 客户端已启动。"), QStringLiteral("客户端版本：1.0.7"), QStringLiteral("已成功连接至默认 ZEM 服务器。") };

}

class StartupCheck : public ServiceWindowFixture {
protected:
    // Converted to QRgb with alpha so it compares exactly with the constants above.
    QRgb Dot() const { return Child<StatusDot>("ServiceStatusDot")->Fill().rgba(); }
    QRgb TextColour() const { return Child<ElidedLabel>("ServiceStatusText")->palette().color(QPalette::WindowText).rgba(); }

    // The state every failure ends in here: red dot and text, the failure pane, no rows, and the
    // folder line back at the root.
    void ExpectFailedState() const
    {
        EXPECT_EQ(Dot(), Red);
        EXPECT_EQ(TextColour(), Red);
        EXPECT_EQ(Text("ServiceStatusText"), QStringLiteral("ZEM 服务连接失败"));
        EXPECT_EQ(Text("MainContentText"), FailedPane);
        EXPECT_EQ(Rows()->Count(), 0);
        EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/"));
    }

    // The log after the three start lines.
    QStringList LogAfterStart() const
    {
        // A mismatch in the first three lines is recorded but not fatal, so the caller's own
        // checks still run. mid(3) on a shorter log gives an empty list, not an error.
        const QStringList log = Log();
        EXPECT_EQ(log.mid(0, 3), StartLines);
        return log.mid(3);
    }
};

TEST_F(StartupCheck, GoodServiceTurnsGreenListsTheRootAndShowsTheAnnouncement)
{
    ServeFolder(QStringLiteral("模组"));
    ServeFolder(QStringLiteral("模组加载器"));
    // Served like any folder, but it must not appear among the rows checked below.
    ServeFolder(QStringLiteral("@eaDir"));
    ServeFile(QStringLiteral("新手指南.txt"), QByteArray(1536, 'x'));
    service->SetNotification("【公告】\n周六维护。");
    OpenAndSettle();

    EXPECT_EQ(Dot(), Green);
    EXPECT_EQ(TextColour(), Green);
    EXPECT_EQ(Text("ServiceStatusText"), QStringLiteral("ZEM 服务正常运行"));
    // Shown verbatim with its line break. Its 10 characters (four, the break, then five) are what
    // the log's length line reports.
    EXPECT_EQ(Text("MainContentText"), QStringLiteral("【公告】\n周六维护。"));
    // The service lists four entries, and the log's fetched count says 4, but @eaDir is left out
    // of the rows, so the view and the refreshed count show 3.
    EXPECT_EQ(RowNames(), QStringList({ QStringLiteral("模组"), QStringLiteral("模组加载器"), QStringLiteral("新手指南.txt") }));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/"));

    // The order is check, listing, announcement. The failure tests below show that each later
    // request is sent only after the earlier one succeeds.
    EXPECT_EQ(
        RequestPaths(), QStringList({ QStringLiteral("/check"), QStringLiteral("/zem/update-list"), QStringLiteral("/zem/notification") }));
    EXPECT_EQ(RequestMember(0, "clientVersion").toString(), QStringLiteral("1.0.7"));
    // The root is asked for with an empty relativePath, not "/".
    EXPECT_EQ(RequestMember(1, "relativePath").toString(), QString());
    EXPECT_EQ(RequestMember(2, "clientVersion").toString(), QStringLiteral("1.0.7"));
    // Each request must have an empty Refusal. The failing request's path is printed so the one at
    // fault can be seen.
    for (const auto& request : Requests())
        EXPECT_EQ(request.Refusal, "") << request.Path;

    // The start lines come before everything the check writes.
    EXPECT_EQ(LogAfterStart(),
        QStringList({ QStringLiteral("鉴权成功，服务：ZEM"), QStringLiteral("文件列表已获取，目录：/，项目数：4"),
            QStringLiteral("文件列表已刷新：/，共 3 项。"), QStringLiteral("有公告，正文长度：10 字符") }));
    // After a good check, all four controls are enabled again and the progress bar leaves
    // indeterminate mode, the reverse of the busy state tested next.
    for (const char* name : { "UpdateButton", "NotificationButton", "RefreshListButton", "TargetBox" })
        EXPECT_TRUE(Child<QWidget>(name)->isEnabled()) << name;
    EXPECT_FALSE(Child<ProgressBar>("DownloadProgress")->IsIndeterminate());
}

TEST_F(StartupCheck, WhileTheCheckRunsTheWindowIsBusyAndTheStateLineChecking)
{
    // The 400 ms stall before headers keeps the check running, so the reads below, made straight
    // after Open and before WaitIdle, see the busy state.
    ZemTest::ScriptedReply slow;
    slow.Body = R"({"ok":true,"service":"ZEM"})";
    slow.StallBeforeHeaders = std::chrono::milliseconds(400);
    service->Script(slow);
    Open();

    EXPECT_EQ(Dot(), Goldenrod);
    EXPECT_EQ(Text("ServiceStatusText"), QStringLiteral("正在检查 ZEM 服务状态..."));
    EXPECT_FALSE(Child<QPushButton>("NotificationButton")->isEnabled());
    EXPECT_FALSE(Child<QComboBox>("TargetBox")->isEnabled());
    EXPECT_TRUE(Child<ProgressBar>("DownloadProgress")->IsIndeterminate());
    // ASSERT, so a wait that timed out stops the test instead of reading a dot that could still be
    // amber.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Dot(), Green);
}

TEST_F(StartupCheck, AnnouncementOfWhiteSpaceOnlyShowsThatThereIsNone)
{
    // Blanks, an ideographic space, a no-break space and line breaks.
    for (const char* blank : { "", " \t", "\u3000\u00A0\r\n\n" }) {
        // The empty string, ASCII blanks, and Unicode spaces with line breaks must all count as no
        // announcement.
        service->SetNotification(blank);
        window.reset();
        OpenAndSettle();
        EXPECT_EQ(Text("MainContentText"), QStringLiteral("暂无公告。")) << blank;
    }
}

// A 200 reply whose ok is false is treated as a failed check: nothing is listed and no further
// request is sent.
TEST_F(StartupCheck, OkFalseStopsAfterTheCheck)
{
    Script(200, R"({"ok":false,"service":"ZEM","message":"key mismatch"})");
    OpenAndSettle();

    EXPECT_EQ(Dot(), Red);
    EXPECT_EQ(Text("ServiceStatusText"), QStringLiteral("ZEM 服务响应异常"));
    // This failure has its own status and pane texts. That is why ExpectFailedState, which expects
    // the connection-failure texts, is not used here.
    EXPECT_EQ(Text("MainContentText"), QStringLiteral("ZEM 服务响应异常。"));
    EXPECT_EQ(Rows()->Count(), 0);
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/"));
    EXPECT_EQ(RequestPaths(), QStringList({ QStringLiteral("/check") }));
    EXPECT_EQ(LogAfterStart(), QStringList({ QStringLiteral("鉴权失败或服务响应异常") }));
}

TEST_F(StartupCheck, AListingThatFailsAfterAGoodCheckEndsRedWithoutTheAnnouncement)
{
    // The test expects these two replies to answer /check and then the listing, in that order.
    Script(200, R"({"ok":true,"service":"ZEM"})");
    Script(500, R"({"ok":false,"message":"disk gone"})");
    OpenAndSettle();

    ExpectFailedState();
    EXPECT_EQ(RequestPaths(), QStringList({ QStringLiteral("/check"), QStringLiteral("/zem/update-list") }));
    const QStringList after = LogAfterStart();
    ASSERT_GE(after.size(), 2);
    EXPECT_EQ(after[0], QStringLiteral("鉴权成功，服务：ZEM"));
    // Only this line's prefix is fixed. The HTTP status and the service's message must appear
    // somewhere in the log, not necessarily on this line.
    EXPECT_TRUE(after[1].startsWith(QStringLiteral("启动检查失败：InvalidOperationError: "))) << after[1].toStdString();
    EXPECT_TRUE(after.join(u'\n').contains(QStringLiteral("500"))) << after.join(u'\n').toStdString();
    EXPECT_TRUE(after.join(u'\n').contains(QStringLiteral("disk gone"))) << after.join(u'\n').toStdString();
}

// A refused connection fails in transport, so the log names HttpRequestError rather than an HTTP
// status.
TEST_F(StartupCheck, UnreachableServiceEndsRedWithTheTransportFailureInTheLog)
{
    // Nothing listens on port 1 of the loopback address.
    Build(installation.Environment(QStringLiteral("http://127.0.0.1:1"), keyBase64));
    OpenAndSettle();

    ExpectFailedState();
    const QStringList after = LogAfterStart();
    ASSERT_FALSE(after.isEmpty());
    EXPECT_TRUE(after[0].startsWith(QStringLiteral("启动检查失败：HttpRequestError: "))) << after.join(u'\n').toStdString();
}

// Missing configuration is caught before anything is sent. Each case ends in the failed state with
// an InvalidOperationError line, and the service sees no request in any of the five cases.
TEST_F(StartupCheck, UnconfiguredKeyOrBlankCustomServerSendsNoRequest)
{
    const QString serverMessage = QStringLiteral("服务器地址为空。");
    struct Case {
        const char* name;
        QString key;
        bool blankCustomServer;
        QString message;
    };
    // The blanks-only and padded-placeholder cases require the key to count as missing once its
    // blanks are trimmed. The last case requires the server address to be checked before the key.
    const Case cases[] = {
        { "blank key", QString(), false, KeyMessage },
        { "blanks only", QStringLiteral("   "), false, KeyMessage },
        { "placeholder with blanks", QStringLiteral("  CHANGE_ME_PASTE_YOUR_AES_KEY_HERE "), false, KeyMessage },
        { "blank custom server", keyBase64, true, serverMessage },
        { "both missing: the server wins", QString(), true, serverMessage },
    };
    for (const Case& c : cases) {
        window.reset();
        Build(installation.Environment(BaseUrl(), c.key));
        // The custom entry is added here, so it is index 1. Choosing it must leave ServerBox empty
        // instead of filling in the default address.
        if (c.blankCustomServer) {
            auto* target = Child<QComboBox>("TargetBox");
            target->addItem(QStringLiteral("自定义服务器"), QStringLiteral("custom"));
            target->setCurrentIndex(1);
            EXPECT_EQ(Child<QLineEdit>("ServerBox")->text(), QString()) << c.name;
        }
        OpenAndSettle();
        ExpectFailedState();
        const QStringList after = LogAfterStart();
        ASSERT_FALSE(after.isEmpty()) << c.name;
        EXPECT_EQ(after[0], u"启动检查失败：InvalidOperationError: " + c.message) << c.name;
        // The configured key must never appear in the log, even inside failure messages.
        EXPECT_FALSE(Log().join(u'\n').contains(keyBase64)) << c.name;
    }
    // Checked once after the loop: no case sent anything, including the one with a valid key.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(StartupCheck, ASecondOpeningRunsNoSecondCheck)
{
    // One pass with a good service and one where the first request gets 503, so neither a passed
    // nor a failed check runs again when the window is hidden and shown.
    for (const bool good : { true, false }) {
        window.reset();
        if (!good)
            Script(503, "{}");
        const std::size_t before = Requests().size();
        OpenAndSettle();
        const std::size_t afterFirst = Requests().size();
        EXPECT_GT(afterFirst, before);
        const QStringList log = Log();
        window->hide();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The fixed 100 ms gives a second check time to start before idleness, the request count
        // and the log are compared.
        QTest::qWait(100);
        EXPECT_TRUE(IsIdle());
        EXPECT_EQ(Requests().size(), afterFirst) << good;
        EXPECT_EQ(Log(), log) << good;
    }
}

// Server changes before the window is first shown send nothing. After that, choosing the custom
// entry runs the check at once.
TEST_F(StartupCheck, ChangingTheServerRunsTheCheckOnlyAfterTheFirstOpening)
{
    Build();
    auto* target = Child<QComboBox>("TargetBox");
    auto* box = Child<QLineEdit>("ServerBox");
    auto* label = Child<QLabel>("ServerLabel");
    target->addItem(QStringLiteral("自定义服务器"), QStringLiteral("custom"));
    target->setCurrentIndex(1);
    // The default's address is no address of the user's.
    EXPECT_EQ(box->text(), QString());
    EXPECT_FALSE(box->isHidden());
    EXPECT_FALSE(label->isHidden());
    // Back on the default, the box holds the default address and both the box and its label are
    // hidden.
    target->setCurrentIndex(0);
    EXPECT_EQ(box->text(), BaseUrl());
    EXPECT_TRUE(box->isHidden());
    EXPECT_TRUE(label->isHidden());
    EXPECT_TRUE(Requests().empty());

    // Serving a nested path makes 模组 a folder at the root, so the test can double-tap into it.
    ServeFolder(QStringLiteral("模组/子目录"));
    OpenAndSettle();
    DoubleTap(QStringLiteral("模组"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/模组"));

    // An address the user typed stays when the custom entry is chosen, and is
    // used without its blanks. This check fails at its first request.
    box->setText(u"  " + BaseUrl() + u"/  ");
    // Answers the check that the switch below starts.
    Script(500, "{}");
    const std::size_t before = Requests().size();
    // Choosing index 1 starts the check by itself. The box keeps the typed text exactly, blanks
    // and trailing slash included.
    target->setCurrentIndex(1);
    EXPECT_EQ(box->text(), u"  " + BaseUrl() + u"/  ");
    ASSERT_TRUE(WaitIdle());
    // Exactly one new request: the failed check stops before any listing.
    ASSERT_EQ(Requests().size(), before + 1);
    EXPECT_EQ(Requests().back().Path, "/check");
    ExpectFailedState();

    // The folder text went back to the root, but the browser still stands in the folder it listed.
    Click("RefreshListButton");
    ASSERT_TRUE(WaitIdle());
    // The last request is the refresh's listing. It names 模组 without the leading slash the folder
    // line shows, and the refresh restores that line.
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), QStringLiteral("模组"));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/模组"));
}
