/*
 * The window-opened and notification-click handlers both return immediately without doing
 * anything.
 */
#include "views/MainWindow.h"

namespace ZEMClient::Views {

void MainWindow::MainWindow_Opened() { }

QCoro::Task<> MainWindow::NotificationButton_Click()
{
    co_return;
}

}
