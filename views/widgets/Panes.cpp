/*
 * Small builders that return new unparented widgets for the caller's layout to take over, plus a
 * helper that makes a widget's size follow layout stretch only.
 */
#include "views/widgets/Panes.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace ZEMClient::Views {

QLabel* SectionTitle(const QString& text)
{
    auto* title = new QLabel(text);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setContentsMargins(0, 0, 0, 8);
    return title;
}

QFrame* Pane(int padding, QWidget* content)
{
    auto* pane = new QFrame;
    // This dynamic property lets the style sheet select the frame.
    pane->setProperty("pane", true);
    pane->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    return pane;
}

void ShareByStretch(QWidget* widget)
{
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

}
