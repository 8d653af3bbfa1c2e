#pragma once

#include "views/mods/ModItem.h"

#include <QScrollArea>

#include <vector>

class QVBoxLayout;

namespace ZEMClient::Views {

class ModRow;

// The mod manager's list: one light row widget per mod, as there are tens of
// them at most. Tab walks through every row's buttons and scrolls each into view.
class ModListView final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModListView)

public:
    explicit ModListView(QWidget* parent = nullptr);

    // Replaces every row. It may be called from a row's own click: the old rows
    // are only hidden here and deleted later. The keyboard focus, when it was
    // on a row's button, moves to the same button of the row now at that place.
    void SetItems(const std::vector<ModItem>& items);
    const QList<ModRow*>& Rows() const { return m_rows; }

signals:
    void toggleClicked(QObject* button);
    void openClicked(QObject* button);
    void deleteClicked(QObject* button);

private:
    QVBoxLayout* m_layout = nullptr;
    QList<ModRow*> m_rows;
};

}
