/*
 * Shared test scaffolding. Await drives a QCoro task to its end on a nested event loop and
 * rethrows whatever it threw. OutcomeOf turns that end into a comparable Kind, Message and
 * HasCause record. The ServiceTest fixture starts a ZemTestService on a fresh temporary root in
 * its constructor, so MakeClient can read the service's base URL at any point in a test.
 */
#pragma once

#include "service/Errors.h"
#include "service/ZemApiClient.h"

#include "ZemTestService.h"

#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>

// Putting PrintTo in Qt's namespace lets gtest find it through argument-dependent lookup, so
// failures print QString values as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace ZEMClient::Tests {

// 32 bytes 0x00..0x1F.
inline const QString TestKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
inline const QString TestUserAgent = QStringLiteral("ZEMClient/Emberline");

// Runs the task on a local event loop until it ends, and gives its result or
// rethrows its failure. (QCoro::waitFor loses a failure and never returns.)
template <typename T> T Await(QCoro::Task<T> task)
{
    QEventLoop loop;
    // For a void task the optional holds the marker true, so one storage type serves both cases;
    // it stays empty when the task throws.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    // done covers a task that ends synchronously inside runner(): its quit() then runs before
    // exec() starts, and exec() would never return.
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    // exec() is skipped when the task has already finished, for the reason given on done.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    // A void task returns nothing, because result only held the marker.
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// What a call ended in: the failure's kind and message, or "none".
struct Outcome {
    QString Kind;
    QString Message;
    // HasCause is true when the failure carries a nested exception of any type.
    bool HasCause = false;
};

// Failure is caught before std::exception, so a Failure reports its own Kind. Exceptions of other
// types propagate out of OutcomeOf.
template <typename T> Outcome OutcomeOf(QCoro::Task<T> task)
{
    try {
        Await(std::move(task));
        return { QStringLiteral("none"), {} };
    } catch (const Failure& failure) {
        bool nested = false;
        try {
            // rethrow_if_nested throws only when the failure carries a nested exception, so
            // reaching the catch means a cause exists.
            std::rethrow_if_nested(failure);
        } catch (...) {
            nested = true;
        }
        return { failure.Kind(), failure.Message(), nested };
    } catch (const std::exception& e) {
        return { QStringLiteral("std::exception"), QString::fromUtf8(e.what()) };
    }
}

// A test service on a fresh folder tree, and clients for it.
class ServiceTest : public ::testing::Test {
protected:
    // root is declared before service, so its folder exists before the service is built on its
    // path.
    ServiceTest()
        : service(root.path().toStdString(), TestKey.toStdString())
    {
        service.Start();
    }

    // Default limits are whatever a value-initialized ZemApiTimeLimits holds.
    std::unique_ptr<ZemApiClient> MakeClient(ZemApiTimeLimits limits = {})
    {
        return std::make_unique<ZemApiClient>(QString::fromStdString(service.BaseUrl()), TestKey, TestUserAgent, limits);
    }

    QString RootPath(const QString& relative) const { return root.filePath(relative); }

    // Member order matters because members initialize in declaration order: root must precede
    // service.
    QTemporaryDir root;
    QTemporaryDir downloads;
    ZemTest::ZemTestService service;
};

}
