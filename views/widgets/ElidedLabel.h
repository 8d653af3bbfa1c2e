#pragma once

#include <QLabel>

namespace ZEMClient::Views {

// A one-line label that gives way when its column is too narrow: it may shrink
// to nothing and then draws its text cut at a character with an ellipsis.
// text() keeps the whole text.
class ElidedLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as it is drawn at the current width.
    QString DisplayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}
