/*
 * Lays out one mod on a grid, with the name and state in a growing left column and three buttons
 * at natural size on the right. A disabled mod's name is struck through and dimmed, while the
 * state is always dimmed. Each button gets an accessible name and a copy of the row's item as a
 * property.
 */
#include "views/mods/ModRow.h"

#include "views/widgets/ElidedLabel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace ZEMClient::Views {

namespace {

    constexpr int Spacing = 8;

    QFont Sized(QFont font, int pixels, QFont::Weight weight)
    {
        font.setPixelSize(pixels);
        font.setWeight(weight);
        return font;
    }

    void Dim(QWidget* text)
    {
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, ModRow::DimmedColour);
        text->setPalette(palette);
    }

}

const QColor ModRow::DimmedColour = QColor::fromRgba(0xFF808080);

ModRow::ModRow(const ModItem& item, QWidget* parent)
    : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(Spacing, 6, Spacing, 6);
    grid->setHorizontalSpacing(Spacing);
    // Column 0 takes all spare width, so the buttons keep their natural size and the name is what
    // gets elided.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);

    m_name = new ElidedLabel(item.Name);
    m_name->setObjectName(QStringLiteral("ModName"));
    // A long name gives way to the buttons, but takes no more room than it needs,
    // so the state follows right after it.
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_name->setToolTip(item.Name);
    QFont nameFont = Sized(m_name->font(), 16, QFont::DemiBold);
    if (item.IsDisabled()) {
        nameFont.setStrikeOut(true);
        Dim(m_name);
    }
    m_name->setFont(nameFont);

    m_status = new QLabel(item.StatusText());
    m_status->setObjectName(QStringLiteral("ModStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(Sized(m_status->font(), 12, QFont::Normal));
    // The state is bottom-aligned beside the larger name, and this margin lifts it two pixels off
    // that edge.
    m_status->setContentsMargins(0, 0, 0, 2);
    Dim(m_status);

    auto* texts = new QHBoxLayout;
    texts->setSpacing(Spacing);
    texts->addWidget(m_name, 0, Qt::AlignVCenter);
    texts->addWidget(m_status, 0, Qt::AlignBottom);
    // The stretch takes leftover width, so the state stays beside the name instead of at the
    // column's end.
    texts->addStretch(1);
    grid->addLayout(texts, 0, 0, Qt::AlignVCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Spacing);
    // This order is the one that Buttons() and the three button accessors index into.
    m_buttons = {
        AddButton(item.ActionText(), "ToggleModButton", item),
        AddButton(QStringLiteral("打开文件夹"), "OpenModButton", item),
        AddButton(QStringLiteral("删除"), "DeleteModButton", item),
    };
    for (QPushButton* button : m_buttons)
        buttons->addWidget(button);
    grid->addLayout(buttons, 0, 1);
}

QPushButton* ModRow::AddButton(const QString& caption, const char* objectName, const ModItem& item)
{
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QString::fromLatin1(objectName));
    // The caption alone does not say which mod a screen reader's user is on.
    button->setAccessibleName(caption + u' ' + item.Name);
    // Inside a dialog a focused push button would otherwise become the default one that Enter
    // presses.
    button->setAutoDefault(false);
    // Storing ModItem in a QVariant relies on its Q_DECLARE_METATYPE.
    button->setProperty(TagProperty, QVariant::fromValue(item));
    return button;
}

}
