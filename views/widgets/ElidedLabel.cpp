/*
 * Paints the label's text cut to its contents width with a trailing ellipsis, while the stored
 * text stays whole.
 */
#include "views/widgets/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace ZEMClient::Views {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A zero width lets layouts shrink it fully, while the height stays the base label's.
    return { 0, QLabel::minimumSizeHint().height() };
}

QString ElidedLabel::DisplayedText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), DisplayedText(), foregroundRole());
}

}
