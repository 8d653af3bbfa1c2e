#pragma once

#include "views/mods/ModItem.h"

#include <QScrollArea>

#include <vector>

namespace ZEMClient::Views {

class ModRow;
class ModRowStack;

// The mod manager's list: one light row widget per mod. Tab walks through
// every row's buttons and scrolls each into view.
class ModListView final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModListView)

public:
    explicit ModListView(QWidget* parent = nullptr);

    // Shows the items, in linear time however many there are: a row whose
    // item is unchanged is kept where it is in the keyboard's order, a row is
    // built only for a new item, and the rows of items gone are dropped. It
    // may be called from a row's own click: a dropped row is only hidden here
    // and deleted later. The keyboard focus, when it was on a row's button,
    // moves to the same button of the row now at that place.
    void SetItems(const std::vector<ModItem>& items);
    const QList<ModRow*>& Rows() const { return m_rows; }

signals:
    void toggleClicked(QObject* button);
    void openClicked(QObject* button);
    void deleteClicked(QObject* button);

private:
    ModRow* NewRow(const ModItem& item);

    ModRowStack* m_stack = nullptr;
    QList<ModRow*> m_rows;
};

}
