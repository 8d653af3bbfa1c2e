/*
 * End-to-end checks of the main window's file browser against a served folder tree: entering
 * folders, the back row, hidden names, following the folder the service reports, the download
 * button's caption and the handling of double-clicks. Each test lays out files and folders with
 * ServeFile and ServeFolder, opens the window and lets it settle. It then drives the window by
 * rows and buttons and reads back the row names, the current-directory text, the log and the
 * relative path of the last recorded request. Script supplies a scripted reply to reproduce broken
 * or unusual listings.
 */
#include "ServiceWindowFixture.h"

#include <QLocale>

using namespace ZEMClient::Views;

namespace {

const QString Back = QStringLiteral("返回上一级");

}

// Adds row lookup by name, a double-tap that waits for its command, and the download button's
// caption on top of the shared service fixture.
class FileBrowsing : public ServiceWindowFixture {
protected:
    const FileItemViewModel* Row(const QString& name) const { return Rows()->At(RowOf(name)); }

    // Opens the row and waits for its command to end.
    void Enter(const QString& name)
    {
        DoubleTap(name);
        // A failed ASSERT here returns from this helper only, and the calling test goes on with
        // its later checks.
        ASSERT_TRUE(WaitIdle());
    }

    QString Caption() const { return Child<QPushButton>("DownloadSelectedButton")->text(); }
};

TEST_F(FileBrowsing, WalksDownIntoNestedFoldersAndBackWithTheBackRow)
{
    // The 1536-byte and 2 MiB files are sized so their size texts land exactly on 1.50 KB and 2.00
    // MB. @eaDir is served to show that it is fetched but not listed.
    ServeFile(QStringLiteral("a/b/c/deep.txt"));
    ServeFile(QStringLiteral("a/b/f1.txt"), QByteArray(1536, 'x'));
    ServeFile(QStringLiteral("a/b/f2.zip"), QByteArray(2 * 1048576, 'x'));
    ServeFolder(QStringLiteral("a/b/@eaDir"));
    OpenAndSettle();
    EXPECT_EQ(RowNames(), QStringList({ QStringLiteral("a") }));
    // The refresh line counts the rows shown; the root has no back row.
    EXPECT_TRUE(Log().contains(QStringLiteral("文件列表已刷新：/，共 1 项。")));

    Enter(QStringLiteral("a"));
    EXPECT_EQ(RowNames(), QStringList({ Back, QStringLiteral("b") }));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/a"));
    EXPECT_EQ(Log().last(), QStringLiteral("文件列表已刷新：/a，共 1 项。"));

    Enter(QStringLiteral("b"));
    EXPECT_EQ(RowNames(), QStringList({ Back, QStringLiteral("c"), QStringLiteral("f1.txt"), QStringLiteral("f2.zip") }));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/a/b"));
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), QStringLiteral("a/b"));
    // At a/b the service sends four items, c, f1.txt, f2.zip and @eaDir, so the fetched line says
    // 4. The hidden @eaDir drops out and the back row is not counted, so the refreshed line says 3
    // even though four rows show.
    EXPECT_EQ(Log().mid(Log().size() - 2),
        QStringList({ QStringLiteral("文件列表已获取，目录：/a/b，项目数：4"), QStringLiteral("文件列表已刷新：/a/b，共 3 项。") }));

    // What each row shows.
    const FileItemViewModel* back = Rows()->At(0);
    // The back row points at the parent of the current folder, so from a/b it leads to a.
    EXPECT_TRUE(back->IsParentDirectory);
    EXPECT_EQ(back->RelativePath, QStringLiteral("a"));
    const QLocale locale;
    const auto shown = [&](const QString& name, int role) { return Rows()->index(RowOf(name)).data(role).toString(); };
    EXPECT_EQ(shown(Back, FileListModel::TypeTextRole), QStringLiteral("返回"));
    EXPECT_EQ(shown(Back, FileListModel::SizeTextRole), QStringLiteral("-"));
    EXPECT_EQ(shown(QStringLiteral("c"), FileListModel::TypeTextRole), QStringLiteral("DIR"));
    EXPECT_EQ(shown(QStringLiteral("c"), FileListModel::SizeTextRole), QStringLiteral("-"));
    EXPECT_EQ(shown(QStringLiteral("f1.txt"), FileListModel::TypeTextRole), QStringLiteral("FILE"));
    // 1536 / 1024 = 1.5, written in the user's locale with two decimals; 2,097,152 / 1024 / 1024
    // gives 2.00 MB.
    EXPECT_EQ(shown(QStringLiteral("f1.txt"), FileListModel::SizeTextRole), locale.toString(1.5, 'f', 2) + u" KB");
    EXPECT_EQ(shown(QStringLiteral("f2.zip"), FileListModel::SizeTextRole), locale.toString(2.0, 'f', 2) + u" MB");
    EXPECT_EQ(shown(QStringLiteral("f2.zip"), FileListModel::RelativePathRole), QStringLiteral("a/b/f2.zip"));

    // Leaving by the back row requests the parent, and a second step back from a reaches the root,
    // where no back row is shown.
    Enter(Back);
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), QStringLiteral("a"));
    EXPECT_EQ(RowNames(), QStringList({ Back, QStringLiteral("b") }));
    Enter(Back);
    EXPECT_EQ(RowNames(), QStringList({ QStringLiteral("a") }));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/"));
}

