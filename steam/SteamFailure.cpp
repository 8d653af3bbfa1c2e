/*
 * Builds each Steam failure's UTF-8 copy once, when it is constructed, so what() returns it
 * without allocating, and names the two concrete kinds.
 */
#include "steam/SteamFailure.h"

namespace ZEMClient {

SteamFailure::SteamFailure(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

}

namespace SteamVDFParser {

QString VdfFormatError::Kind() const
{
    return QStringLiteral("VdfFormatError");
}

}

namespace SteamPathHelper {

QString LibraryFileError::Kind() const
{
    return QStringLiteral("LibraryFileError");
}

}
