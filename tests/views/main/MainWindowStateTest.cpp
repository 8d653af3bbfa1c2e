/*
 * Tests MainWindow's state methods through its named child widgets, using MainWindowFixture's
 * window together with its Child lookup and Settle. SetBusy toggles a fixed set of service command
 * controls and the progress bar's running mode. The bar tests trace how the mode after clearing
 * depends on the value left on the bar. The service-state, log and guard tests check the status
 * dot and label colours, the timestamped log document, and how exceptions from synchronous
 * handlers or detached coroutines become log lines instead of escaping.
 */
#include "MainWindowFixture.h"

#include "service/Errors.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/ProgressBar.h"
#include "views/widgets/StatusDot.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTime>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>

using namespace ZEMClient;
using namespace ZEMClient::Views;
using namespace std::chrono_literals;

namespace {

// These are the eight controls that SetBusy disables while a service command runs; ServerBox is
// among them even though it is hidden.
const char* const BusyControls[] = { "UpdateButton", "NotificationButton", "RefreshListButton", "DownloadSelectedButton",
    "OpenGameInstallDirectoryButton", "SwitchGameVersion", "TargetBox", "ServerBox" };
// These controls stay usable while busy; they are checked only on entering the busy state.
const char* const AlwaysEnabled[] = { "ReselectOfflineGame", "LaunchPMLAndInstallMods", "ManageModsButton", "FilesList" };

}

using MainWindowBusy = MainWindowFixture;

TEST_F(MainWindowBusy, DisablesTheServiceCommandsAndRunsTheBar)
{
    window->SetBusy(true);
    for (const char* name : BusyControls)
        EXPECT_FALSE(Child<QWidget>(name)->isEnabled()) << name;
    for (const char* name : AlwaysEnabled)
        EXPECT_TRUE(Child<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(Child<ProgressBar>("DownloadProgress")->IsIndeterminate());

    // Clearing enables all eight, whatever their state was; ServerBox too, though hidden.
    Child<QPushButton>("UpdateButton")->setEnabled(false);
    window->SetBusy(false);
    for (const char* name : BusyControls)
        EXPECT_TRUE(Child<QWidget>(name)->isEnabled()) << name;
    // ServerBox becoming enabled must not make it visible.
    EXPECT_FALSE(Child<QLineEdit>("ServerBox")->isVisible());
    // Clearing stops the running mode that SetBusy(true) started.
    EXPECT_FALSE(Child<ProgressBar>("DownloadProgress")->IsIndeterminate());
}

TEST_F(MainWindowBusy, BarModeAfterClearingFollowsItsValue)
{
    struct Case {
        const char* name;
        std::function<void(ProgressBar&)> set;
        int value;
        bool indeterminateBefore;
        bool indeterminateAfter;
    };
    const auto at = [](int value) { return [value](ProgressBar& bar) { bar.setValue(value); }; };
    // After clearing, the bar is determinate when its value is 0, 100 or reset (-1). A value
    // between, such as 42 or 99, keeps the bar running if it was running, while a bar already
    // determinate stays determinate. The value itself is never changed: "42" before true gives
    // true after, and "42, determinate" gives false.
    const Case cases[] = {
        { "0", at(0), 0, true, false },
        { "100", at(100), 100, true, false },
        { "reset", [](ProgressBar& bar) { bar.reset(); }, -1, true, false },
        { "42", at(42), 42, true, true },
        { "42, determinate", at(42), 42, false, false },
        { "99", at(99), 99, true, true },
    };
    auto* bar = Child<ProgressBar>("DownloadProgress");
    for (const Case& c : cases) {
        // Every case starts busy, so the bar starts in its running mode.
        window->SetBusy(true);
        // The download sets the value, and perhaps the mode, while the command runs.
        c.set(*bar);
        // The mode is forced after the value, so each case fixes the exact state that the clearing
        // sees, whatever setValue did to it.
        bar->SetIndeterminate(c.indeterminateBefore);
        window->SetBusy(false);
        EXPECT_EQ(bar->IsIndeterminate(), c.indeterminateAfter) << c.name;
        EXPECT_EQ(bar->value(), c.value) << c.name;
    }
}

// After a failed download the bar keeps 42; the next command runs it, and it keeps running.
TEST_F(MainWindowBusy, BarAtFortyTwoStaysIndeterminateAfterTheNextCommand)
{
    auto* bar = Child<ProgressBar>("DownloadProgress");
    window->SetBusy(true);
    bar->SetIndeterminate(false);
    bar->setValue(42);
    window->SetBusy(false);
    EXPECT_FALSE(bar->IsIndeterminate());
    EXPECT_EQ(bar->value(), 42);

    // The first round shows a determinate bar at 42 staying determinate. Busy then runs the bar
    // again, and since 42 is neither 0 nor 100, clearing leaves it running; the value stays 42
    // throughout.
    window->SetBusy(true);
    EXPECT_TRUE(bar->IsIndeterminate());
    window->SetBusy(false);
    EXPECT_TRUE(bar->IsIndeterminate());
    EXPECT_EQ(bar->value(), 42);
}

// The bar is driven through Qt's own interface: what setValue and setRange set is what it draws.
TEST_F(MainWindowBusy, BarDrawsWhatQtsOwnSetValueAndSetRangeGiveIt)
{
    auto* bar = Child<ProgressBar>("DownloadProgress");
    const QColor accent = bar->palette().color(QPalette::Active, QPalette::Highlight);
    // A pixel counts as filled when the summed per-channel distance to the active highlight colour
    // is below 30. For example, at value 50 of 0..100 the pixel at a quarter of the width is
    // filled and the one at three quarters is not.
    const auto filledAt = [&](qreal fraction) {
        const QImage image = bar->grab().toImage();
        // This samples the middle row at the given fraction of the grabbed image's width.
        const QColor pixel = image.pixelColor(int(image.width() * fraction), image.height() / 2);
        return std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) + std::abs(pixel.blue() - accent.blue())
            < 30;
    };
    bar->setValue(50);
    EXPECT_TRUE(filledAt(0.25));
    EXPECT_FALSE(filledAt(0.75));
    bar->setValue(90);
    EXPECT_TRUE(filledAt(0.75));
    bar->reset();
    EXPECT_FALSE(filledAt(0.25));

    // With range 0..1000 and value 750 the fill ends at three quarters, so 0.6 is filled and 0.9
    // is not.
    bar->setRange(0, 1000);
    bar->setValue(750);
    EXPECT_TRUE(filledAt(0.6));
    EXPECT_FALSE(filledAt(0.9));

    // An empty range runs without a value, as on any QProgressBar.
    bar->setRange(0, 0);
    EXPECT_TRUE(bar->IsIndeterminate());
    // Clearing busy without a matching SetBusy(true) still stops a bar that an empty range set
    // running, and the maximum comes back as 100.
    window->SetBusy(false);
    EXPECT_FALSE(bar->IsIndeterminate());
    EXPECT_EQ(bar->maximum(), 100);
}

