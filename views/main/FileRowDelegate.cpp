/*
 * Paints each file row from the model's roles in three columns: a fixed type column on the left, a
 * fixed size column on the right, and a middle column with the semibold name above the faded,
 * elided path. sizeHint() measures with the same two fonts and the same padding, so the row height
 * matches what paint() lays out.
 */
#include "views/main/FileRowDelegate.h"

#include "views/main/FileListModel.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace ZEMClient::Views {

namespace {

    QFont SemiBold(QFont font)
    {
        // Both sizeHint() and paint() use this weight, so the measured name height and the painted
        // name height agree.
        font.setWeight(QFont::DemiBold);
        return font;
    }

}

FileRowDelegate::FileRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QFontMetrics name(SemiBold(option.font));
    const QFontMetrics path(option.font);
    // The width is a minimum of 70 + 120 + 16 = 206. The height is 16 plus both line heights; for
    // example, lines of 17 and 16 give 49. The index is ignored, so every row has the same height.
    return { TypeColumnWidth + SizeColumnWidth + 2 * Padding, 2 * Padding + name.height() + path.height() };
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Everything set below (render hint, pen, font, opacity) is undone by the matching restore(),
    // so it does not carry into the next row painted.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
        QColor fill = palette.color(QPalette::Highlight);
        // When a row is both selected and hovered, the stronger selected tint is used.
        fill.setAlphaF(selected ? 0.18f : 0.08f);
        QPainterPath background;
        background.addRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
        painter->fillPath(background, fill);
    }
    if (selected) {
        // The accent pill on the left edge marks the selected row, as the system lists do.
        const QRectF pill(option.rect.left() + 2, option.rect.center().y() - 8, 3, 16);
        QPainterPath mark;
        mark.addRoundedRect(pill, 1.5, 1.5);
        painter->fillPath(mark, palette.color(QPalette::Highlight));
    }

    const QRect content = option.rect.adjusted(Padding, Padding, -Padding, -Padding);
    const QRect typeRect(content.left(), content.top(), TypeColumnWidth, content.height());
    // QRect::right() is left + width - 1, hence the + 1. For example, content from x 8 to 307 puts
    // the size column at 188..307, flush with the content's right edge.
    const QRect sizeRect(content.right() - SizeColumnWidth + 1, content.top(), SizeColumnWidth, content.height());
    // The middle column spans from just after the type column to just before the size column. With
    // content starting at x 8, that is 78..187, a width of 110. Rows narrower than 206 leave it no
    // width.
    const QRect middle(typeRect.right() + 1, content.top(), sizeRect.left() - typeRect.right() - 1, content.height());

    const QFont regular = option.font;
    const QFont semiBold = SemiBold(regular);
    const QFontMetrics nameMetrics(semiBold);
    const QFontMetrics pathMetrics(regular);
    // Rows that are not enabled take their text colour from the disabled palette group.
    painter->setPen(palette.color(option.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));

    painter->setFont(semiBold);
    painter->drawText(typeRect, Qt::AlignLeft | Qt::AlignVCenter, index.data(FileListModel::TypeTextRole).toString());

    const QRect nameRect(middle.left(), middle.top(), middle.width(), nameMetrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRect.width()));

    painter->setFont(regular);
    // The path starts on the pixel just below the name line. Type and size are centred on the full
    // content height instead.
    const QRect pathRect(middle.left(), nameRect.bottom() + 1, middle.width(), pathMetrics.height());
    painter->setOpacity(PathOpacity);
    painter->drawText(pathRect, Qt::AlignLeft | Qt::AlignTop,
        pathMetrics.elidedText(index.data(FileListModel::RelativePathRole).toString(), Qt::ElideRight, pathRect.width()));
    // Opacity goes back to 1.0 before the size text, so only the path is faded.
    painter->setOpacity(1.0);

    painter->drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter, index.data(FileListModel::SizeTextRole).toString());
    painter->restore();
}

}
