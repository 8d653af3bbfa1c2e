#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>

class QPlainTextEdit;
class QTextDocument;

namespace PMLCommunicate {

// Writes stamped lines ("[HH:mm:ss] text" and CR LF) to the end of a log text
// and keeps its scroller at the end. What comes faster than the log can take
// it waits and goes in over several turns of the event loop, each a few
// milliseconds long, so that the window paints and answers between them. A
// line never passes one that came before it. Lives on the UI thread.
class LogAppender final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogAppender)

public:
    // The one appender of this log text, made on first use as its child.
    static LogAppender& Of(QTextDocument& text);

    // Stamps the lines now; they are written at once while nothing waits
    // before them and this frame has time left, else on a later turn.
    void Append(const QStringList& lines, QPlainTextEdit* scroller);
    // The window's own line: written at once while nothing waits before it.
    void AppendAtOnce(const QString& line, QPlainTextEdit* scroller);

    // Whether lines still wait to be written.
    bool IsWaiting() const { return !m_waiting.empty(); }

private:
    // Lines that came together, with the time they came; the first `written`
    // of them are in the text.
    struct Arrival {
        QString stamp;
        QStringList lines;
        qsizetype written = 0;
    };

    explicit LogAppender(QTextDocument& text);
    void Enqueue(const QStringList& lines, QPlainTextEdit* scroller);
    void Write();

    QTextDocument& m_text;
    QPointer<QPlainTextEdit> m_scroller;
    std::deque<Arrival> m_waiting;
    // Writing at once is cut off once it has taken a turn's time within one
    // frame: lines posted faster than they are written would otherwise keep
    // the event loop writing without a pause.
    QElapsedTimer m_frame;
    qint64 m_spentInFrame = 0;
    QTimer m_nextTurn;
};

}
