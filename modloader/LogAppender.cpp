#include "modloader/LogAppender.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

namespace PMLCommunicate {

namespace {

    const QString AppenderName = QStringLiteral("LogAppender");

    // How long one turn may write, well within a frame, and how much goes
    // into the text at once.
    constexpr qint64 TurnNanoseconds = 4'000'000;
    constexpr qint64 FrameMilliseconds = 16;
    constexpr qsizetype CharactersPerInsert = 16 * 1024;

}

LogAppender& LogAppender::Of(QTextDocument& text)
{
    if (auto* appender = text.findChild<LogAppender*>(AppenderName, Qt::FindDirectChildrenOnly))
        return *appender;
    return *new LogAppender(text);
}

LogAppender::LogAppender(QTextDocument& text)
    : QObject(&text)
    , m_text(text)
{
    setObjectName(AppenderName);
    m_nextTurn.setSingleShot(true);
    m_nextTurn.setInterval(0);
    connect(&m_nextTurn, &QTimer::timeout, this, &LogAppender::Write);
}

void LogAppender::AppendAtOnce(const QString& line, QPlainTextEdit* scroller)
{
    Enqueue({ line }, scroller);
    if (!m_nextTurn.isActive())
        Write();
}

void LogAppender::Append(const QStringList& lines, QPlainTextEdit* scroller)
{
    Enqueue(lines, scroller);
    // Lines that wait for a later turn keep their place; these go behind them.
    if (m_nextTurn.isActive() || m_waiting.empty())
        return;
    if (!m_frame.isValid() || m_frame.elapsed() >= FrameMilliseconds) {
        m_frame.start();
        m_spentInFrame = 0;
    }
    if (m_spentInFrame >= TurnNanoseconds) {
        m_nextTurn.start();
        return;
    }
    QElapsedTimer writing;
    writing.start();
    Write();
    m_spentInFrame += writing.nsecsElapsed();
}

void LogAppender::Enqueue(const QStringList& lines, QPlainTextEdit* scroller)
{
    if (scroller)
        m_scroller = scroller;
    if (lines.isEmpty())
        return;
    // Taken as they come, in one piece: a post of many lines costs no more
    // here than one of a single line.
    m_waiting.push_back({ u'[' + QTime::currentTime().toString(u"HH:mm:ss") + u"] ", lines });
}

void LogAppender::Write()
{
    QElapsedTimer turn;
    turn.start();
    // Inserting at the end lays out only the new lines, so an insert costs the
    // same however long the log has grown.
    QTextCursor end(&m_text);
    end.movePosition(QTextCursor::End);
    do {
        QString batch;
        while (!m_waiting.empty()) {
            Arrival& first = m_waiting.front();
            const QString& line = first.lines.at(first.written);
            if (!batch.isEmpty() && batch.size() + first.stamp.size() + line.size() + 2 > CharactersPerInsert)
                break;
            batch += first.stamp + line + u"\r\n";
            if (++first.written == first.lines.size())
                m_waiting.pop_front();
        }
        end.insertText(batch);
    } while (!m_waiting.empty() && turn.nsecsElapsed() < TurnNanoseconds);
    if (m_scroller) {
        QScrollBar* scroll = m_scroller->verticalScrollBar();
        scroll->setValue(scroll->maximum());
    }
    if (!m_waiting.empty())
        m_nextTurn.start();
}

}