using MainWindowServiceState = MainWindowFixture;

TEST_F(MainWindowServiceState, SetsDotTextColourAndText)
{
    struct Case {
        std::function<void(MainWindow&)> set;
        QRgb colour;
        QString text;
    };
    // Each setter drives the dot's fill and the label's text colour to the same ARGB value; the
    // error setter shows its message exactly as given.
    const Case cases[] = {
        { [](MainWindow& w) { w.SetServiceStateChecking(); }, 0xFFDAA520, QStringLiteral("正在检查 ZEM 服务状态...") },
        { [](MainWindow& w) { w.SetServiceStateOk(); }, 0xFF32CD32, QStringLiteral("ZEM 服务正常运行") },
        { [](MainWindow& w) { w.SetServiceStateError(QStringLiteral("无法连接")); }, 0xFFCD5C5C, QStringLiteral("无法连接") },
    };
    for (const Case& c : cases) {
        c.set(*window);
        EXPECT_EQ(Child<StatusDot>("ServiceStatusDot")->Fill(), QColor::fromRgba(c.colour)) << c.text.toStdString();
        auto* text = Child<ElidedLabel>("ServiceStatusText");
        EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor::fromRgba(c.colour)) << c.text.toStdString();
        EXPECT_EQ(text->text(), c.text);
    }
}

using MainWindowLog = MainWindowFixture;

