#include "views/MainWindow.h"

#include "views/FileListModel.h"

#include <QComboBox>
#include <QEvent>
#include <QListView>
#include <QShowEvent>

namespace ZEMClient::Views {

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
    , fileItems(new FileListModel(this))
{
    InitializeComponent();
    TargetBox->setCurrentIndex(0);
}

MainWindow::~MainWindow() = default;

// Qt has no "opened" signal; the first show of the window, and each later
// show after a hide, stands for it.
void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        Guard([this] { MainWindow_Opened(); });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FilesList->viewport() && event->type() == QEvent::MouseButtonDblClick)
        GuardAsync([this] { return FilesList_DoubleTapped(); });
    return QWidget::eventFilter(watched, event);
}

}
