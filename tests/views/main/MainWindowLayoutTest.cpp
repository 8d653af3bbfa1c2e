/*
 * Builds the real main window through the fixture and checks its layout: that the named controls
 * exist with their kinds, the window's title, sizes and icon, the captions and spacing of the two
 * button rows, the controls' first state, the section titles' fonts and how the panes share the
 * space. The last three tests shrink the window to its minimum and check which text gives way.
 * Tables of object names drive most loops, and ChildOf climbs from a control to the pane that sits
 * directly in a given container so that whole panes can be measured. Settle runs after each resize
 * or text change so the layout is in place before anything is measured.
 */
#include "MainWindowFixture.h"

#include "views/main/FileListModel.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/ElidingButton.h"
#include "views/widgets/ProgressBar.h"
#include "views/widgets/StatusDot.h"
#include "views/widgets/WrappingText.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace ZEMClient::Views;

namespace {

// The kind is a class name passed to QObject::inherits, so a subclass of the listed kind passes as
// well.
struct NamedControl {
    const char* name;
    const char* kind;
};

// The first test asserts that there are 21 entries, so adding or dropping a row here means
// changing that count too. Lookup goes through findChild on QObject, which is why LogText, a
// QTextDocument rather than a widget, can be listed.
const NamedControl NamedControls[] = {
    { "MainRoot", "QWidget" },
    { "TargetBox", "QComboBox" },
    { "ServerLabel", "QLabel" },
    { "ServerBox", "QLineEdit" },
    { "UpdateButton", "QPushButton" },
    { "NotificationButton", "QPushButton" },
    { "RefreshListButton", "QPushButton" },
    { "DownloadSelectedButton", "ZEMClient::Views::ElidingButton" },
    { "OpenGameInstallDirectoryButton", "QPushButton" },
    { "SwitchGameVersion", "QPushButton" },
    { "ReselectOfflineGame", "QPushButton" },
    { "CurrentDirectoryText", "ZEMClient::Views::ElidedLabel" },
    { "LaunchPMLAndInstallMods", "QPushButton" },
    { "ManageModsButton", "QPushButton" },
    { "FilesList", "QListView" },
    { "MainContentText", "ZEMClient::Views::WrappingText" },
    { "LogScrollViewer", "QPlainTextEdit" },
    { "LogText", "QTextDocument" },
    { "ServiceStatusDot", "ZEMClient::Views::StatusDot" },
    { "ServiceStatusText", "ZEMClient::Views::ElidedLabel" },
    { "DownloadProgress", "ZEMClient::Views::ProgressBar" },
};

// The text is UTF-8 and is read with QString::fromUtf8 before it is compared with a button's
// caption.
struct Caption {
    const char* name;
    const char* text;
};

// The order is the left-to-right order on screen: each button is expected 8 pixels after the one
// before it, and the minimum-size test takes the last entry's right edge as the point the folder
// text must start after.
const Caption ToolbarButtons[] = {
    { "UpdateButton", "检查更新" },
    { "NotificationButton", "显示公告" },
    { "RefreshListButton", "刷新文件列表" },
    { "DownloadSelectedButton", "下载选中文件" },
    { "OpenGameInstallDirectoryButton", "打开游戏安装目录" },
    { "SwitchGameVersion", "切换至离线版游戏目录" },
    { "ReselectOfflineGame", "重新选择离线版安装目录" },
};

// Same order rule; the first button of this row is also expected below the toolbar and lined up
// with UpdateButton.
const Caption SecondRowButtons[] = {
    { "LaunchPMLAndInstallMods", "启动PML并安装Mod" },
    { "ManageModsButton", "管理已安装的Mod" },
};

// The ancestor of `widget` that sits directly in `container`.
QWidget* ChildOf(QWidget* container, QWidget* widget)
{
    // Stops at the ancestor whose parent is the container; if the container is not an ancestor,
    // the walk runs past the top-level widget and returns null, which callers assert against.
    while (widget && widget->parentWidget() != container)
        widget = widget->parentWidget();
    return widget;
}

}

using MainWindowLayout = MainWindowFixture;

