// What the mod manager costs as the number of mods grows: opening the window
// until its list is shown, and one toggle (disabling the first mod) until the
// list shows the change, at each number of mods given (100, 1,000 and 5,000
// when none). Each figure is the median of ROUNDS runs (5 when not given) on
// real folders in the temp folder, under the shipped light theme. Built on
// request (target views_mod_list_bench) in a Release build and run by hand,
// never by CTest:
//   QT_QPA_PLATFORM=offscreen views_mod_list_bench [--rounds ROUNDS] [COUNT...]
#include "app/Theme.h"
#include "views/install/GameProcess.h"
#include "views/mods/ManageModsWindow.h"
#include "views/mods/ModListView.h"
#include "views/mods/ModRow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using ZEMClient::Views::ManageModsWindow;
using ZEMClient::Views::ModListView;

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lets the window lay out and paint what changed.
void Settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QApplication::processEvents();
}

bool MakeMods(const QString& mods, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString folder = mods + QStringLiteral("/模组 %1 Faster Belts").arg(i, 5, 10, QLatin1Char('0'));
        QFile marker(folder + QStringLiteral("/codepatches.json"));
        if (!QDir().mkpath(folder) || !marker.open(QIODevice::WriteOnly) || marker.write("{}") != 2)
            return false;
    }
    return true;
}

struct Figures {
    double open = 0;
    double toggle = 0;
};

// One round: a fresh window over the folder, then one toggle in it.
bool Round(const QString& mods, QWidget& owner, Figures& figures)
{
    QElapsedTimer timer;
    timer.start();
    ManageModsWindow window(mods, &owner);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    Settle();
    figures.open = double(timer.nsecsElapsed()) / 1e6;

    auto* list = window.findChild<ModListView*>(QStringLiteral("ModsList"));
    if (!list || list->Rows().isEmpty())
        return false;
    const qsizetype enabledBefore
        = std::count_if(window.ModItems().begin(), window.ModItems().end(), [](const auto& m) { return m.IsEnabled; });
    timer.start();
    QTest::mouseClick(list->Rows().front()->ToggleButton(), Qt::LeftButton);
    Settle();
    figures.toggle = double(timer.nsecsElapsed()) / 1e6;
    const qsizetype enabledAfter
        = std::count_if(window.ModItems().begin(), window.ModItems().end(), [](const auto& m) { return m.IsEnabled; });
    if (enabledAfter != enabledBefore - 1)
        return false;

    // Puts the mod back, so that every round starts from the same folders.
    QTest::mouseClick(list->Rows().back()->ToggleButton(), Qt::LeftButton);
    Settle();
    return true;
}

}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ZEMClient::Theme::RegisterBundledFonts();
    ZEMClient::Theme::Apply(application, ZEMClient::Theme::ColorScheme::Light);

    int rounds = 5;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            counts.push_back(std::atoi(argv[i]));
        }
    }
    if (counts.empty())
        counts = { 100, 1000, 5000 };
    if (rounds < 1 || std::any_of(counts.begin(), counts.end(), [](int c) { return c < 1; })) {
        std::fprintf(stderr, "usage: views_mod_list_bench [--rounds ROUNDS] [COUNT...]\n");
        return 2;
    }
    if (ZEMClient::Views::IsGameRunning()) {
        std::fprintf(stderr, "a process named palewire runs; the toggles would be refused\n");
        return 1;
    }

    QWidget owner;
    owner.resize(900, 600);
    owner.show();
    std::printf("%8s %6s %12s %12s\n", "mods", "rounds", "open ms", "toggle ms");
    for (const int count : counts) {
        QTemporaryDir root;
        const QString mods = root.filePath(QStringLiteral("pml/mods"));
        if (!root.isValid() || !MakeMods(mods, count)) {
            std::fprintf(stderr, "cannot make %d mods in the temp folder\n", count);
            return 1;
        }
        std::vector<double> open;
        std::vector<double> toggle;
        for (int round = 0; round < rounds; ++round) {
            Figures figures;
            if (!Round(mods, owner, figures)) {
                std::fprintf(stderr, "the window did not list or toggle the %d mods\n", count);
                return 1;
            }
            open.push_back(figures.open);
            toggle.push_back(figures.toggle);
        }
        std::printf("%8d %6d %12.1f %12.1f\n", count, rounds, Median(open), Median(toggle));
        std::fflush(stdout);
    }
    return 0;
}
