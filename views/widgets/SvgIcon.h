#pragma once

#include <QIcon>
#include <QString>

namespace ZEMClient::Views {

// An icon drawn from an SVG file of the program's resources at each size it is
// asked for, when it is asked, as Qt's own SVG icons are drawn. It needs no
// image or icon-engine plugin, so it shows wherever the program is copied
// without Qt's plugin folders, and drawing it loads no plugin.
QIcon SvgIcon(const QString& resource);

}
