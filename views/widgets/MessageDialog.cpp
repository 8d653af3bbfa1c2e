/*
 * Builds a resizable dialog with a scrolling message above a right-aligned row of buttons and
 * records which button closed it. Yes accepts, while no and the single confirm button reject; the
 * stored answer tells no apart from confirm.
 */
#include "views/widgets/MessageDialog.h"

#include "views/widgets/WrappingText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace ZEMClient::Views {

MessageDialog::MessageDialog(const QString& title, const QString& message, bool confirmation, int height, int width, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    resize(width, height);
    setSizeGripEnabled(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(ContentMargin, ContentMargin, ContentMargin, ContentMargin);
    grid->setSpacing(0);
    // Only the message row grows when the window is resized, so the buttons stay at the bottom.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);

    m_text = new WrappingText(message);
    m_text->setObjectName(QStringLiteral("MessageText"));
    grid->addWidget(m_text, 0, 0);

    m_buttons = new QWidget;
    auto* row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, ButtonTopMargin, 0, 0);
    row->setSpacing(ButtonSpacing);
    // This leading stretch pushes every button added later to the right end.
    row->addStretch(1);
    grid->addWidget(m_buttons, 1, 0);

    if (confirmation) {
        AddButton(QStringLiteral("是"), true);
        AddButton(QStringLiteral("否"), false);
    } else {
        AddButton(QStringLiteral("确定"), std::nullopt);
    }
}

QAbstractScrollArea* MessageDialog::MessageScroller() const
{
    return m_text;
}

QPushButton* MessageDialog::AddButton(const QString& caption, std::optional<bool> answer)
{
    auto* button = new QPushButton(caption, m_buttons);
    button->setMinimumWidth(ButtonMinimumWidth);
    // Enter must not answer for the user: no button is the default one.
    button->setAutoDefault(false);
    button->setDefault(false);
    m_buttons->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, answer] {
        m_answer = answer;
        // The optional compared with true is false both for no and for none, so both close the
        // dialog as rejected.
        done(answer == true ? Accepted : Rejected);
    });
    return button;
}

}