// findChild searches the whole tree and returns the first object with that name.
TEST_F(MainWindowLayout, NamesTwentyOneControlsOfTheirKinds)
{
    ASSERT_EQ(std::size(NamedControls), 21u);
    for (const auto& control : NamedControls) {
        const QObject* found = window->findChild<QObject*>(QString::fromLatin1(control.name));
        ASSERT_NE(found, nullptr) << control.name;
        // On failure the message names the class that was actually found.
        EXPECT_TRUE(found->inherits(control.kind)) << control.name << " is a " << found->metaObject()->className();
    }
}

TEST_F(MainWindowLayout, WindowHasItsTitleSizesAndIcon)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("YEM 客户端"));
    EXPECT_EQ(window->size(), QSize(1100, 700));
    EXPECT_EQ(window->minimumSize(), QSize(900, 600));
    EXPECT_FALSE(window->windowIcon().isNull());
    // A non-null QIcon can still have no image; asking for a 32-pixel pixmap checks that one is
    // really there.
    EXPECT_FALSE(window->windowIcon().pixmap(32).isNull());
}

TEST_F(MainWindowLayout, ButtonsCarryTheirCaptionsInTheirRows)
{
    // A generic lambda, so that both caption arrays, which have different lengths, pass by
    // reference.
    const auto check = [&](const auto& row) {
        QPushButton* previous = nullptr;
        for (const auto& caption : row) {
            auto* button = Child<QPushButton>(caption.name);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromUtf8(caption.text)) << caption.name;
            EXPECT_TRUE(button->isEnabled()) << caption.name;
            if (previous) {
                EXPECT_EQ(button->y(), previous->y()) << caption.name;
                // geometry().right() is x + width - 1, so adding 1 gives the first free pixel and
                // 8 more is the spacing. For example, a button at x 20 and 100 wide has right 119,
                // so the next one must start at 128.
                EXPECT_EQ(button->x(), previous->geometry().right() + 1 + 8) << caption.name;
            }
            previous = button;
        }
    };
    check(ToolbarButtons);
    check(SecondRowButtons);
    // bottom() is the last pixel row of the toolbar, so strictly greater means the two rows never
    // overlap.
    EXPECT_GT(Child<QPushButton>("LaunchPMLAndInstallMods")->y(), Child<QPushButton>("UpdateButton")->geometry().bottom());
    EXPECT_EQ(Child<QPushButton>("LaunchPMLAndInstallMods")->x(), Child<QPushButton>("UpdateButton")->x());
}

