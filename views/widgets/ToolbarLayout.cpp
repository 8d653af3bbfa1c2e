/*
 * Lays out one row left to right, where each item has a role: fixed items keep their natural
 * width, yielding items shrink toward their least width, and the filling item gets what remains,
 * down to zero. Both size hints add widths, spacing and margins, with the tallest item's hint as
 * height. setGeometry totals widths by role to find the yielding items' shortfall, then places
 * every item at full content height.
 */
#include "views/widgets/ToolbarLayout.h"

#include <QWidget>

#include <algorithm>

namespace ZEMClient::Views {

ToolbarLayout::ToolbarLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

ToolbarLayout::~ToolbarLayout()
{
    // Items still held are owned here; takeAt hands an item's ownership to the caller and drops it
    // from the list.
    for (const Entry& entry : std::as_const(m_entries))
        delete entry.Item;
}

void ToolbarLayout::AddWidget(QWidget* widget, Role role)
{
    addChildWidget(widget);
    m_entries.append({ new QWidgetItem(widget), role });
    invalidate();
}

void ToolbarLayout::addItem(QLayoutItem* item)
{
    // Items added the generic Qt way count as fixed.
    m_entries.append({ item, Role::Fixed });
}

QLayoutItem* ToolbarLayout::itemAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries[index].Item : nullptr;
}

QLayoutItem* ToolbarLayout::takeAt(int index)
{
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    return m_entries.takeAt(index).Item;
}

int ToolbarLayout::count() const
{
    return int(m_entries.size());
}

int ToolbarLayout::Natural(const Entry& entry)
{
    // A filling label ignores its text's width for the layouts of Qt; here it counts.
    if (QWidget* widget = entry.Item->widget())
        return widget->sizeHint().width();
    return entry.Item->sizeHint().width();
}

int ToolbarLayout::Least(const Entry& entry)
{
    switch (entry.Kind) {
    case Role::Fixed:
        return Natural(entry);
    case Role::YieldsFirst:
        // A minimum wider than the natural width cannot make the item grow.
        return std::min(Natural(entry), entry.Item->minimumSize().width());
    case Role::Fills:
        return 0;
    }
    return 0;
}

int ToolbarLayout::Spacings() const
{
    // A negative spacing is counted as 0, here and in setGeometry.
    return std::max(0, int(m_entries.size()) - 1) * std::max(0, spacing());
}

int ToolbarLayout::Height() const
{
    int height = 0;
    for (const Entry& entry : m_entries)
        height = std::max(height, entry.Item->sizeHint().height());
    return height;
}

QSize ToolbarLayout::sizeHint() const
{
    int width = Spacings();
    for (const Entry& entry : m_entries)
        width += Natural(entry);
    const QMargins margins = contentsMargins();
    return { width + margins.left() + margins.right(), Height() + margins.top() + margins.bottom() };
}

QSize ToolbarLayout::minimumSize() const
{
    int width = Spacings();
    for (const Entry& entry : m_entries)
        width += Least(entry);
    const QMargins margins = contentsMargins();
    return { width + margins.left() + margins.right(), Height() + margins.top() + margins.bottom() };
}

Qt::Orientations ToolbarLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

void ToolbarLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    // Room beyond what the fixed items and the spacing take.
    int room = area.width() - Spacings();
    // Yielding items count their natural and least widths; filling items count only their natural
    // width, and fixed ones come straight off the room.
    int yieldingNatural = 0;
    int yieldingLeast = 0;
    int fillingNatural = 0;
    for (const Entry& entry : m_entries) {
        if (entry.Kind == Role::Fixed)
            room -= Natural(entry);
        else if (entry.Kind == Role::YieldsFirst) {
            yieldingNatural += Natural(entry);
            yieldingLeast += Least(entry);
        } else
            fillingNatural += Natural(entry);
    }
    // The yielding items give up what the filling ones need, but no more than they have.
    const int yieldingRoom = std::clamp(room - fillingNatural, yieldingLeast, std::max(yieldingLeast, yieldingNatural));
    const int shortfall = yieldingNatural - yieldingRoom;
    int fillingRoom = std::max(0, room - yieldingRoom);

    int x = area.left();
    for (const Entry& entry : m_entries) {
        int width = Natural(entry);
        if (entry.Kind == Role::YieldsFirst)
            width = std::max(Least(entry), Natural(entry) - shortfall);
        else if (entry.Kind == Role::Fills)
            width = std::exchange(fillingRoom, 0);
        entry.Item->setGeometry(QRect(x, area.top(), width, area.height()));
        x += width + std::max(0, spacing());
    }
}

}
