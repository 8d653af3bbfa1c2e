/*
 * Shows message and confirmation dialogs as awaitable coroutines. Each dialog is created, parented
 * to the window, opened modally and awaited until it finishes; then its answer is read and the
 * dialog is deleted later.
 */
#include "views/main/MainWindow.h"

#include "views/widgets/MessageDialog.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace ZEMClient::Views {

namespace {

    // Shows the dialog modally over its owner and waits for it to close,
    // without a nested event loop. The dialog is deleted afterwards.
    QCoro::Task<std::optional<bool>> ShowModalAsync(MessageDialog* dialog)
    {
        dialog->open();
        // Suspends until finished is emitted, while the window's own event loop keeps running.
        co_await qCoro(dialog, &QDialog::finished);
        // The answer is read before deleteLater(), while the dialog still exists.
        const std::optional<bool> answer = dialog->Answer();
        dialog->deleteLater();
        co_return answer;
    }

}

MessageDialog* MainWindow::CreateMessageDialog(const QString& title, const QString& message, bool confirmation, int height, int width)
{
    return new MessageDialog(title, message, confirmation, height, width);
}

QCoro::Task<> MainWindow::ShowInfoAsync(const QString& title, const QString& message, int height, int width)
{
    MessageDialog* dialog = CreateMessageDialog(title, message, false, height, width);
    // Passing the dialog's own flags keeps it a separate window; setParent with a parent alone
    // would reset those flags.
    dialog->setParent(this, dialog->windowFlags());
    co_await ShowModalAsync(dialog);
}

QCoro::Task<bool> MainWindow::ConfirmAsync(const QString& title, const QString& message, int height, int width)
{
    MessageDialog* dialog = CreateMessageDialog(title, message, true, height, width);
    dialog->setParent(this, dialog->windowFlags());
    // Both no answer and a false answer give false.
    co_return co_await ShowModalAsync(dialog) == true;
}

}
