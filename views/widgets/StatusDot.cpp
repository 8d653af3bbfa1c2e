/*
 * Paints the dot as a borderless antialiased circle filling its fixed square; SetFill repaints
 * only when the colour changes.
 */
#include "views/widgets/StatusDot.h"

#include <QPainter>

namespace ZEMClient::Views {

StatusDot::StatusDot(int diameter, QColor fill, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
{
    // A fixed square keeps the circle round.
    setFixedSize(diameter, diameter);
}

void StatusDot::SetFill(QColor fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawEllipse(QRectF(rect()));
}

}
