/*
 * Checks how the main window guards its service commands. A running command disables the listed
 * controls and shows an indeterminate progress bar. A failure writes the full error line to the
 * log and shows only its message in a dialog, and the window stays busy until that dialog is
 * closed. Further cases cover a missing key, a blank custom server, a second command started while
 * one runs, announcement dialogs, and a command whose window is destroyed while it waits on the
 * service.
 */
#include "ServiceWindowFixture.h"

#include "views/widgets/ProgressBar.h"

using namespace ZEMClient::Views;

namespace {

// Controls expected to be disabled while a command runs; the file list is not among them, which
// lets the double-tap test start a second command.
const char* const BusyControls[] = { "UpdateButton", "NotificationButton", "RefreshListButton", "DownloadSelectedButton",
    "OpenGameInstallDirectoryButton", "SwitchGameVersion", "TargetBox", "ServerBox" };
// The exact text expected in the dialog and, after the error type prefix, in the log.
const QString KeyMessage = QStringLiteral("AES Key 尚未配置。请在 MainWindow 顶部的 ClientAesKeyBase64 中填入服务端 AesKeyBase64。");

}

using GuardedCommands = ServiceWindowFixture;

TEST_F(GuardedCommands, BusyWhileRunningThenTheErrorLineAndDialogAndBusyUntilItCloses)
{
    ServeFolder(QStringLiteral("模组/合集"));
    ServeFile(QStringLiteral("模组/a.zip"));
    OpenAndSettle();
    DoubleTap(QStringLiteral("模组"));
    ASSERT_TRUE(WaitIdle());
    const QStringList rows = RowNames();
    ASSERT_EQ(rows, QStringList({ QStringLiteral("返回上一级"), QStringLiteral("合集"), QStringLiteral("a.zip") }));

    // A 500 reply with ok false, delayed 300 ms before its headers so the busy state can be
    // checked first.
    ZemTest::ScriptedReply failing;
    failing.Status = 500;
    failing.Body = R"({"ok":false,"message":"磁盘故障"})";
    failing.StallBeforeHeaders = std::chrono::milliseconds(300);
    service->Script(failing);
    Click("RefreshListButton");
    // Checked right after the click, while the reply is still stalled.
    for (const char* name : BusyControls)
        EXPECT_FALSE(Child<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(Child<ProgressBar>("DownloadProgress")->IsIndeterminate());

    MessageDialog* dialog = WaitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("错误"));
    EXPECT_EQ(dialog->size(), QSize(460, 300));
    const QString message = dialog->MessageText()->text();
    EXPECT_TRUE(message.contains(QStringLiteral("磁盘故障"))) << message.toStdString();
    // The dialog shows the message without the error type.
    EXPECT_FALSE(message.contains(QStringLiteral("InvalidOperationError"))) << "the dialog shows the message alone";

    // The full description is in the log before the dialog closes, and the window stays busy until it does.
    const QStringList log = Log();
    // Searches from the end for the last line with the error prefix; the description may span
    // several log lines, so everything from there on is joined before comparing.
    qsizetype errorLine = log.size() - 1;
    while (errorLine >= 0 && !log[errorLine].startsWith(QStringLiteral("错误：InvalidOperationError: ")))
        --errorLine;
    ASSERT_GE(errorLine, 0) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.mid(errorLine).join(u'\n').startsWith(u"错误：InvalidOperationError: " + message)) << log.join(u'\n').toStdString();
    // After 100 ms with the dialog open, the window must still be busy.
    QTest::qWait(100);
    EXPECT_FALSE(IsIdle());
    Press(dialog, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle(1000));

    // A failed listing changes nothing.
    EXPECT_EQ(RowNames(), rows);
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/模组"));
    // The failed refresh asked for the current folder, and a second refresh asks for the same one.
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), QStringLiteral("模组"));
    Click("RefreshListButton");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), QStringLiteral("模组"));
}

