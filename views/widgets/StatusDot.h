#pragma once

#include <QColor>
#include <QWidget>

namespace ZEMClient::Views {

// A small filled circle that shows a state by its colour.
class StatusDot final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusDot)

public:
    StatusDot(int diameter, QColor fill, QWidget* parent = nullptr);

    QColor Fill() const { return m_fill; }
    void SetFill(QColor fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
};

}
