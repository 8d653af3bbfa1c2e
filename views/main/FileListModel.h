#pragma once

#include "views/main/FileItemViewModel.h"

#include <QAbstractListModel>
#include <QList>

namespace ZEMClient::Views {

// The rows of the server file list, in display order.
class FileListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileListModel)

public:
    enum Role {
        TypeTextRole = Qt::UserRole + 1,
        RelativePathRole,
        SizeTextRole,
    };

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int Count() const { return int(m_items.size()); }
    // The row behind an index of this model, or none.
    const FileItemViewModel* At(const QModelIndex& index) const;
    const FileItemViewModel* At(int row) const;

    void Clear();
    void Add(FileItemViewModel item);
    // Replaces every row at once: the cheap way to show a large listing.
    void Reset(QList<FileItemViewModel> items);

private:
    QList<FileItemViewModel> m_items;
};

}
