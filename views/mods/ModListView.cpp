#include "views/mods/ModListView.h"

#include "views/mods/ModRow.h"

#include <QApplication>
#include <QLayout>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace ZEMClient::Views {

// The rows stacked from the top, each at its preferred height and as wide as
// the list; the room left stays empty below them. Unlike a box layout, it
// takes a whole new order of rows in one linear step.
class ModRowStack final : public QLayout {
public:
    explicit ModRowStack(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(0);
    }

    ~ModRowStack() override
    {
        for (QLayoutItem* item : m_items)
            delete item;
    }

    // Stacks these rows in this order. A row new to the stack becomes the
    // stack's child; a row left out is no longer laid out (its owner hides it).
    void SetRows(const QList<ModRow*>& rows)
    {
        std::unordered_map<QWidget*, QLayoutItem*> kept;
        kept.reserve(m_items.size());
        for (QLayoutItem* item : m_items)
            kept.emplace(item->widget(), item);
        std::vector<QLayoutItem*> items;
        items.reserve(std::size_t(rows.size()));
        for (ModRow* row : rows) {
            const auto found = kept.find(row);
            if (found != kept.end()) {
                items.push_back(found->second);
                kept.erase(found);
            } else {
                addChildWidget(row);
                items.push_back(new QWidgetItemV2(row));
            }
        }
        for (const auto& [widget, item] : kept)
            delete item;
        m_items = std::move(items);
        invalidate();
    }

    void addItem(QLayoutItem* item) override
    {
        m_items.push_back(item);
        invalidate();
    }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && std::size_t(index) < m_items.size() ? m_items[std::size_t(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || std::size_t(index) >= m_items.size())
            return nullptr;
        QLayoutItem* item = m_items[std::size_t(index)];
        m_items.erase(m_items.begin() + index);
        invalidate();
        return item;
    }

    Qt::Orientations expandingDirections() const override { return {}; }

    // Every row keeps its preferred height, so the list scrolls rather than squeezes them.
    QSize sizeHint() const override { return Sizes().hint; }
    QSize minimumSize() const override { return Sizes().minimum; }

    void invalidate() override
    {
        m_sizes.reset();
        QLayout::invalidate();
    }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        int top = rect.top();
        for (QLayoutItem* item : m_items) {
            if (item->isEmpty())
                continue;
            const int height = item->sizeHint().height();
            item->setGeometry(QRect(rect.left(), top, rect.width(), height));
            top += height;
        }
    }

private:
    struct Measures {
        QSize hint;
        QSize minimum;
    };

    // Measured once per change of the rows, as a scroll area asks often.
    const Measures& Sizes() const
    {
        if (!m_sizes) {
            Measures sizes;
            for (QLayoutItem* item : m_items) {
                if (item->isEmpty())
                    continue;
                const QSize hint = item->sizeHint();
                sizes.hint = QSize(std::max(sizes.hint.width(), hint.width()), sizes.hint.height() + hint.height());
                sizes.minimum = QSize(std::max(sizes.minimum.width(), item->minimumSize().width()), sizes.hint.height());
            }
            m_sizes = sizes;
        }
        return *m_sizes;
    }

    std::vector<QLayoutItem*> m_items;
    mutable std::optional<Measures> m_sizes;
};

namespace {

    // The row and the button slot that hold the keyboard focus, if a row does.
    std::optional<std::pair<qsizetype, std::size_t>> FocusedButton(const QList<ModRow*>& rows)
    {
        const QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return std::nullopt;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            const auto& buttons = rows[row]->Buttons();
            const auto found = std::find(buttons.begin(), buttons.end(), focus);
            if (found != buttons.end())
                return std::pair { row, std::size_t(found - buttons.begin()) };
        }
        return std::nullopt;
    }

    // The key identifying a mod's row: its folder, which no other mod has.
    using RowKey = std::filesystem::path::string_type;

}

ModListView::ModListView(QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The buttons take the focus, not the list around them.
    setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget;
    m_stack = new ModRowStack(content);
    setWidget(content);
}

ModRow* ModListView::NewRow(const ModItem& item)
{
    auto* row = new ModRow(item, widget());
    connect(row->ToggleButton(), &QPushButton::clicked, this, [this, button = row->ToggleButton()] { emit toggleClicked(button); });
    connect(row->OpenButton(), &QPushButton::clicked, this, [this, button = row->OpenButton()] { emit openClicked(button); });
    connect(row->DeleteButton(), &QPushButton::clicked, this, [this, button = row->DeleteButton()] { emit deleteClicked(button); });
    return row;
}

void ModListView::SetItems(const std::vector<ModItem>& items)
{
    const auto focused = FocusedButton(m_rows);

    std::unordered_map<RowKey, std::pair<ModRow*, qsizetype>> old;
    old.reserve(std::size_t(m_rows.size()));
    for (qsizetype index = 0; index < m_rows.size(); ++index)
        old.emplace(m_rows[index]->Item().Folder.native(), std::pair { m_rows[index], index });

    QList<ModRow*> rows;
    rows.reserve(qsizetype(items.size()));
    std::vector<qsizetype> built;
    qsizetype lastKept = -1;
    // Whether the kept rows still stand in their old order, as the keyboard's order has them.
    bool keptInOrder = true;
    qsizetype lastKeptBefore = -1;
    for (const ModItem& item : items) {
        const auto found = old.find(item.Folder.native());
        if (found != old.end() && found->second.first->Item() == item) {
            keptInOrder = keptInOrder && found->second.second > lastKeptBefore;
            lastKeptBefore = found->second.second;
            lastKept = rows.size();
            rows.append(found->second.first);
            old.erase(found);
        } else {
            built.push_back(rows.size());
            rows.append(NewRow(item));
        }
    }
    std::vector<ModRow*> dropped;
    for (ModRow* row : std::as_const(m_rows))
        if (const auto gone = old.find(row->Item().Folder.native()); gone != old.end() && gone->second.first == row)
            dropped.push_back(row);

    // Qt lays out a shown list again for each row shown or hidden in it, so
    // many rows change while the list is hidden, and it is laid out once when
    // shown again. Nothing is drawn in between.
    QWidget* content = widget();
    const bool hideWhileChanging = content->isVisible() && built.size() + dropped.size() > 2;
    if (hideWhileChanging)
        content->hide();
    for (ModRow* row : dropped) {
        row->hide();
        row->deleteLater();
    }
    m_rows = std::move(rows);
    m_stack->SetRows(m_rows);

    // A new row's buttons come last in the keyboard's order, which is their
    // place after every kept row; one above a kept row moves to its row's
    // place, after the buttons of the row above. Should the kept rows have
    // changed places among themselves, every row takes its place.
    const auto placeInKeyboardOrder = [this](qsizetype index) {
        QWidget* before = index > 0 ? m_rows[index - 1]->DeleteButton() : m_rows[index + 1]->previousInFocusChain();
        for (QPushButton* button : m_rows[index]->Buttons()) {
            setTabOrder(before, button);
            before = button;
        }
    };
    if (keptInOrder) {
        for (const qsizetype index : built)
            if (index < lastKept)
                placeInKeyboardOrder(index);
    } else {
        for (qsizetype index = 1; index < m_rows.size(); ++index)
            placeInKeyboardOrder(index);
    }
    for (const qsizetype index : built)
        m_rows[index]->show();
    if (hideWhileChanging)
        content->show();

    if (focused && !m_rows.isEmpty())
        m_rows[std::min(focused->first, m_rows.size() - 1)]->Buttons()[focused->second]->setFocus(Qt::TabFocusReason);
}

}
