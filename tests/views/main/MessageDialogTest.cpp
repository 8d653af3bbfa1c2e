/*
 * Tests MainWindow's message dialogs. ShowInfoAsync and ConfirmAsync return QCoro tasks that stay
 * pending while a MessageDialog child of the window is open, and finish when it is answered or
 * closed. The tests find the dialog with OpenDialog, check its size, placement, buttons and text
 * view, answer it, and then wait for the task with Ends. Between cases they wait for the closed
 * dialog to be deleted, so the next lookup cannot find a stale one. CreateMessageDialog is checked
 * on its own as a builder that neither shows nor parents the dialog, and takes height before
 * width.
 */
#include "MainWindowFixture.h"

#include "views/widgets/MessageDialog.h"
#include "views/widgets/WrappingText.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

using namespace ZEMClient::Views;

namespace {

QPushButton* Button(MessageDialog* dialog, const QString& caption)
{
    // Buttons are matched by caption; null is returned when none has it.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == caption)
            return button;
    return nullptr;
}

// Gives the task a bounded time to end; false when it is still running.
template <typename T> bool Ends(const QCoro::Task<T>& task)
{
    // isReady is polled while the event loop runs, so clicks and close events get processed; the
    // wait is bounded at 2000 ms.
    return QTest::qWaitFor([&] { return task.isReady(); }, 2000);
}

QStringList Captions(MessageDialog* dialog)
{
    QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    // Sorting by x gives the captions in left-to-right order, so comparing lists also checks the
    // layout order.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    QStringList captions;
    for (auto* button : buttons)
        captions << button->text();
    return captions;
}

}

class MessageDialogs : public MainWindowFixture {
protected:
    MessageDialog* OpenDialog()
    {
        // findChild finds the dialog only while it is a child of the window; waiting for exposure
        // makes the later geometry checks meaningful.
        auto* dialog = window->findChild<MessageDialog*>();
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        }
        return dialog;
    }
};

TEST_F(MessageDialogs, InfoDialogHasItsTitleTextSizeAndOneButton)
{
    auto task = window->ShowInfoAsync(QStringLiteral("错误"), QStringLiteral("服务器地址为空。"), 300, 460);
    MessageDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("错误"));
    // The show call takes height first, so 300, 460 gives a dialog 460 wide and 300 high.
    EXPECT_EQ(dialog->size(), QSize(460, 300));
    EXPECT_NE(dialog->windowModality(), Qt::NonModal);
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    // Width limits below and above 460 show that the dialog can be resized both ways.
    EXPECT_LT(dialog->minimumWidth(), 460);
    EXPECT_GT(dialog->maximumWidth(), 460);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    // The dialog's centre must lie within a Manhattan distance of 4 pixels from the window's
    // centre.
    const QPoint offCentre = dialog->frameGeometry().center() - window->frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();
    EXPECT_EQ(dialog->MessageText()->text(), QStringLiteral("服务器地址为空。"));
    EXPECT_EQ(dialog->MessageText()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_TRUE(dialog->MessageText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(Captions(dialog), QStringList { QStringLiteral("确定") });

    QPushButton* ok = Button(dialog, QStringLiteral("确定"));
    EXPECT_GE(ok->width(), 80);
    // Neither default nor auto-default, so no button is the dialog's default button.
    EXPECT_FALSE(ok->isDefault());
    EXPECT_FALSE(ok->autoDefault());
    // Right-aligned inside the 16-pixel margin.
    EXPECT_EQ(ok->mapTo(dialog, QPoint(ok->width(), ok->height())), QPoint(460 - 16, 300 - 16));

    // The task stays pending while the dialog is open.
    EXPECT_FALSE(task.isReady());
    QPointer<MessageDialog> watch(dialog);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(Ends(task));
    // Right after the click the dialog is hidden or already gone; the next wait requires it to be
    // deleted.
    EXPECT_TRUE(watch.isNull() || !watch->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 1000)) << "the dialog is discarded after it closes";
}

TEST_F(MessageDialogs, InfoDialogClosedByItsCloseBoxCompletes)
{
    auto task = window->ShowInfoAsync(QStringLiteral("提示"), QStringLiteral("内容"), 200, 300);
    MessageDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    // Closing through the close box also finishes the info task.
    dialog->close();
    EXPECT_TRUE(Ends(task));
}

