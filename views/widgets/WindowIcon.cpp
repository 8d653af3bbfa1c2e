#include "views/widgets/WindowIcon.h"

#include "views/widgets/SvgIcon.h"

namespace ZEMClient::Views {

QIcon WindowIcon()
{
    // Window systems ask for a few sizes of it; only those are ever drawn.
    return SvgIcon(QStringLiteral(":/icons/ZEMClient.svg"));
}

}
