#include "views/widgets/WindowIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ZEMClient::Views {

QIcon WindowIcon()
{
    // Rendered here rather than left to an icon-engine plugin, so the icon
    // shows wherever the program is copied without Qt's plugin folders.
    QSvgRenderer renderer(QStringLiteral(":/icons/ZEMClient.svg"));
    QIcon icon;
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}