TEST_F(MainWindowLayout, ControlsStartInTheirInitialState)
{
    auto* target = Child<QComboBox>("TargetBox");
    ASSERT_EQ(target->count(), 1);
    EXPECT_EQ(target->itemText(0), QStringLiteral("默认服务器"));
    EXPECT_EQ(target->itemData(0).toString(), QStringLiteral("default"));
    EXPECT_EQ(target->currentIndex(), 0);

    EXPECT_FALSE(Child<QLabel>("ServerLabel")->isVisible());
    EXPECT_EQ(Child<QLabel>("ServerLabel")->text(), QStringLiteral("服务器地址"));
    auto* serverBox = Child<QLineEdit>("ServerBox");
    EXPECT_FALSE(serverBox->isVisible());
    EXPECT_TRUE(serverBox->placeholderText().startsWith(QStringLiteral("例如："))) << serverBox->placeholderText().toStdString();
    EXPECT_TRUE(serverBox->placeholderText().endsWith(QStringLiteral(":8266")));

    EXPECT_EQ(Child<ElidedLabel>("CurrentDirectoryText")->text(), QStringLiteral("当前目录：/"));
    EXPECT_EQ(Child<StatusDot>("ServiceStatusDot")->size(), QSize(10, 10));
    {
        // Opening the window starts the service check, which changes the state line and the announcement.
        const MainWindow unopened(TestEnvironment());
        // A second window that is built but never shown still holds its values from before the
        // check: an opaque grey dot, the checking text and an empty announcement.
        EXPECT_EQ(unopened.findChild<StatusDot*>(QStringLiteral("ServiceStatusDot"))->Fill(), QColor::fromRgba(0xFF808080));
        auto* statusText = unopened.findChild<ElidedLabel*>(QStringLiteral("ServiceStatusText"));
        EXPECT_EQ(statusText->text(), QStringLiteral("正在检查 ZEM 服务状态..."));
        // The state text uses the same text colour as its window's palette, not a colour of its
        // own.
        EXPECT_EQ(statusText->palette().color(QPalette::WindowText), unopened.palette().color(QPalette::WindowText));
        EXPECT_TRUE(unopened.findChild<WrappingText*>(QStringLiteral("MainContentText"))->text().isEmpty());
    }

    auto* progress = Child<ProgressBar>("DownloadProgress");
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(progress->IsIndeterminate());
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    // The bar's fixed 260-pixel width is what LongStateTextDoesNotMoveTheBar relies on.
    EXPECT_EQ(progress->width(), 260);

    auto* announcement = Child<WrappingText>("MainContentText");
    EXPECT_EQ(announcement->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_TRUE(announcement->isReadOnly());
    EXPECT_TRUE(announcement->textInteractionFlags() & Qt::TextSelectableByMouse);

    auto* log = Child<QPlainTextEdit>("LogScrollViewer");
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(log->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The log's document is the very object that is registered as LogText, not a copy.
    EXPECT_EQ(log->document(), Child<QTextDocument>("LogText"));

    auto* files = Child<QListView>("FilesList");
    EXPECT_EQ(files->selectionMode(), QAbstractItemView::SingleSelection);
    ASSERT_NE(qobject_cast<FileListModel*>(files->model()), nullptr);
    EXPECT_EQ(files->model()->rowCount(), 0);
}

TEST_F(MainWindowLayout, SectionTitlesAreLargeAndSemiBold)
{
    for (const char* title : { "服务端文件列表", "公告", "运行日志" }) {
        const QLabel* found = nullptr;
        // If several labels carry the same title, the last one found is checked.
        for (const QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(title))
                found = label;
        ASSERT_NE(found, nullptr) << title;
        EXPECT_EQ(found->font().pixelSize(), 20) << title;
        EXPECT_EQ(found->font().weight(), QFont::DemiBold) << title;
        // The bottom margin of 8 keeps a gap between each title and its pane.
        EXPECT_EQ(found->contentsMargins(), QMargins(0, 0, 0, 8)) << title;
    }
}

TEST_F(MainWindowLayout, FileListTakesTwoThirdsAndTheRightPanesShareTheirHeight)
{
    auto* files = Child<QListView>("FilesList");
    auto* announcement = Child<WrappingText>("MainContentText");
    auto* log = Child<QPlainTextEdit>("LogScrollViewer");

    // Long content in both right-hand panes must scroll inside them, not grow anything.
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("公告第 %1 行，很长很长的一行文字，会在窗格里折行显示。\n").arg(i);
    announcement->setText(longText);
    for (int i = 0; i < 200; ++i)
        window->Log(QStringLiteral("第 %1 条日志").arg(i));
    Settle();

    EXPECT_EQ(window->size(), QSize(1100, 700));
    QWidget* body = ChildOf(window->findChild<QWidget*>(QStringLiteral("MainRoot")), files);
    ASSERT_NE(body, nullptr);
    // This depends on the list sitting three levels below the container of the body's columns; if
    // the nesting changes, this line finds the wrong widget.
    QWidget* filesPane = ChildOf(files->parentWidget()->parentWidget()->parentWidget(), files);
    QWidget* rightColumn = ChildOf(filesPane->parentWidget(), announcement);
    ASSERT_NE(rightColumn, nullptr);
    // The width is the sum of the two columns without the spacing between them. With a sum of
    // 1050, the list pane must be 700 ± 1 pixels wide.
    const int bodyWidth = filesPane->width() + rightColumn->width();
    EXPECT_NEAR(filesPane->width(), bodyWidth * 2 / 3.0, 1.0);
    // Both heights are taken from the column's direct children, so each pane is measured together
    // with its title.
    EXPECT_EQ(ChildOf(rightColumn, announcement)->height(), ChildOf(rightColumn, log)->height());

    // A vertical range above zero shows that the text scrolls inside the pane; a horizontal range
    // of zero shows that it wraps.
    EXPECT_GT(announcement->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(announcement->horizontalScrollBar()->maximum(), 0);

    // A word with nowhere to break wraps inside the pane as well.
    const QString word = QStringLiteral("https://zem.example/notice?") + QString(400, u'q');
    announcement->setText(word);
    Settle();
    EXPECT_EQ(announcement->text(), word);
    EXPECT_EQ(announcement->horizontalScrollBar()->maximum(), 0);
    const QTextLayout* lines = announcement->document()->firstBlock().layout();
    // More than three lines shows that the word really was split, rather than merely clipped.
    ASSERT_GT(lines->lineCount(), 3);
    for (int i = 0; i < lines->lineCount(); ++i)
        EXPECT_LE(lines->lineAt(i).naturalTextWidth(), announcement->viewport()->width()) << "line " << i;
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
}

// At the smallest window the seven buttons keep their natural widths and only
// the folder text gives way, cut with an ellipsis.
TEST_F(MainWindowLayout, AtMinimumSizeOnlyTheFolderTextGivesWay)
{
    auto* folder = Child<ElidedLabel>("CurrentDirectoryText");
    folder->setText(QStringLiteral("当前目录：/模组/很长的文件夹名字/再深一层的文件夹/还有一层/最后一层"));
    window->resize(window->minimumSize());
    Settle();
    ASSERT_EQ(window->size(), QSize(900, 600));

    const auto* root = window->findChild<QWidget*>(QStringLiteral("MainRoot"));
    int right = 0;
    for (const auto& caption : ToolbarButtons) {
        auto* button = Child<QPushButton>(caption.name);
        // Width at least the size hint means the button was not squeezed below its natural width.
        EXPECT_GE(button->width(), button->sizeHint().width()) << caption.name;
        // If the visible part is as wide as the button, no neighbour or window edge covers it.
        EXPECT_EQ(button->visibleRegion().boundingRect().width(), button->width()) << caption.name;
        // After the loop, this holds the right edge of the last toolbar button in root
        // coordinates.
        right = button->mapTo(root, QPoint(button->width(), 0)).x();
    }
    const QRect folderRect(folder->mapTo(root, QPoint(0, 0)), folder->size());
    EXPECT_GE(folderRect.left(), right + 8);
    // A 20-pixel margin is kept free at the root's right edge.
    EXPECT_LE(folderRect.right(), root->width() - 20);
    EXPECT_NE(folder->DisplayedText(), folder->text());
    // U+2026 is the single-character ellipsis that the label uses when it cuts text.
    EXPECT_TRUE(folder->DisplayedText().endsWith(QChar(0x2026))) << folder->DisplayedText().toStdString();
}

// A long state text is cut inside its column; the bar keeps its place and its 260 pixels.
TEST_F(MainWindowLayout, LongStateTextDoesNotMoveTheBar)
{
    auto* progress = Child<ProgressBar>("DownloadProgress");
    auto* text = Child<ElidedLabel>("ServiceStatusText");
    window->resize(window->minimumSize());
    Settle();
    const QRect before = progress->geometry();

    QString message = QStringLiteral("无法连接 ZEM 服务：");
    for (int i = 0; i < 20; ++i)
        message += QStringLiteral("连接被拒绝 (Connection refused) ");
    window->SetServiceStateError(message);
    Settle();

    EXPECT_EQ(progress->geometry(), before);
    EXPECT_EQ(progress->width(), 260);
    // The label may touch the bar but never run under it.
    EXPECT_LE(text->geometry().right(), progress->geometry().left());
    EXPECT_EQ(text->text(), message);
    EXPECT_TRUE(text->DisplayedText().endsWith(QChar(0x2026)));
    EXPECT_EQ(window->size(), QSize(900, 600));
}

// Selecting a row puts its name in the download button's caption. Short of
// room, that name gives way first, cut with "…" and whole in the tool tip,
// then the folder text; every other button keeps its natural width.
TEST_F(MainWindowLayout, ASelectedRowsNameGivesWayBeforeAnyButton)
{
    const QString longName = QStringLiteral("一个名字非常非常长的模组文件，用来看省略号是否正常显示-ExtraLongModName-v2.3.1.zip");
    // Each case gives a window size, the single row that is selected and the full caption expected
    // for it.
    struct Case {
        QSize size;
        FileItemViewModel row;
        QString caption;
    };
    // Folder rows pass true and no size, file rows pass false and 1024 bytes; the cases show that
    // this decides between the verb "进入 … 文件夹" and "下载".
    const auto folder = [](const QString& name) { return FileItemViewModel { name, name, true, false, std::nullopt, {} }; };
    const auto file = [](const QString& name) { return FileItemViewModel { name, name, false, false, 1024, {} }; };
    const Case cases[] = {
        { { 900, 600 }, folder(QStringLiteral("模组加载器")), QStringLiteral("进入 模组加载器 文件夹") },
        { { 900, 600 }, file(QStringLiteral("示例存档.sav")), QStringLiteral("下载 示例存档.sav") },
        { { 900, 600 }, file(longName), u"下载 " + longName },
        { { 900, 600 }, folder(longName), u"进入 " + longName + u" 文件夹" },
        { { 1100, 700 }, file(longName), u"下载 " + longName },
    };
    auto* files = Child<QListView>("FilesList");
    auto* rows = qobject_cast<FileListModel*>(files->model());
    auto* download = Child<ElidingButton>("DownloadSelectedButton");
    auto* folderText = Child<ElidedLabel>("CurrentDirectoryText");
    const auto* root = window->findChild<QWidget*>(QStringLiteral("MainRoot"));
    for (const Case& c : cases) {
        const std::string name = c.caption.toStdString() + " at " + std::to_string(c.size.width());
        // The model is replaced by this one row and that row is selected, which is what sets the
        // caption before the resize.
        rows->Reset({ c.row });
        files->setCurrentIndex(rows->index(0));
        window->resize(c.size);
        Settle();
        ASSERT_EQ(window->size(), c.size) << name;
        EXPECT_EQ(download->text(), c.caption) << name;

        for (const auto& caption : ToolbarButtons) {
            auto* button = Child<QPushButton>(caption.name);
            EXPECT_EQ(button->visibleRegion().boundingRect().width(), button->width()) << name << " " << caption.name;
            EXPECT_LE(button->mapTo(root, QPoint(button->width(), 0)).x(), root->width() - 20) << name << " " << caption.name;
            // The download button is left out of this check, since it is the one allowed to shrink
            // below its natural width.
            if (button != download)
                EXPECT_GE(button->width(), button->sizeHint().width()) << name << " " << caption.name;
        }
        // When the caption fits in full, it is shown uncut and there is no tool tip; continue
        // skips the checks for a cut caption.
        if (download->width() >= download->sizeHint().width()) {
            EXPECT_EQ(download->DisplayedText(), c.caption) << name;
            EXPECT_TRUE(download->toolTip().isEmpty()) << name;
            continue;
        }
        // Cut: the caption keeps its lead and tail, and the folder text is whole
        // unless the name is already cut to nothing.
        const QString shown = download->DisplayedText();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        // The first three characters are the verb and its space, as in "下载 ", and they must
        // survive the cut.
        EXPECT_EQ(shown.left(3), c.caption.left(3)) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral(" 文件夹")), c.caption.endsWith(QStringLiteral(" 文件夹"))) << shown.toStdString();
        // The cut text must fit in the button's full width as measured by its own font.
        EXPECT_LE(download->fontMetrics().horizontalAdvance(shown), download->width()) << name;
        EXPECT_EQ(download->toolTip(), c.caption) << name;
        // Only while the button is still above its minimum width must the folder text stay whole;
        // at the minimum, the folder text may be cut too.
        if (download->width() > download->minimumSizeHint().width())
            EXPECT_EQ(folderText->DisplayedText(), folderText->text()) << name;
    }
    // The long name does not fit at the smallest size: the test saw it cut.
    window->resize(900, 600);
    rows->Reset({ file(longName) });
    files->setCurrentIndex(rows->index(0));
    Settle();
    // Strictly below the size hint proves that the long name at 900 pixels took the cut branch, so
    // the loop's cut checks were not all skipped by continue.
    EXPECT_LT(download->width(), download->sizeHint().width());
}
