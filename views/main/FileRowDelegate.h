#pragma once

#include <QStyledItemDelegate>

namespace ZEMClient::Views {

// Draws a file list row: the type, the name with the path below it (faded and
// cut with an ellipsis), and the size on the right. Painting straight from the
// model keeps long listings cheap: no widget per row.
class FileRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileRowDelegate)

public:
    explicit FileRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int Padding = 8;
    static constexpr int TypeColumnWidth = 70;
    static constexpr int SizeColumnWidth = 120;
    static constexpr qreal PathOpacity = 0.7;
};

}
