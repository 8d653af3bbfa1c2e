#include "views/main/RunLog.h"

#include "modloader/LogAppender.h"
#include "views/widgets/Panes.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace ZEMClient::Views {

RunLog::RunLog(QWidget* parent)
    : QWidget(parent)
{
    ShareByStretch(this);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(SectionTitle(QStringLiteral("运行日志")), 0, 0);

    m_scroller = new QPlainTextEdit;
    m_scroller->setObjectName(QStringLiteral("LogScrollViewer"));
    m_scroller->setReadOnly(true);
    m_scroller->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_scroller->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_scroller->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_scroller->setFrameShape(QFrame::NoFrame);
    // Lines wrap at the pane's width, anywhere if they must; nothing is left to scroll sideways.
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setUndoRedoEnabled(false);
    m_text = m_scroller->document();
    m_text->setObjectName(QStringLiteral("LogText"));
    m_text->setDocumentMargin(0);
    grid->addWidget(Pane(12, m_scroller), 1, 0);
    grid->setRowStretch(1, 1);
}

void RunLog::Append(const QString& message)
{
    // The mod-loader link writes to the same text through the same appender,
    // so the client's lines and the loader's keep the order they came in.
    PMLCommunicate::LogAppender::Of(*m_text).AppendAtOnce(message, m_scroller);
}

}
