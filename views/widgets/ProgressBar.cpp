#include "views/widgets/ProgressBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace ZEMClient::Views {

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
    m_frames.setInterval(16ms);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Qt's own setRange and setValue repaint; the animation follows the range.
    connect(this, &QProgressBar::valueChanged, this, &ProgressBar::Animate);
}

QSize ProgressBar::sizeHint() const
{
    return { 260, 6 };
}

QSize ProgressBar::minimumSizeHint() const
{
    return { 16, 6 };
}

bool ProgressBar::IsIndeterminate() const
{
    return m_indeterminate || minimum() == maximum();
}

void ProgressBar::SetIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    if (!indeterminate && minimum() == maximum())
        setRange(0, 100);
    Animate();
}

void ProgressBar::Animate()
{
    if (IsIndeterminate() && isVisible()) {
        if (!m_frames.isActive()) {
            m_running.start();
            m_frames.start();
        }
    } else {
        m_frames.stop();
    }
    update();
}

void ProgressBar::showEvent(QShowEvent* event)
{
    QProgressBar::showEvent(event);
    Animate();
}

void ProgressBar::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    Animate();
}

void ProgressBar::changeEvent(QEvent* event)
{
    QProgressBar::changeEvent(event);
    Animate();
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    // A range set while the bar was hidden starts or stops the sliding segment here.
    if (IsIndeterminate() != m_frames.isActive() && isVisible())
        Animate();
    constexpr qreal thickness = 4;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - thickness) / 2, width(), thickness);
    const auto bar = [&](QRectF rect, const QColor& colour) {
        QPainterPath path;
        path.addRoundedRect(rect, thickness / 2, thickness / 2);
        painter.fillPath(path, colour);
    };
    QColor trackColour = palette().color(QPalette::WindowText);
    trackColour.setAlphaF(0.16f);
    bar(track, trackColour);

    const QColor accent = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    if (IsIndeterminate()) {
        // One sweep every 1.6 s: a segment of a third of the track slides in from the left and out at the right.
        const qreal phase = qreal(m_running.elapsed() % 1600) / 1600;
        const qreal segment = track.width() / 3;
        const qreal left = -segment + phase * (track.width() + segment);
        painter.setClipRect(track);
        bar(QRectF(left, track.top(), segment, thickness), accent);
        return;
    }
    // After reset() the value lies below the range and nothing is filled.
    const qreal fraction = std::clamp(qreal(value() - minimum()) / qreal(maximum() - minimum()), qreal(0), qreal(1));
    if (fraction > 0)
        bar(QRectF(track.left(), track.top(), std::max(thickness, track.width() * fraction), thickness), accent);
}

}
