/*
 * Builds the server file-list pane over a shared model and folds every change of the model or the
 * selection into one SelectionChanged signal. An event filter on the list's viewport reports left
 * double-clicks and swallows presses beside the rows, so the selection survives them. SelectedRow
 * reads the single selected index back through the model.
 */
#include "views/main/FileBrowser.h"

#include "views/main/FileListModel.h"
#include "views/main/FileRowDelegate.h"
#include "views/widgets/Panes.h"

#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>

namespace ZEMClient::Views {

FileBrowser::FileBrowser(FileListModel* rows, QWidget* parent)
    : QWidget(parent)
    , m_rows(rows)
{
    ShareByStretch(this);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 12, 0);
    grid->setSpacing(0);
    grid->addWidget(SectionTitle(QStringLiteral("服务端文件列表")), 0, 0);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("FilesList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Parented to the list, the delegate is deleted with it.
    m_list->setItemDelegate(new FileRowDelegate(m_list));
    m_list->setModel(m_rows);
    grid->addWidget(Pane(8, m_list), 1, 0);
    grid->setRowStretch(1, 1);

    // The selection model exists only once a model is set, so this must follow setModel.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileBrowser::SelectionChanged);
    // A reset drops the selection without a selection-changed signal.
    connect(m_rows, &QAbstractItemModel::modelReset, this, &FileBrowser::SelectionChanged);
    // These change or move rows without touching the selection, yet what the selected row shows
    // may change.
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, &FileBrowser::SelectionChanged);
    connect(m_rows, &QAbstractItemModel::rowsRemoved, this, &FileBrowser::SelectionChanged);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &FileBrowser::SelectionChanged);
    connect(m_rows, &QAbstractItemModel::layoutChanged, this, &FileBrowser::SelectionChanged);
    // Mouse events reach the viewport, not the list itself.
    m_list->viewport()->installEventFilter(this);
}

const FileItemViewModel* FileBrowser::SelectedRow() const
{
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : m_rows->At(selected.first());
}

bool FileBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    // Returning false lets every other event through unchanged.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The double-click is reported even beside the rows, before it may be swallowed below.
    if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton)
        emit DoubleTapped();
    // The list would clear its selection on a press beside the rows, and a
    // double-click there counts as one; the selected row stays selected.
    return !m_list->indexAt(mouse->position().toPoint()).isValid();
}

}
