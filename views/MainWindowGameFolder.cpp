/*
 * Coroutine handlers for the game-folder and mod buttons, connected by WireEvents through
 * GuardAsync; each finishes at its first step.
 */
#include "views/MainWindow.h"

namespace ZEMClient::Views {

QCoro::Task<> MainWindow::OpenGameInstallDirectoryButton_Click()
{
    co_return;
}

QCoro::Task<> MainWindow::SwitchToOfflineGame_Click()
{
    co_return;
}

QCoro::Task<> MainWindow::ReselectOfflineGame_Click()
{
    co_return;
}

QCoro::Task<> MainWindow::LaunchPMLAndInstallMods_Click()
{
    co_return;
}

QCoro::Task<> MainWindow::ManageModsButton_Click()
{
    co_return;
}

}
