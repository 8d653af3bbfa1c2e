#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

namespace ZEMClient::Views {

// QProgressBar drawn as a thin rounded track, with a sliding segment while it
// runs without a value. Its value, range and reset are Qt's own and show as
// they do on any QProgressBar, an empty range (0, 0) running without a value.
//
// SetIndeterminate is a second way to run without a value that leaves the
// value and the range alone, so that a bar showing part of a download shows it
// again when the mode ends. The bar starts at 0 of 0 to 100.
class ProgressBar final : public QProgressBar {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressBar)

public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // Running without a value, by either way.
    bool IsIndeterminate() const;
    // Off also gives an empty range back its 0 to 100.
    void SetIndeterminate(bool indeterminate);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Animate();

    QTimer m_frames;
    QElapsedTimer m_running;
    bool m_indeterminate = false;
};

}
