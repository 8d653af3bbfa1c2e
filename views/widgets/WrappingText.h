#pragma once

#include <QPlainTextEdit>

namespace ZEMClient::Views {

// A read-only, selectable block of plain text that wraps at its width: at word
// boundaries where it can, and inside a word that has none (a long query
// string, a compact JSON body), so nothing is cut and nothing scrolls sideways.
// It scrolls up and down when the text is taller than the block.
//
// text() and setText() work as QLabel's do, and text() gives back exactly
// what was set.
class WrappingText final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WrappingText)

public:
    explicit WrappingText(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

private:
    QString m_text;
};

}