TEST_F(FileBrowsing, HiddenNamesAreLeftOutInAnyLetterCase)
{
    // Three hidden folders and two hidden files in mixed letter case, beside three names that only
    // resemble the hidden ones.
    for (const char* folder : { "@EADIR", "#Recycle", "ZemClient-cache" })
        ServeFolder(QString::fromUtf8(folder));
    for (const char* file : { "ZEMCLIENT-update.zip", "zemclient-", "zemclient", "old#recycle", "x@eaDir" })
        ServeFile(QString::fromUtf8(file));
    OpenAndSettle();
    EXPECT_EQ(RowNames(), QStringList({ QStringLiteral("old#recycle"), QStringLiteral("x@eaDir"), QStringLiteral("zemclient") }));
    // All eight entries count as fetched, but only the three visible ones count as refreshed. The
    // two lines checked are the third- and second-to-last log lines.
    EXPECT_EQ(Log().mid(Log().size() - 3, 2),
        QStringList({ QStringLiteral("文件列表已获取，目录：/，项目数：8"), QStringLiteral("文件列表已刷新：/，共 3 项。") }));
}

TEST_F(FileBrowsing, FollowsTheFolderTheServiceNames)
{
    ServeFolder(QStringLiteral("a"));
    OpenAndSettle();
    // The scripted reply says ok is false and names b/ rather than the requested a, yet the
    // browser still takes its items and its folder.
    Script(200, R"({"ok":false,"relativePath":"b/","items":[{"name":"x.txt","relativePath":"b/x.txt","isDirectory":false,"size":5}]})");
    Enter(QStringLiteral("a"));
    // The request carried a, but the shown folder is the reply's b/ cleaned to b. The back row
    // then leads to the root, an empty path.
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), QStringLiteral("a"));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/b"));
    EXPECT_EQ(RowNames(), QStringList({ Back, QStringLiteral("x.txt") }));
    EXPECT_EQ(Rows()->At(0)->RelativePath, QString());
    EXPECT_EQ(Log().last(), QStringLiteral("文件列表已刷新：/b，共 1 项。"));
}

TEST_F(FileBrowsing, DownloadButtonNamesWhatTheSelectedRowDoes)
{
    ServeFolder(QStringLiteral("模组/合集"));
    ServeFile(QStringLiteral("模组/更快的传送带.zip"));
    OpenAndSettle();
    // With nothing selected the caption is the generic download text. Entering a folder clears the
    // selection, so the caption falls back to that text again.
    EXPECT_EQ(Caption(), QStringLiteral("下载选中文件"));
    Enter(QStringLiteral("模组"));
    EXPECT_EQ(Caption(), QStringLiteral("下载选中文件"));
    EXPECT_TRUE(Files()->selectionModel()->selectedIndexes().isEmpty());

    // The caption names what the button would do: go back for the back row, open a folder, or
    // download a file.
    const std::pair<QString, QString> cases[] = {
        { Back, QStringLiteral("返回上一级") },
        { QStringLiteral("合集"), QStringLiteral("进入 合集 文件夹") },
        { QStringLiteral("更快的传送带.zip"), QStringLiteral("下载 更快的传送带.zip") },
    };
    for (const auto& [row, caption] : cases) {
        Select(row);
        EXPECT_EQ(Caption(), caption);
    }
    // A refresh empties the selection along with the list, so the caption returns to the generic
    // text.
    Click("RefreshListButton");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Caption(), QStringLiteral("下载选中文件"));

    // The button opens a folder row as the double-tap does.
    Select(QStringLiteral("合集"));
    Click("DownloadSelectedButton");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/模组/合集"));
}

