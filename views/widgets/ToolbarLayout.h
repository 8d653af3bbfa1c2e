#pragma once

#include <QLayout>
#include <QList>

namespace ZEMClient::Views {

// One row of commands that keeps every button whole when the row is short of
// room: one item gives way first, from its natural width down to its
// minimum, then the filling item at the end, down to nothing. Every other
// item keeps its natural width. The filling item takes whatever is left.
class ToolbarLayout final : public QLayout {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolbarLayout)

public:
    enum class Role { Fixed, YieldsFirst, Fills };

    explicit ToolbarLayout(QWidget* parent = nullptr);
    ~ToolbarLayout() override;

    void AddWidget(QWidget* widget, Role role);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* Item;
        Role Kind;
    };
    // Natural and least width of an entry.
    static int Natural(const Entry& entry);
    static int Least(const Entry& entry);
    int Spacings() const;
    int Height() const;

    QList<Entry> m_entries;
};

}
