#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

namespace ZEMClient::Views {

// A progress bar from 0 to 100 whose value survives the running-without-value
// mode: QProgressBar shows that mode by an empty range, which would reset the
// value, so the value is kept here and shown again when the mode ends. It is
// drawn as a thin rounded track, with a sliding segment while it runs.
class ProgressBar final : public QProgressBar {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressBar)

public:
    explicit ProgressBar(QWidget* parent = nullptr);

    double Value() const { return m_value; }
    void SetValue(double value);
    bool IsIndeterminate() const { return m_indeterminate; }
    void SetIndeterminate(bool indeterminate);

    static constexpr int Minimum = 0;
    static constexpr int Maximum = 100;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Show();
    void Animate();

    QTimer m_frames;
    QElapsedTimer m_running;

    double m_value = 0;
    bool m_indeterminate = false;
};

}
