/*
 * Decodes OEM bytes into UTF-16 in two passes, sizing then filling, and hands the wide text to
 * Utf8.
 */
#include "platform/CodePage.h"

#include "platform/WideText.h"

#include <limits>

namespace Platform {

std::string OemText(std::string_view bytes)
{
    // Empty input, or input longer than the int count the conversion takes, gives empty text.
    if (bytes.empty() || bytes.size() > std::size_t(std::numeric_limits<int>::max()))
        return std::string();
    // The code page is the system's, read afresh: the user may change it.
    const UINT codePage = GetOEMCP();
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return std::string();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return Utf8(wide);
}

}
