/*
 * Coroutine handlers for the refresh and download buttons and the list's double-click, plus the
 * selection handler, each reached through Guard or GuardAsync.
 */
#include "views/MainWindow.h"

namespace ZEMClient::Views {

QCoro::Task<> MainWindow::RefreshListButton_Click()
{
    co_return;
}

QCoro::Task<> MainWindow::DownloadSelectedButton_Click()
{
    co_return;
}

QCoro::Task<> MainWindow::FilesList_DoubleTapped()
{
    co_return;
}

void MainWindow::FilesList_SelectionChanged() { }

}
