// Time and peak memory of parsing deep and wide library files; run by hand,
// never by CTest:
//   steam_vdf_bench deep|wide
// The case builds its text in memory, parses it and releases the tree; one
// case per run, so that the peak is that case's own.
#include "steam/VdfParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <sys/resource.h>

#include <cstdio>

namespace {

long PeakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Run(const char* name, const QString& text)
{
    const long before = PeakKilobytes();
    QElapsedTimer timer;
    timer.start();
    qsizetype children = 0;
    {
        const auto root = SteamVDFParser::VdfParser::Parse(text);
        children = root->Children.size();
    }
    std::printf("%-34s %8.1f MB text  %8lld ms  peak +%7.1f MB  (%lld at the top)\n", name, double(text.size() * 2) / 1e6,
        static_cast<long long>(timer.elapsed()), double(PeakKilobytes() - before) / 1024.0, static_cast<long long>(children));
}

}

int main(int argc, char* argv[])
{
    const QByteArray which = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (which == "deep") {
        QString deep;
        for (int i = 0; i < 1'000'000; ++i)
            deep += u"\"k\"{";
        Run("10^6 objects nested", deep);
        return 0;
    }
    if (which != "wide") {
        std::fprintf(stderr, "usage: %s deep|wide\n", argv[0]);
        return 2;
    }
    QString wide = QStringLiteral("\"libraryfolders\" {");
    for (int i = 0; i < 200'000; ++i)
        wide += QStringLiteral("\"%1\" { \"path\" \"D:\\\\Steam%1\" \"label\" \"\" }").arg(i);
    wide += u'}';
    Run("2*10^5 small objects in one", wide);
    return 0;
}
