// Measures reading replies, side by side with a plain nlohmann parse of the
// same bytes, and Content-Disposition fields with many parameters. Not a test:
// built on request only (target service_reader_bench).
//
//   service_reader_bench
//       times replies of 30,000 and 300,000 unknown members, fields of 10,000
//       and 100,000 parameters, then reads 50 MB of null entries, which the
//       reader refuses at the most entries a list may hold, and prints how
//       far the peak memory grew
#include "service/ContentDisposition.h"
#include "service/Errors.h"
#include "service/JsonSerializer.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace ZEMClient;

namespace {

QByteArray ManyMembers(int count)
{
    QByteArray body = R"({"ok":true)";
    for (int i = 0; i < count; ++i)
        body += ",\"member" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    return body + '}';
}

long PeakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <typename Read> double Milliseconds(Read&& read)
{
    QElapsedTimer timer;
    timer.start();
    read();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The best of five runs, so that a busy machine disturbs the figure less.
template <typename Read> double BestMilliseconds(Read&& read)
{
    double best = Milliseconds(read);
    for (int i = 1; i < 5; ++i)
        best = std::min(best, Milliseconds(read));
    return best;
}

}

int main()
{
    for (const int count : { 30'000, 300'000 }) {
        const QByteArray body = ManyMembers(count);
        bool ok = false;
        const double ours = BestMilliseconds([&] { ok = JsonSerializer::Deserialize<CheckResponse>(body)->Ok; });
        std::size_t domSize = 0;
        const double dom = Milliseconds([&] { domSize = nlohmann::ordered_json::parse(body.cbegin(), body.cend()).size(); });
        std::printf("%7d members, %9lld bytes: reader %9.1f ms best of 5 (ok=%d), nlohmann ordered DOM %9.1f ms (%zu members)\n", count,
            static_cast<long long>(body.size()), ours, ok, dom, domSize);
    }

    for (const int count : { 10'000, 100'000 }) {
        QByteArray field = "attachment";
        for (int i = 0; i < count; ++i)
            field += "; p" + QByteArray::number(i) + "=" + QByteArray::number(i);
        field += "; filename=a.txt";
        bool named = false;
        const double parse = BestMilliseconds([&] { named = ParseContentDisposition(field)->FileName.has_value(); });
        std::printf("%7d parameters: %9.1f ms best of 5 (named=%d)\n", count, parse, named);
    }

    QByteArray nulls = R"({"ok":true,"items":[null)";
    nulls += QByteArray(",null").repeated(10'000'000);
    nulls += "]}";
    // Each reading runs in a child of its own, so that each peak is its own.
    const auto inChild = [&](const char* what, auto&& read) {
        std::fflush(stdout);
        if (fork() != 0) {
            wait(nullptr);
            return;
        }
        const long before = PeakKiB();
        qsizetype entries = 0;
        const double ms = Milliseconds([&] { entries = read(); });
        std::printf("%s: %lld entries in %.1f ms, peak memory grew by %ld MiB\n", what, static_cast<long long>(entries), ms,
            (PeakKiB() - before) / 1024);
        std::fflush(stdout);
        _exit(0);
    };
    std::printf("%lld bytes of null entries, %zu bytes per entry kept in the record\n", static_cast<long long>(nulls.size()),
        sizeof(FileItemList::value_type));
    inChild("reader", [&] {
        try {
            return JsonSerializer::Deserialize<ListFilesResponse>(nulls)->Items->size();
        } catch (const JsonError& e) {
            std::printf("reader refused the list: %s\n", e.Message().toUtf8().constData());
            return qsizetype { 0 };
        }
    });
    inChild("nlohmann ordered DOM",
        [&] { return static_cast<qsizetype>(nlohmann::ordered_json::parse(nulls.cbegin(), nulls.cend())[std::string("items")].size()); });
    return 0;
}
