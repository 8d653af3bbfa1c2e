/*
 * Sets the window busy while the scope lives; the guarded pointer skips a destroyed window.
 */
#include "views/main/BusyScope.h"

#include "views/main/MainWindow.h"

namespace ZEMClient::Views {

BusyScope::BusyScope(MainWindow& window)
    : m_window(&window)
{
    window.SetBusy(true);
}

BusyScope::~BusyScope()
{
    if (m_window)
        m_window->SetBusy(false);
}

}
