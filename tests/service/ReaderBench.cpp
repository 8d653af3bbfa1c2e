// Measures reading replies, side by side with a parse of the same bytes into
// nlohmann's plain DOM (nlohmann::json), and Content-Disposition fields with
// many parameters. Not a test: built on request only (target
// service_reader_bench).
//
//   service_reader_bench
//       times replies of 30,000 and 300,000 unknown members, listings of
//       10,000 and 100,000 file entries (the last also with Chinese names) and
//       fields of 10,000 and 100,000 parameters, each five times (the median
//       and the range), then reads 50 MB of null entries, which the reader
//       refuses at the most entries a list may hold, and prints how far the
//       peak memory grew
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
#include <string>
#include <utility>
#include <vector>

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

std::string Spread(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms [%.1f .. %.1f]", ms[ms.size() / 2], ms.front(), ms.back());
    return text;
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

// Five runs of each, taking turns to go first: the median and the range.
template <typename Ours, typename Theirs> std::pair<std::string, std::string> Side(Ours&& ours, Theirs&& theirs)
{
    std::vector<double> a, b;
    for (int run = 0; run < 5; ++run) {
        if (run % 2)
            b.push_back(Milliseconds(theirs));
        a.push_back(Milliseconds(ours));
        if (run % 2 == 0)
            b.push_back(Milliseconds(theirs));
    }
    return { Spread(std::move(a)), Spread(std::move(b)) };
}

}

int main()
{
    std::printf("median [range] of 5 runs, the reader and the nlohmann DOM taking turns to go first\n");
    for (const int count : { 30'000, 300'000 }) {
        const QByteArray body = ManyMembers(count);
        bool ok = false;
        std::size_t domSize = 0;
        const auto [ours, dom] = Side([&] { ok = JsonSerializer::Deserialize<CheckResponse>(body)->Ok; },
            [&] { domSize = nlohmann::json::parse(body.cbegin(), body.cend()).size(); });
        std::printf("%7d members, %9lld bytes: reader %s (ok=%d), nlohmann DOM %s (%zu members)\n", count,
            static_cast<long long>(body.size()), ours.c_str(), ok, dom.c_str(), domSize);
    }

    for (const auto& [count, stem] : { std::pair { 10'000, QByteArray("file-") }, std::pair { 100'000, QByteArray("file-") },
             std::pair { 100'000, QByteArray("中文模组名称很长的一个文件-") } }) {
        const QByteArray body = FileEntries(count, stem);
        qsizetype items = 0;
        std::size_t domItems = 0;
        const auto [ours, dom] = Side([&] { items = JsonSerializer::Deserialize<ListFilesResponse>(body)->Items->size(); },
            [&] { domItems = nlohmann::json::parse(body.cbegin(), body.cend())[std::string("items")].size(); });
        std::printf("%7d file entries, %9lld bytes: records %s (%lld), nlohmann DOM %s (%zu)\n", count, static_cast<long long>(body.size()),
            ours.c_str(), static_cast<long long>(items), dom.c_str(), domItems);
    }

    for (const int count : { 10'000, 100'000 }) {
        QByteArray field = "attachment";
        for (int i = 0; i < count; ++i)
            field += "; p" + QByteArray::number(i) + "=" + QByteArray::number(i);
        field += "; filename=a.txt";
        bool named = false;
        std::vector<double> ms;
        for (int run = 0; run < 5; ++run)
            ms.push_back(Milliseconds([&] { named = ParseContentDisposition(field)->FileName.has_value(); }));
        std::printf("%7d parameters: %s (named=%d)\n", count, Spread(std::move(ms)).c_str(), named);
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
    inChild("nlohmann DOM",
        [&] { return static_cast<qsizetype>(nlohmann::json::parse(nulls.cbegin(), nulls.cend())[std::string("items")].size()); });
    return 0;
}