TEST_F(MainWindowLog, WritesStampedLinesWithTheMessageBetween)
{
    // LogText is the document behind the log view; only the text appended after what the fixture
    // had already logged is compared.
    auto* log = Child<QTextDocument>("LogText");
    const QString before = log->toPlainText();
    const QTime start = QTime::currentTime();
    // An empty message still writes a stamped line, as the first line of the pattern requires.
    window->Log(QString());
    window->Log(QStringLiteral("错误：InvalidOperationError: 第一行\r\n ---> JsonError: 第二行\n第三行"));
    window->Log(QStringLiteral("完成"));
    const QTime end = QTime::currentTime();

    // The document keeps each CR LF as one line break.
    const QString added = log->toPlainText().mid(before.size());
    // Each message becomes one entry: a bracketed HH:mm:ss stamp and a space, then the message.
    // The message's own line breaks carry no stamp, and every entry ends with a line break.
    static const QRegularExpression form(
        QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d)\\] \\n"
                       "\\[(\\d\\d:\\d\\d:\\d\\d)\\] 错误：InvalidOperationError: 第一行\\n ---> JsonError: 第二行\\n第三行\\n"
                       "\\[(\\d\\d:\\d\\d:\\d\\d)\\] 完成\\n$"));
    const auto match = form.match(added);
    ASSERT_TRUE(match.hasMatch()) << added.toStdString();
    // Each stamp must lie between the times read before and after logging; secsTo is signed, so
    // the two checks bound it from both sides.
    for (int i = 1; i <= 3; ++i) {
        const QTime stamp = QTime::fromString(match.captured(i), QStringLiteral("HH:mm:ss"));
        EXPECT_GE(stamp.secsTo(end), 0) << match.captured(i).toStdString();
        EXPECT_LE(stamp.secsTo(start), 0) << match.captured(i).toStdString();
    }
}

TEST_F(MainWindowLog, ScrollsToTheNewestLine)
{
    auto* scroll = Child<QPlainTextEdit>("LogScrollViewer")->verticalScrollBar();
    for (int i = 0; i < 300; ++i)
        window->Log(QStringLiteral("第 %1 行").arg(i));
    // The view is scrolled to the top before the last append, so ending at the maximum shows that
    // the append scrolled down.
    scroll->setValue(0);
    window->Log(QStringLiteral("最后一行"));
    Settle();
    // A positive maximum confirms that 300 lines overflow the view, so the equality below is not
    // met trivially.
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
}

// A long log keeps every line; what an append costs as the log grows is
// measured by views_log_bench.
TEST_F(MainWindowLog, TenThousandLinesAreAllKept)
{
    constexpr int lines = 10'000;
    auto* text = Child<QTextDocument>("LogText");
    const int before = text->blockCount();
    for (int n = 1; n <= lines; ++n)
        window->Log(QStringLiteral("第 %1 行：已下载 模组/示例模组-%1.zip，共 1.50 MB。").arg(n));
    // Each Log call adds exactly one block and nothing is trimmed, so the count grows by the
    // number of calls.
    EXPECT_EQ(text->blockCount(), before + lines);
    // The newest entry is the block before the last, because every entry ends with a line break
    // that leaves an empty final block.
    EXPECT_TRUE(
        text->lastBlock().previous().text().endsWith(QStringLiteral("] 第 10000 行：已下载 模组/示例模组-10000.zip，共 1.50 MB。")));
}

using MainWindowGuard = MainWindowFixture;

TEST_F(MainWindowGuard, ReportsWhatAHandlerThrowsAndGoesOn)
{
    auto* log = Child<QTextDocument>("LogText");
    // Guard catches what the handler throws and logs its type name and message after the
    // unhandled-error prefix; the call itself returns normally.
    window->Guard([] { throw InvalidOperationError(QStringLiteral("按钮出错了")); });
    EXPECT_TRUE(log->toPlainText().contains(QStringLiteral("] 未处理的错误：InvalidOperationError: 按钮出错了\n")))
        << log->toPlainText().toStdString();
    // A thrown value that is not an exception class is logged with a fixed generic text.
    window->Guard([] { throw 42; });
    EXPECT_TRUE(log->toPlainText().contains(QStringLiteral("] 未处理的错误：unknown failure\n")));
}

TEST_F(MainWindowGuard, ReportsWhatADetachedCoroutineThrowsAfterItsFirstWait)
{
    auto* log = Child<QTextDocument>("LogText");
    bool resumed = false;
    // The timer wait suspends the coroutine, so GuardAsync returns while the body is still pending
    // and resumed is still false right after the call.
    window->GuardAsync([&resumed]() -> QCoro::Task<> {
        QTimer timer;
        timer.start(10ms);
        co_await timer;
        resumed = true;
        throw FileSystemError(QStringLiteral("磁盘已满"));
    });
    EXPECT_FALSE(resumed);
    // qWaitFor runs the event loop for up to 2000 ms, letting the timer fire and the coroutine
    // resume and throw; the exception must reach the log even though the task is detached.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return log->toPlainText().contains(QStringLiteral("未处理的错误：FileSystemError: 磁盘已满")); }, 2000));
    EXPECT_TRUE(resumed);
}
