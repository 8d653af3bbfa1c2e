// How an append to the run log costs as the log grows: the appends around the
// 100th line against those around the 10,000th, in a shown log pane. Built on
// request (target views_log_bench) and run by hand, never by CTest:
//   QT_QPA_PLATFORM=offscreen views_log_bench [LINES]
#include "views/main/RunLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10'000;
    if (lines < 200) {
        std::fprintf(stderr, "usage: views_log_bench [LINES >= 200]\n");
        return 2;
    }
    ZEMClient::Views::RunLog log;
    log.resize(600, 300);
    log.show();
    QApplication::processEvents();

    std::vector<qint64> cost(std::size_t(lines) + 1);
    QElapsedTimer timer;
    for (int n = 1; n <= lines; ++n) {
        const QString message = QStringLiteral("第 %1 行：已下载 模组/示例模组-%1.zip，共 1.50 MB。").arg(n);
        timer.start();
        log.Append(message);
        cost[std::size_t(n)] = timer.nsecsElapsed();
        if (n % 100 == 0)
            QApplication::processEvents();
    }
    const auto mean
        = [&](int from, int to) { return std::accumulate(cost.begin() + from, cost.begin() + to + 1, qint64(0)) / (to - from + 1); };
    std::printf("lines in the log: %d\n", log.Text()->blockCount() - 1);
    std::printf("append of line 100: %lld ns, of line %d: %lld ns\n", static_cast<long long>(cost[100]), lines,
        static_cast<long long>(cost[std::size_t(lines)]));
    std::printf("mean of lines 51-150: %lld ns, of the last 100 lines: %lld ns\n", static_cast<long long>(mean(51, 150)),
        static_cast<long long>(mean(lines - 99, lines)));
    return 0;
}
