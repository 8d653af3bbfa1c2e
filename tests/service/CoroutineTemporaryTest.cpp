// Built by the project's compiler like every test; it also builds on its own
// against GoogleTest, Qt Core and QCoro, so that a compiler can be checked
// before the project is moved to it:
//   g++-12 -std=c++20 CoroutineTemporaryTest.cpp ../support/TestMain.cpp $(pkg-config --cflags --libs Qt6Core) \
//       -I/usr/include/qcoro6 -I/usr/include/qcoro6/qcoro -lgtest -fPIC
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>

namespace {

// Counts every construction and destruction. A compiler that destroys a
// temporary of a co_await expression twice leaves one destruction too many.
struct Tracker {
    static inline int Constructed = 0;
    static inline int Destroyed = 0;

    Tracker() { ++Constructed; }
    Tracker(const Tracker&) { ++Constructed; }
    Tracker(Tracker&&) noexcept { ++Constructed; }
    Tracker& operator=(const Tracker&) = delete;
    Tracker& operator=(Tracker&&) = delete;
    ~Tracker() { ++Destroyed; }
};

// An aggregate like the client's request records, so that braces build it
// without a constructor of its own.
struct Record {
    std::optional<QString> RelativePath;
    Tracker Count;
};

// Resumes on the next turn of the event loop, as a reply does.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

// Shaped like the client's raw post: the record by reference, awaited.
QCoro::Task<qsizetype> Send(QString path, const Record& record)
{
    co_await NextTurn {};
    co_return path.size() + record.RelativePath.value_or(QString()).size();
}

// Shaped like the download: the record is a braced temporary inside the co_await.
QCoro::Task<qsizetype> Download(std::optional<QString> relativePath)
{
    const qsizetype sent = co_await Send(QStringLiteral("/zem/download"), Record { relativePath });
    co_await NextTurn {};
    co_return sent;
}

TEST(CoroutineTemporaryTest, ABracedTemporaryInACoAwaitIsDestroyedExactlyOnce)
{
    Tracker::Constructed = 0;
    Tracker::Destroyed = 0;
    // Built on the heap at run time, and gone before the call ends.
    auto path = std::make_unique<QString>(QString(300, u'模') + QStringLiteral(" 文件.zip"));
    const qsizetype expected = 13 + path->size();

    QEventLoop loop;
    qsizetype result = -1;
    auto runner = [&]() -> QCoro::Task<> {
        auto call = Download(*path);
        path.reset();
        result = co_await std::move(call);
        loop.quit();
    };
    auto running = runner();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(result, expected);
    EXPECT_GE(Tracker::Constructed, 1);
    EXPECT_EQ(Tracker::Destroyed, Tracker::Constructed);
}

}
