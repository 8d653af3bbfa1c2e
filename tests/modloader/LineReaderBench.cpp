// How fast the mod loader's lines are read and shown, beside reading the same
// bytes with no line handling: one line of 10 MiB, and 200,000 short lines,
// each through the reader's 1024-byte reads; then the same flood and the cut
// endless line handed to a shown log as the read loop hands them, with the
// longest time the event loop stood still and its longest single turn.
// Reading prints the median and the range of RUNS runs (7 when none); the log
// is shown once. The process maps large blocks as the program does. Built on
// request (target modloader_lines_bench) in a Release build and run by hand,
// never by CTest:
//   QT_QPA_PLATFORM=offscreen modloader_lines_bench [RUNS]
#include "modloader/LineReader.h"
#include "modloader/LogAppender.h"
#include "platform/Allocator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using PMLCommunicate::LineReader;

namespace {

// Notes the longest time one event took to handle: the longest turn of the
// event loop, nested events counted in the event that sent them.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    qint64 longestTurn = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0)
            return Nested(receiver, event);
        QElapsedTimer turn;
        turn.start();
        const bool handled = Nested(receiver, event);
        longestTurn = std::max(longestTurn, turn.elapsed());
        return handled;
    }

private:
    bool Nested(QObject* receiver, QEvent* event)
    {
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }
    int m_depth = 0;
};

// The bytes handed out in reads of at most 1024, as the pipe gives them.
struct Source {
    const std::string& bytes;
    std::size_t offset = 0;
    std::size_t operator()(char* buffer, std::size_t size)
    {
        const std::size_t count = std::min({ size, std::size_t(1024), bytes.size() - offset });
        std::memcpy(buffer, bytes.data() + offset, count);
        offset += count;
        return count;
    }
};

// The median of the runs and their range.
std::string Spread(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f [%.4f .. %.4f]", median, seconds.front(), seconds.back());
    return text;
}

double Seconds(const std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reading with no line handling: the same reads, each byte looked at once.
double Plain(const std::string& bytes, std::size_t& checksum)
{
    const auto start = std::chrono::steady_clock::now();
    Source source { bytes };
    std::vector<char> buffer(1024);
    while (const std::size_t got = source(buffer.data(), buffer.size()))
        checksum += std::size_t(std::count(buffer.begin(), buffer.begin() + std::ptrdiff_t(got), '\n'));
    return Seconds(start);
}

double Lines(const std::string& bytes, std::vector<QString>& lines)
{
    const auto start = std::chrono::steady_clock::now();
    Source source { bytes };
    LineReader reader(std::ref(source));
    while (std::optional<QString> line = reader.ReadLine())
        lines.push_back(std::move(*line));
    return Seconds(start);
}

// Hands the lines to a shown log in posts of 2048, as the read loop does, and
// runs the event loop until all are written: the whole time, and the longest
// stretch in which a 16 ms timer could not fire, and the longest turn.
void Show(TimedApplication& application, const std::vector<QString>& lines, double& total, qint64& longest, qint64& longestTurn)
{
    // Set up as the run log is.
    QPlainTextEdit log;
    log.setReadOnly(true);
    log.setUndoRedoEnabled(false);
    log.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log.setFrameShape(QFrame::NoFrame);
    log.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log.document()->setDocumentMargin(0);
    log.resize(900, 300);
    log.show();
    PMLCommunicate::LogAppender& appender = PMLCommunicate::LogAppender::Of(*log.document());
    // The window's own start-up lines come first, and with them the fonts.
    appender.AppendAtOnce(QStringLiteral("ZEM 客户端已启动。"), &log);
    appender.AppendAtOnce(QStringLiteral("客户端版本：1.0.0"), &log);
    appender.AppendAtOnce(QStringLiteral("已成功连接至默认 ZEM 服务器。"), &log);
    QApplication::processEvents();
    QElapsedTimer sinceTick;
    longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
        log.viewport()->update();
    });
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < lines.size(); first += 2048) {
        QStringList post;
        for (std::size_t i = first; i < std::min(lines.size(), first + 2048); ++i)
            post.append(lines[i]);
        QMetaObject::invokeMethod(
            &log, [&appender, &log, post] { appender.Append(post, &log); }, Qt::QueuedConnection);
    }
    application.longestTurn = 0;
    sinceTick.start();
    ticker.start(16);
    QApplication::processEvents();
    while (appender.IsWaiting())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The last frame, with the newest lines laid out.
    log.viewport()->repaint();
    total = Seconds(start);
    longest = std::max(longest, sinceTick.elapsed());
    longestTurn = application.longestTurn;
}

}

int main(int argc, char** argv)
{
    Platform::MapLargeBlocks();
    TimedApplication application(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (runs < 1) {
        std::fprintf(stderr, "usage: modloader_lines_bench [RUNS >= 1]\n");
        return 2;
    }
    std::string shortLines;
    for (int i = 0; i < 200'000; ++i)
        shortLines += "第 " + std::to_string(i) + " 行：已加载 模组\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } inputs[] = {
        { "one line of 10 MiB", std::string(std::size_t(10) << 20, 'x') + "\r\n" },
        { "200,000 short lines", shortLines },
    };
    std::printf("median [range] of %d runs; reading and the plain read take turns to go first\n", runs);
    std::printf("%-20s %9s %-26s %-26s %8s %13s %12s\n", "input", "bytes", "lines (s)", "plain read (s)", "log (s)", "longest stall",
        "longest turn");
    for (const auto& input : inputs) {
        std::vector<double> read, plain;
        std::size_t checksum = 0;
        std::vector<QString> lines;
        for (int run = 0; run < runs; ++run) {
            if (run % 2)
                plain.push_back(Plain(input.bytes, checksum));
            lines.clear();
            read.push_back(Lines(input.bytes, lines));
            if (run % 2 == 0)
                plain.push_back(Plain(input.bytes, checksum));
        }
        double shown = 0;
        qint64 stall = 0, turn = 0;
        Show(application, lines, shown, stall, turn);
        std::printf("%-20s %9zu %-26s %-26s %8.3f %10lld ms %9lld ms\n", input.name, input.bytes.size(), Spread(read).c_str(),
            Spread(plain).c_str(), shown, static_cast<long long>(stall), static_cast<long long>(turn));
        if (checksum == 0 || lines.empty())
            return 1;
    }
    return 0;
}
