#pragma once

#include <QWidget>

class QPlainTextEdit;
class QTextDocument;

namespace ZEMClient::Views {

// The "运行日志" pane: a heading over a selectable text that wraps at the
// pane's width and scrolls to each new line.
//
// Its scroller is named "LogScrollViewer" and its text "LogText", the names
// the mod-loader link and the tests look them up by.
class RunLog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunLog)

public:
    explicit RunLog(QWidget* parent = nullptr);

    // Appends "[HH:mm:ss] message" and a line end, and scrolls to it; behind
    // the mod loader's lines when a flood of them still waits.
    void Append(const QString& message);

    QPlainTextEdit* ScrollViewer() const { return m_scroller; }
    QTextDocument* Text() const { return m_text; }

private:
    QPlainTextEdit* m_scroller = nullptr;
    QTextDocument* m_text = nullptr;
};

}