TEST_F(GuardedCommands, WithoutAKeyEveryCommandEndsInTheErrorAndSendsNothing)
{
    // The key given here is one the window treats as not configured.
    Build(installation.Environment(BaseUrl(), QStringLiteral(" CHANGE_ME_PASTE_YOUR_AES_KEY_HERE ")));
    OpenAndSettle();
    // Each command must add exactly one log line and end in the key error, and across all four no
    // request may reach the service.
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        { "refresh", [&] { Click("RefreshListButton"); } },
        { "announcement", [&] { Click("NotificationButton"); } },
        { "download selected", [&] { Click("DownloadSelectedButton"); } },
        { "double-tap", [&] { QTest::mouseDClick(Files()->viewport(), Qt::LeftButton, {}, QPoint(20, 20)); } },
    };
    for (const auto& [name, run] : commands) {
        const qsizetype before = Log().size();
        run();
        MessageDialog* dialog = WaitDialog();
        ASSERT_NE(dialog, nullptr) << name;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("错误")) << name;
        EXPECT_EQ(dialog->MessageText()->text(), KeyMessage) << name;
        EXPECT_EQ(Log().mid(before), QStringList({ u"错误：InvalidOperationError: " + KeyMessage })) << name;
        Press(dialog, QStringLiteral("确定"));
        ASSERT_TRUE(WaitIdle()) << name;
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(GuardedCommands, BlankCustomServerEndsTheCommandWithItsMessage)
{
    Build();
    auto* target = Child<QComboBox>("TargetBox");
    target->addItem(QStringLiteral("自定义服务器"), QStringLiteral("custom"));
    target->setCurrentIndex(1);
    OpenAndSettle();
    // Set after the window settles; a blank and a tab count as an empty address.
    Child<QLineEdit>("ServerBox")->setText(QStringLiteral("  \t"));
    Click("RefreshListButton");
    MessageDialog* dialog = WaitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->MessageText()->text(), QStringLiteral("服务器地址为空。"));
    EXPECT_EQ(Log().last(), QStringLiteral("错误：InvalidOperationError: 服务器地址为空。"));
    Press(dialog, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(GuardedCommands, ADoubleTapWhileACommandRunsStartsASecondOne)
{
    ServeFolder(QStringLiteral("模组"));
    ServeFile(QStringLiteral("模组/a.zip"));
    ServeFile(QStringLiteral("新手指南.txt"));
    OpenAndSettle();
    const std::size_t before = Requests().size();

    ZemTest::ScriptedReply slow;
    slow.Body = R"({"ok":true,"relativePath":"","items":[{"name":"慢","relativePath":"慢","isDirectory":true}]})";
    // A 1.5 s stall, so the first refresh is still waiting when the double tap comes.
    slow.StallBeforeHeaders = std::chrono::milliseconds(1500);
    service->Script(slow);
    Click("RefreshListButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Requests().size() == before + 1; }, 2000));
    ASSERT_FALSE(IsIdle());

    // The list stays usable; the second command lists the folder at once and,
    // the busy state not being counted, ends it while the first still runs.
    DoubleTap(QStringLiteral("模组"));
    // The 1200 ms bound is shorter than the 1500 ms stall, so the idle state comes from the second
    // command ending.
    ASSERT_TRUE(WaitIdle(1200));
    EXPECT_EQ(Requests().size(), before + 2);
    EXPECT_EQ(RequestMember(before + 1, "relativePath").toString(), QStringLiteral("模组"));
    EXPECT_EQ(RowNames(), QStringList({ QStringLiteral("返回上一级"), QStringLiteral("a.zip") }));

    // The later listing to complete decides what the list shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowNames() == QStringList({ QStringLiteral("慢") }); }, 4000));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/"));
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(GuardedCommands, AnnouncementGoesToThePaneAndALargeDialog)
{
    // Each case is announcement text, expected pane and dialog text, and log summary. The first
    // counts 5 + 1 + 3 = 9 characters. Blank, ideographic space and newline count 3 but show the
    // no-announcement text, and an empty body logs that there is none.
    const std::tuple<const char*, QString, QString> cases[] = {
        { "第一条公告\n第二行", QStringLiteral("第一条公告\n第二行"), QStringLiteral("有公告，正文长度：9 字符") },
        { " \u3000\n", QStringLiteral("暂无公告。"), QStringLiteral("有公告，正文长度：3 字符") },
        { "", QStringLiteral("暂无公告。"), QStringLiteral("无公告") },
    };
    OpenAndSettle();
    for (const auto& [announcement, shown, summary] : cases) {
        service->SetNotification(announcement);
        Click("NotificationButton");
        MessageDialog* dialog = WaitDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ZEM 公告"));
        // Announcements get a fixed 886 × 559 dialog, larger than the 460 × 300 error dialog.
        EXPECT_EQ(dialog->size(), QSize(886, 559));
        EXPECT_EQ(dialog->MessageText()->text(), shown);
        EXPECT_EQ(Text("MainContentText"), shown);
        EXPECT_EQ(Log().last(), summary);
        // As with errors, the window stays busy until the dialog is closed.
        EXPECT_FALSE(IsIdle());
        Press(dialog, QStringLiteral("确定"));
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(RequestPaths().last(), QStringLiteral("/zem/notification"));
    EXPECT_EQ(RequestMember(Requests().size() - 1, "clientVersion").toString(), QStringLiteral("1.0.7"));
}

// A command whose window goes away while it waits on the service stops when
// it resumes: it touches nothing of the window (the sanitizer build would
// report the freed memory) and reports nothing.
TEST_F(GuardedCommands, ACommandWhoseWindowIsGoneStopsWhenItResumes)
{
    ServeFolder(QStringLiteral("模组"));
    OpenAndSettle();
    const std::size_t before = Requests().size();

    ZemTest::ScriptedReply stalled;
    stalled.Body = R"({"ok":true,"relativePath":"","items":[{"name":"迟到","relativePath":"迟到","isDirectory":true}]})";
    // The 600 ms stall is well inside the 1200 ms wait below.
    stalled.StallBeforeHeaders = std::chrono::milliseconds(600);
    service->Script(stalled);
    Click("RefreshListButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Requests().size() == before + 1; }, 2000));
    ASSERT_FALSE(IsIdle());

    window->close();
    window.reset();
    // Long enough for the stalled reply to have come, had the request still been waiting for it.
    QTest::qWait(1200);
    // Any message dialog left on screen would mean the command reported after its window was gone.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<MessageDialog*>(widget), nullptr) << "no error dialog for a window that is gone";
    // Only the one stalled request was ever sent; nothing follows once the window is destroyed.
    EXPECT_EQ(Requests().size(), before + 1);
}
