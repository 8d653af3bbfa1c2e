#pragma once

#include <QIcon>

namespace ZEMClient::Views {

// The program's icon, drawn from its SVG source at the sizes window managers ask for.
QIcon WindowIcon();

}
