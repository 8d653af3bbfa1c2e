// Measures reading replies, side by side with a plain nlohmann parse of the
// same bytes, and Content-Disposition fields with many parameters. Not a test:
// built on request only (target service_reader_bench).
//
//   service_reader_bench
//       times replies of 30,000 and 300,000 unknown members, listings of
//       10,000 and 100,000 file entries (the last also with Chinese names),
//       fields of 10,000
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
#include <utility>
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

// A listing of file entries as the service writes them, named in ASCII or
// in Chinese.
QByteArray FileEntries(int count, const QByteArray& stem = "file-")
{
    QByteArray body = R"({"ok":true,"relativePath":"mods","items":[)";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = stem + QByteArray::number(i).rightJustified(6, '0') + ".zip";
        body += (i ? "," : "") + QByteArray(R"({"name":")") + name + R"(","relativePath":"mods/)" + name
            + R"(","isDirectory":false,"size":123456,"lastWriteTimeUtc":"2024-05-01T12:34:56Z"})";
    }
    return body + "]}";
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

    for (const auto& [count, stem] : { std::pair { 10'000, QByteArray("file-") }, std::pair { 100'000, QByteArray("file-") },
             std::pair { 100'000, QByteArray("中文模组名称很长的一个文件-") } }) {
        const QByteArray body = FileEntries(count, stem);
        qsizetype items = 0;
        const double ours = BestMilliseconds([&] { items = JsonSerializer::Deserialize<ListFilesResponse>(body)->Items->size(); });
        std::size_t domItems = 0;
        const double dom = BestMilliseconds(
            [&] { domItems = nlohmann::ordered_json::parse(body.cbegin(), body.cend())[std::string("items")].size(); });
        std::printf("%7d file entries, %9lld bytes: records %9.1f ms best of 5 (%lld), nlohmann ordered DOM %9.1f ms best of 5 (%zu)\n",
            count, static_cast<long long>(body.size()), ours, static_cast<long long>(items), dom, domItems);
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
