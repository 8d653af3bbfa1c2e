#include "platform/LongPath.h"

#include <string>

namespace Platform {

std::filesystem::path LongPath(const std::filesystem::path& path)
{
    std::wstring text = std::filesystem::absolute(path).make_preferred().native();
    if (text.starts_with(L"\\\\?\\"))
        return text;
    if (text.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

}