TEST_F(MessageDialogs, ConfirmationIsYesOnlyThroughItsYesButton)
{
    struct Case {
        const char* name;
        std::function<void(MessageDialog*)> answer;
        bool expected;
    };
    // Only the yes button yields true; the no button, the close box and Escape all yield false.
    const Case cases[] = {
        { "是", [](MessageDialog* d) { QTest::mouseClick(Button(d, QStringLiteral("是")), Qt::LeftButton); }, true },
        { "否", [](MessageDialog* d) { QTest::mouseClick(Button(d, QStringLiteral("否")), Qt::LeftButton); }, false },
        { "close box", [](MessageDialog* d) { d->close(); }, false },
        { "Escape", [](MessageDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false },
    };
    for (const Case& c : cases) {
        auto task = window->ConfirmAsync(QStringLiteral("发现新版本"), QStringLiteral("是否现在更新？"), 300, 460);
        MessageDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr) << c.name;
        EXPECT_EQ(Captions(dialog), (QStringList { QStringLiteral("是"), QStringLiteral("否") })) << c.name;
        QPushButton* yes = Button(dialog, QStringLiteral("是"));
        QPushButton* no = Button(dialog, QStringLiteral("否"));
        // No sits 8 pixels right of yes, and its right edge reaches the 16-pixel margin; right()
        // is inclusive, hence the +1.
        EXPECT_EQ(no->x(), yes->geometry().right() + 1 + 8) << c.name;
        EXPECT_EQ(no->mapTo(dialog, QPoint(no->width(), 0)).x(), 460 - 16) << c.name;
        for (QPushButton* b : { yes, no }) {
            EXPECT_GE(b->width(), 80);
            EXPECT_FALSE(b->isDefault() || b->autoDefault()) << c.name;
        }
        c.answer(dialog);
        ASSERT_TRUE(Ends(task)) << c.name;
        // waitFor gives the bool of the task that has already finished.
        EXPECT_EQ(QCoro::waitFor(task), c.expected) << c.name;
        // Let the closed dialog go before the next case looks for one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<MessageDialog*>() == nullptr; }, 1000)) << c.name;
    }
}

TEST_F(MessageDialogs, LongMessageWrapsAndScrollsWithoutResizingTheDialog)
{
    // Sixty long sentences without line breaks overflow the fixed 460 by 300 dialog.
    QString message;
    for (int i = 0; i < 60; ++i)
        message += QStringLiteral("第 %1 行：这是一段很长的错误描述，用来检查对话框里的文字会折行并且可以上下滚动。").arg(i);
    auto task = window->ShowInfoAsync(QStringLiteral("错误"), message, 300, 460);
    MessageDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Settle();
    EXPECT_EQ(dialog->size(), QSize(460, 300));
    // Extra text scrolls vertically only; the dialog keeps its size and nothing scrolls sideways.
    EXPECT_GT(dialog->MessageScroller()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(dialog->MessageScroller()->horizontalScrollBar()->maximum(), 0);
    QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
    EXPECT_TRUE(Ends(task));
}

TEST_F(MessageDialogs, CreateMessageDialogBuildsWithoutShowingAndHeightComesFirst)
{
    std::unique_ptr<MessageDialog> dialog(MainWindow::CreateMessageDialog(QStringLiteral("标题"), QStringLiteral("正文"), true, 559, 886));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    // Passed height first, 559 and 886 give a width of 886 and a height of 559; Answer is empty
    // before any button is pressed.
    EXPECT_EQ(dialog->size(), QSize(886, 559));
    EXPECT_EQ(dialog->Answer(), std::nullopt);
}

// A word with no break opportunity wraps at the dialog's width: every line
// fits and nothing scrolls sideways.
TEST_F(MessageDialogs, AnUnbrokenWordWrapsAtTheWidth)
{
    // A long link-like string and a JSON body, both without spaces, plus the JSON after leading
    // text, exercise wrapping with few or no break points.
    const QString word
        = QStringLiteral("https://zem.example/zem/download?path=") + QString(320, u'a') + QStringLiteral("%E6%A8%A1%E7%BB%84");
    const QString json = QStringLiteral("{\"ok\":false,\"message\":\"") + QString(400, u'x') + QStringLiteral("\"}");
    for (const QString& message : { word, json, QString(u"服务器返回：" + json) }) {
        auto task = window->ShowInfoAsync(QStringLiteral("错误"), message, 300, 460);
        MessageDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        Settle();
        WrappingText* text = dialog->MessageText();
        EXPECT_EQ(dialog->size(), QSize(460, 300));
        EXPECT_EQ(text->text(), message);
        EXPECT_EQ(dialog->MessageScroller()->horizontalScrollBar()->maximum(), 0);
        // Every laid-out line's natural width must fit the viewport width, and counting lines
        // across all blocks shows the text really broke into more than three lines.
        const int width = text->viewport()->width();
        // The text view's right edge stays inside the 16-pixel margin.
        EXPECT_LE(text->x() + text->width(), 460 - 16);
        int lines = 0;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i, ++lines)
                EXPECT_LE(layout->lineAt(i).naturalTextWidth(), width) << "line " << lines;
        }
        EXPECT_GT(lines, 3);
        QTest::mouseClick(Button(dialog, QStringLiteral("确定")), Qt::LeftButton);
        EXPECT_TRUE(Ends(task));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<MessageDialog*>() == nullptr; }, 1000));
    }
}
