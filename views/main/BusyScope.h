#pragma once

#include <QPointer>

namespace ZEMClient::Views {

class MainWindow;

// Holds the window busy for as long as it lives, and ends the busy state on
// every way out: return, failure, or a window that is gone by then.
class BusyScope final {
public:
    explicit BusyScope(MainWindow& window);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QPointer<MainWindow> m_window;
};

}
