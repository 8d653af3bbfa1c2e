#include "views/widgets/WrappingText.h"

#include <QScrollBar>
#include <QTextDocument>

namespace ZEMClient::Views {

WrappingText::WrappingText(const QString& text, QWidget* parent)
    : QPlainTextEdit(parent)
{
    // The style sheet draws it without a box of its own, on whatever lies behind it.
    setProperty("textBlock", true);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    // The plain-text layout counts the cursor's few pixels beside the widest
    // line, which would leave a sliver to scroll sideways; every line already fits.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (maximum != 0)
            horizontalScrollBar()->setRange(0, 0);
    });
    setText(text);
}

void WrappingText::setText(const QString& text)
{
    m_text = text;
    setPlainText(text);
}

}
