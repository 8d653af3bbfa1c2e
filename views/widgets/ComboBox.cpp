/*
 * After the normal painting, draws a chevron icon over the combo box's arrow area, built from the
 * resource path set through the chevron property.
 */
#include "views/widgets/ComboBox.h"

#include "views/widgets/SvgIcon.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace ZEMClient::Views {

namespace {

    constexpr QSize ChevronSize(12, 12);

}

ComboBox::ComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

QString ComboBox::Chevron() const
{
    return m_chevronResource;
}

void ComboBox::SetChevron(const QString& resource)
{
    // An unchanged path skips rebuilding the icon and repainting; an empty path clears the icon,
    // so painting leaves only the base box.
    if (resource == m_chevronResource)
        return;
    m_chevronResource = resource;
    m_chevron = resource.isEmpty() ? QIcon() : SvgIcon(resource);
    update();
}

void ComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    if (m_chevron.isNull())
        return;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect dropDown = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    QPainter painter(this);
    m_chevron.paint(&painter, QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, ChevronSize, dropDown));
}

}
