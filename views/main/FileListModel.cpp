/*
 * Exposes the rows as a flat Qt list model. Views read text through data() with the custom roles,
 * the delegate and the window read whole rows through At(), and the window replaces all rows at
 * once through Reset().
 */
#include "views/main/FileListModel.h"

namespace ZEMClient::Views {

FileListModel::FileListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so any valid parent index has no children.
    return parent.isValid() ? 0 : Count();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    const FileItemViewModel* item = At(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return item->Name;
    case TypeTextRole:
        return item->TypeText();
    case RelativePathRole:
        return item->RelativePath;
    case SizeTextRole:
        return item->SizeText();
    default:
        return {};
    }
}

const FileItemViewModel* FileListModel::At(const QModelIndex& index) const
{
    // An index from another model returns no row, rather than reading this list at a row number
    // that belongs to that other model.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return At(index.row());
}

const FileItemViewModel* FileListModel::At(int row) const
{
    return row >= 0 && row < Count() ? &m_items[row] : nullptr;
}

void FileListModel::Clear()
{
    // When the list is already empty, no reset is signalled, so views are not refreshed for
    // nothing.
    if (m_items.isEmpty())
        return;
    beginResetModel();
    m_items.clear();
    endResetModel();
}

void FileListModel::Add(FileItemViewModel item)
{
    // The first and last positions are both Count(), which announces exactly one new row at the
    // end.
    beginInsertRows({}, Count(), Count());
    m_items.append(std::move(item));
    endInsertRows();
}

void FileListModel::Reset(QList<FileItemViewModel> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

}
