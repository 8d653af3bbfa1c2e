/*
 * The update-button click coroutine completes at once without doing any work.
 */
#include "views/MainWindow.h"

namespace ZEMClient::Views {

QCoro::Task<> MainWindow::UpdateButton_Click()
{
    co_return;
}

}