TEST_F(FileBrowsing, AReplyWithoutItemsOrWithAnEmptyEntryFailsAfterTheListIsEmptied)
{
    // Each case gives the reply to script, the rows left after the failure, and the path the next
    // refresh must request.
    struct Case {
        const char* name;
        std::string reply;
        QStringList rows;
        QString nextRequest;
    };
    // Without items the list keeps only the back row. With a null entry, the rows before it (here
    // k) are already added when the reply is rejected.
    const Case cases[] = {
        { "no items", R"({"ok":true,"relativePath":"x/y"})", { Back }, QStringLiteral("x/y") },
        { "a null entry", R"({"ok":true,"relativePath":"z","items":[{"name":"k","relativePath":"z/k"},null]})",
            { Back, QStringLiteral("k") }, QStringLiteral("z") },
    };
    ServeFolder(QStringLiteral("a/b"));
    for (const Case& c : cases) {
        // Each case gets a fresh window, so state from the first case cannot carry into the
        // second.
        window.reset();
        OpenAndSettle();
        Enter(QStringLiteral("a"));
        Script(200, c.reply);
        Click("RefreshListButton");
        MessageDialog* dialog = WaitDialog();
        ASSERT_NE(dialog, nullptr) << c.name;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("错误")) << c.name;
        EXPECT_TRUE(Log().join(u'\n').contains(u"错误：InvalidOperationError: " + dialog->MessageText()->text())) << c.name;
        EXPECT_EQ(RowNames(), c.rows) << c.name;
        // The current-directory text still shows /a after the failure, even though the next
        // request goes to the reply's folder.
        EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/a")) << c.name;
        Press(dialog, QStringLiteral("确定"));
        ASSERT_TRUE(WaitIdle()) << c.name;

        // The browser now stands where the reply said.
        Click("RefreshListButton");
        // The reply's folder is not served, so this refresh may end in a further dialog, which is
        // closed before the request path is read.
        if (MessageDialog* notFound = WaitDialog())
            Press(notFound, QStringLiteral("确定"));
        ASSERT_TRUE(WaitIdle()) << c.name;
        EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), c.nextRequest) << c.name;
    }
}

TEST_F(FileBrowsing, NothingSelectedAsksForASelectionOnTheButtonAndDoesNothingOnADoubleTap)
{
    ServeFile(QStringLiteral("a.txt"));
    OpenAndSettle();
    // The request count is taken before the clicks, because neither the button nor the double-tap
    // may send a request.
    const std::size_t before = Requests().size();
    Click("DownloadSelectedButton");
    MessageDialog* dialog = WaitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("未选择文件"));
    EXPECT_EQ(dialog->MessageText()->text(), QStringLiteral("请先在文件列表中选择一个文件或文件夹。"));
    // The prompt has a fixed size, and the window counts as busy while the prompt stays open.
    EXPECT_EQ(dialog->size(), QSize(460, 300));
    EXPECT_FALSE(IsIdle());
    Press(dialog, QStringLiteral("确定"));
    ASSERT_TRUE(WaitIdle());

    // Below the only row: nothing is selected, so nothing happens beyond the brief busy state.
    QTest::mouseDClick(Files()->viewport(), Qt::LeftButton, {}, QPoint(20, Files()->viewport()->height() - 5));
    ASSERT_TRUE(WaitIdle());
    QTest::qWait(50);
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_EQ(Requests().size(), before);
    EXPECT_EQ(RowNames(), QStringList({ QStringLiteral("a.txt") }));
}

