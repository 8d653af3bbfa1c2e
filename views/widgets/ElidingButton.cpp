/*
 * Keeps the caption as lead, name and tail, and when painting shortens only the name to fit the
 * width left beside the frame and padding. The tool tip shows the full caption whenever the drawn
 * one differs, and it is refreshed on each caption change and resize.
 */
#include "views/widgets/ElidingButton.h"

#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace ZEMClient::Views {

namespace {

    const QString Ellipsis = QStringLiteral("…");

}

ElidingButton::ElidingButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
    , m_lead(caption)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidingButton::SetCaption(const QString& lead, const QString& name, const QString& tail)
{
    m_lead = lead;
    m_name = name;
    m_tail = tail;
    setText(lead + name + tail);
    UpdateToolTip();
}

std::tuple<QString, QString, QString> ElidingButton::Parts() const
{
    // If setText replaced the caption after SetCaption, the stored parts no longer match, so it
    // all counts as lead and nothing gets cut.
    if (text() == m_lead + m_name + m_tail)
        return { m_lead, m_name, m_tail };
    return { text(), QString(), QString() };
}

int ElidingButton::Chrome() const
{
    // A natural width of 100 with 70 pixels of text leaves 30 for chrome.
    return QPushButton::sizeHint().width() - fontMetrics().horizontalAdvance(text());
}

QString ElidingButton::DisplayedText() const
{
    const auto [lead, name, tail] = Parts();
    const QFontMetrics metrics = fontMetrics();
    const int room = width() - Chrome();
    if (name.isEmpty() || metrics.horizontalAdvance(text()) <= room)
        return text();
    const int nameRoom = room - metrics.horizontalAdvance(lead) - metrics.horizontalAdvance(tail);
    const QString cut = metrics.elidedText(name, Qt::ElideRight, nameRoom);
    // elidedText returns an empty string when not even an ellipsis fits, so one is put back
    // between the lead and the tail.
    return lead + (cut.isEmpty() ? Ellipsis : cut) + tail;
}

QSize ElidingButton::minimumSizeHint() const
{
    const auto [lead, name, tail] = Parts();
    const QSize natural = QPushButton::sizeHint();
    if (name.isEmpty())
        return natural;
    const int shortest = Chrome() + fontMetrics().horizontalAdvance(lead + Ellipsis + tail);
    return { std::min(natural.width(), shortest), natural.height() };
}

void ElidingButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = DisplayedText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void ElidingButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    UpdateToolTip();
}

void ElidingButton::UpdateToolTip()
{
    setToolTip(DisplayedText() == text() ? QString() : text());
}

}
