#pragma once

#include <QColor>
#include <QWidget>

namespace ZEMClient::Views {

class ElidedLabel;
class ProgressBar;
class StatusDot;

// The row under the panes: a coloured dot, the service state text that gives
// way when it is long, and the progress bar at its fixed 260 pixels.
//
// Its parts are named "ServiceStatusDot", "ServiceStatusText" and "DownloadProgress".
class StateRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StateRow)

public:
    explicit StateRow(QWidget* parent = nullptr);

    // The dot and the text take the colour; the text replaces the one before.
    void ShowState(QColor colour, const QString& text);

    StatusDot* Dot() const { return m_dot; }
    ElidedLabel* Text() const { return m_text; }
    ProgressBar* Progress() const { return m_progress; }

private:
    StatusDot* m_dot = nullptr;
    ElidedLabel* m_text = nullptr;
    ProgressBar* m_progress = nullptr;
};

}
