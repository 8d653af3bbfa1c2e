/*
 * A fixed white-space test, and the blank check built on it; IsBlank walks UTF-16 units, so a
 * surrogate is never white space.
 */
#include "text/Blank.h"

namespace ZEMClient::Text {

bool IsWhiteSpace(QChar c) noexcept
{
    const char16_t u = c.unicode();
    if (u <= 0x00FF)
        return (u >= 0x0009 && u <= 0x000D) || u == 0x0020 || u == 0x0085 || u == 0x00A0;
    return u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool IsBlank(const std::optional<QString>& text) noexcept
{
    if (!text)
        return true;
    for (const QChar c : *text) {
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

}
