#pragma once

#include "views/mods/ModItem.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace ZEMClient::Views {

class ElidedLabel;

// One mod in the mod manager's list: its name and state on the left, its
// three buttons on the right. Each button carries the row's item in its
// "Tag" property, so a handler knows which mod it acts on.
class ModRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModRow)

public:
    explicit ModRow(const ModItem& item, QWidget* parent = nullptr);

    static constexpr const char* TagProperty = "Tag";
    static const QColor DimmedColour;

    QPushButton* ToggleButton() const { return m_buttons[0]; }
    QPushButton* OpenButton() const { return m_buttons[1]; }
    QPushButton* DeleteButton() const { return m_buttons[2]; }
    // Toggle, open and delete, in the order they stand.
    const std::array<QPushButton*, 3>& Buttons() const { return m_buttons; }

    ElidedLabel* NameText() const { return m_name; }
    QLabel* StatusText() const { return m_status; }

private:
    QPushButton* AddButton(const QString& caption, const char* objectName, const ModItem& item);

    ElidedLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
    std::array<QPushButton*, 3> m_buttons {};
};

}
