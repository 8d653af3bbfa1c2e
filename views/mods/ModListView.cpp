/*
 * Builds one row per mod item inside a scroll area and re-emits each row button's click as a
 * signal carrying that button, so a handler can read the row's item from it. Replacing the rows
 * keeps the keyboard focus at the same row index and button slot.
 */
#include "views/mods/ModListView.h"

#include "views/mods/ModRow.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ZEMClient::Views {

namespace {

    // The row and the button slot that hold the keyboard focus, if a row does.
    std::optional<std::pair<qsizetype, std::size_t>> FocusedButton(const QList<ModRow*>& rows)
    {
        const QWidget* focus = QApplication::focusWidget();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            const auto& buttons = rows[row]->Buttons();
            // Compares the focus widget with each row's three buttons; focus outside every row
            // yields none, and then SetItems moves no focus.
            const auto found = std::find(buttons.begin(), buttons.end(), focus);
            if (found != buttons.end())
                return std::pair { row, std::size_t(found - buttons.begin()) };
        }
        return std::nullopt;
    }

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
    m_layout = new QVBoxLayout(content);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setWidget(content);
}

void ModListView::SetItems(const std::vector<ModItem>& items)
{
    const auto focused = FocusedButton(m_rows);
    for (ModRow* row : std::as_const(m_rows)) {
        row->hide();
        m_layout->removeWidget(row);
        // removeWidget alone would leave the row drawn in the content widget, so it is hidden
        // until its deferred deletion.
        row->deleteLater();
    }
    m_rows.clear();

    for (const ModItem& item : items) {
        auto* row = new ModRow(item, widget());
        // Inserting before the last layout item keeps the constructor's stretch below every row,
        // packing rows at the top.
        m_layout->insertWidget(m_layout->count() - 1, row);
        connect(row->ToggleButton(), &QPushButton::clicked, this, [this, button = row->ToggleButton()] { emit toggleClicked(button); });
        connect(row->OpenButton(), &QPushButton::clicked, this, [this, button = row->OpenButton()] { emit openClicked(button); });
        connect(row->DeleteButton(), &QPushButton::clicked, this, [this, button = row->DeleteButton()] { emit deleteClicked(button); });
        m_rows.append(row);
    }

    // With fewer rows than before, focus falls to the last row: focus on row 4 of a list now 3
    // long goes to row 2, same button slot.
    if (focused && !m_rows.isEmpty())
        m_rows[std::min(focused->first, m_rows.size() - 1)]->Buttons()[focused->second]->setFocus(Qt::TabFocusReason);
}

}
