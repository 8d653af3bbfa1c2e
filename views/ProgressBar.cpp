/*
 * Drives and draws the thin ProgressBar. SetValue and SetIndeterminate store state and call Show,
 * which maps it onto QProgressBar's range and value and then calls Animate. Animate runs a 16 ms
 * repaint timer only while the bar is indeterminate and visible, and show and hide events re-check
 * this. paintEvent draws the track itself, plus either a sliding segment timed by the elapsed
 * timer or a filled part for the stored value.
 */
#include "views/ProgressBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace ZEMClient::Views {

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    // Each tick only schedules a repaint. The segment's place comes from elapsed time, so late
    // ticks do not slow the sweep.
    m_frames.setInterval(16ms);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Applies the starting state: range 0 to 100 with value 0.
    Show();
}

QSize ProgressBar::sizeHint() const
{
    return { 260, 6 };
}

QSize ProgressBar::minimumSizeHint() const
{
    return { 16, 6 };
}

void ProgressBar::SetValue(double value)
{
    m_value = value;
    Show();
}

void ProgressBar::SetIndeterminate(bool indeterminate)
{
    // Setting the same mode again returns early, so neither the range nor the timer is touched.
    if (indeterminate == m_indeterminate)
        return;
    m_indeterminate = indeterminate;
    Show();
}

void ProgressBar::Show()
{
    Animate();
    if (m_indeterminate) {
        setRange(0, 0);
        return;
    }
    setRange(Minimum, Maximum);
    // For example, 42.7 shows as 42, -5 as 0 and 250 as 100. The exact double stays in m_value for
    // painting.
    setValue(int(std::clamp(std::floor(m_value), double(Minimum), double(Maximum))));
}

}

namespace ZEMClient::Views {

void ProgressBar::Animate()
{
    if (m_indeterminate && isVisible()) {
        // m_running restarts only when the frames start, so a sweep already running keeps its
        // phase.
        if (!m_frames.isActive()) {
            m_running.start();
            m_frames.start();
        }
    } else {
        m_frames.stop();
    }
    // The repaint is requested in every case, so a change of mode shows even when no timer runs.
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

void ProgressBar::paintEvent(QPaintEvent*)
{
    constexpr qreal thickness = 4;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4-pixel track is centred vertically; at the hinted height of 6 this leaves one pixel
    // above and below it.
    const QRectF track(0, (height() - thickness) / 2, width(), thickness);
    const auto bar = [&](QRectF rect, const QColor& colour) {
        QPainterPath path;
        path.addRoundedRect(rect, thickness / 2, thickness / 2);
        painter.fillPath(path, colour);
    };
    QColor trackColour = palette().color(QPalette::WindowText);
    // The empty track is the text colour at 16% opacity, so it follows light and dark palettes.
    trackColour.setAlphaF(0.16f);
    bar(track, trackColour);

    const QColor accent = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    if (m_indeterminate) {
        // One sweep every 1.6 s: a segment of a third of the track slides in from the left and out at the right.
        const qreal phase = qreal(m_running.elapsed() % 1600) / 1600;
        const qreal segment = track.width() / 3;
        // Example with width 300: the segment is 100 and left = -100 + phase × 400. Phase 0 places
        // it just off the left, 0.5 places it at 100, and 1 places it at 300, just off the right.
        const qreal left = -segment + phase * (track.width() + segment);
        // Clipping hides the parts of the segment that lie beyond either end of the track.
        painter.setClipRect(track);
        bar(QRectF(left, track.top(), segment, thickness), accent);
        return;
    }
    // For example, 25 fills a quarter of the width. The max with thickness draws a tiny value such
    // as 0.1 as a round dot rather than a sliver.
    const qreal fraction = std::clamp(m_value, double(Minimum), double(Maximum)) / Maximum;
    if (fraction > 0)
        bar(QRectF(track.left(), track.top(), std::max(thickness, track.width() * fraction), thickness), accent);
}

}
