/*
 * Lays out the service row as a single grid line of a status dot, a state label that elides long
 * text and a fixed-width progress bar. ShowState recolours the dot and the text together.
 */
#include "views/main/StateRow.h"

#include "views/widgets/ElidedLabel.h"
#include "views/widgets/ProgressBar.h"
#include "views/widgets/StatusDot.h"

#include <QGridLayout>

namespace ZEMClient::Views {

StateRow::StateRow(QWidget* parent)
    : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 12, 0, 0);
    grid->setSpacing(0);

    m_dot = new StatusDot(10, QColor::fromRgba(0xFF808080));
    m_dot->setObjectName(QStringLiteral("ServiceStatusDot"));
    // Holds the dot's 10 pixels plus an 8-pixel gap, 18 in all.
    grid->setColumnMinimumWidth(0, 10 + 8);
    grid->addWidget(m_dot, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    m_text = new ElidedLabel(QStringLiteral("正在检查 ZEM 服务状态..."));
    m_text->setObjectName(QStringLiteral("ServiceStatusText"));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Keeps a cut text's ellipsis off the bar.
    m_text->setContentsMargins(0, 0, 12, 0);
    grid->addWidget(m_text, 0, 1);
    // Only the text column stretches, so the bar stays at its fixed width at the right end.
    grid->setColumnStretch(1, 1);

    m_progress = new ProgressBar;
    m_progress->setObjectName(QStringLiteral("DownloadProgress"));
    m_progress->setFixedWidth(260);
    grid->addWidget(m_progress, 0, 2, Qt::AlignVCenter);
}

void StateRow::ShowState(QColor colour, const QString& text)
{
    m_dot->SetFill(colour);
    QPalette palette = m_text->palette();
    // A label draws its text in the WindowText role, so setting that role changes the text colour.
    palette.setColor(QPalette::WindowText, colour);
    m_text->setPalette(palette);
    m_text->setText(text);
}

}