// Whatever empties or refills the list, the caption follows: a failed
// start-up check, a listing without items, a service that says no.
TEST_F(FileBrowsing, TheCaptionFollowsEveryWayTheListChanges)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "a failed start-up check",
            [this] {
                // Switching the target to an added custom entry makes the start-up check fail.
                auto* target = Child<QComboBox>("TargetBox");
                target->addItem(QStringLiteral("自定义服务器"), QStringLiteral("custom"));
                target->setCurrentIndex(1);
            } },
        { "a listing without items",
            [this] {
                // A listing reply with no items array fails and shows a dialog, which is dismissed
                // if it appears.
                Script(200, R"({"ok":true,"relativePath":""})");
                Click("RefreshListButton");
                if (MessageDialog* dialog = WaitDialog())
                    Press(dialog, QStringLiteral("确定"));
            } },
        { "a check the service refuses",
            [this] {
                // The check reply says ok is false once the target is switched to a second default
                // entry.
                Script(200, R"({"ok":false})");
                auto* target = Child<QComboBox>("TargetBox");
                target->addItem(QStringLiteral("备用"), QStringLiteral("default"));
                target->setCurrentIndex(1);
            } },
    };
    ServeFolder(QStringLiteral("合集"));
    for (const Case& c : cases) {
        // Each case starts from a fresh window with 合集 selected, so every change has a caption to
        // reset.
        window.reset();
        OpenAndSettle();
        Select(QStringLiteral("合集"));
        ASSERT_EQ(Caption(), QStringLiteral("进入 合集 文件夹")) << c.name;
        c.change();
        ASSERT_TRUE(WaitIdle()) << c.name;
        // Each change must leave 合集 out of the list and return the caption to the generic text.
        EXPECT_FALSE(RowNames().contains(QStringLiteral("合集"))) << c.name;
        EXPECT_EQ(Caption(), QStringLiteral("下载选中文件")) << c.name;
    }
}

// A left double-click opens the selected row wherever it lands, below the
// rows too; a click there keeps the selection; the right button opens nothing.
TEST_F(FileBrowsing, ADoubleTapActsOnTheSelectedRowWithTheLeftButtonOnly)
{
    ServeFolder(QStringLiteral("合集/内层"));
    ServeFile(QStringLiteral("说明.txt"));
    OpenAndSettle();
    // A point near the bottom of the viewport, asserted to hit no row.
    const QPoint belowRows(20, Files()->viewport()->height() - 5);
    ASSERT_FALSE(Files()->indexAt(belowRows).isValid());

    Select(QStringLiteral("合集"));
    QTest::mouseClick(Files()->viewport(), Qt::LeftButton, {}, belowRows);
    // The click below the rows must not clear the selection, or the later double-click there would
    // have nothing to open.
    EXPECT_EQ(Caption(), QStringLiteral("进入 合集 文件夹")) << "a click beside the rows keeps the selection";

    const std::size_t before = Requests().size();
    const QRect row = Files()->visualRect(Rows()->index(RowOf(QStringLiteral("合集"))));
    // A right click, right and middle double-clicks, on the row and below it, must send no request
    // and leave the folder at the root.
    QTest::mouseClick(Files()->viewport(), Qt::RightButton, {}, row.center());
    QTest::mouseDClick(Files()->viewport(), Qt::RightButton, {}, row.center());
    QTest::mouseDClick(Files()->viewport(), Qt::MiddleButton, {}, belowRows);
    ASSERT_TRUE(WaitIdle());
    QTest::qWait(50);
    EXPECT_EQ(Requests().size(), before) << "only the left button opens a row";
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/"));

    // The left click below keeps 合集 selected, and the left double-click there opens it with
    // exactly one request, for 合集.
    QTest::mouseClick(Files()->viewport(), Qt::LeftButton, {}, belowRows);
    QTest::mouseDClick(Files()->viewport(), Qt::LeftButton, {}, belowRows);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Requests().size(), before + 1);
    EXPECT_EQ(RequestMember(before, "relativePath").toString(), QStringLiteral("合集"));
    EXPECT_EQ(Text("CurrentDirectoryText"), QStringLiteral("当前目录：/合集"));
}
