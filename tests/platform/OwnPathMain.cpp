// Checks the path that the client finds for its own executable: prints it and
// exits with 0 only when it is the expected path given as the one argument,
// and longer than the 260 characters of a classic Windows path.
#include "platform/ExecutablePath.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

int Check(std::filesystem::path expected)
{
    const std::optional<std::filesystem::path> own = Platform::OwnExecutablePath();
    if (!own) {
        std::puts("no path found");
        return 1;
    }
    const std::u8string text = own->u8string();
    std::printf("%s\n", reinterpret_cast<const char*>(text.c_str()));
    std::filesystem::path found = *own;
    if (found.make_preferred() != expected.make_preferred()) {
        std::puts("not the expected path");
        return 1;
    }
    if (own->native().size() <= 260) {
        std::puts("not longer than 260 characters");
        return 1;
    }
    return 0;
}

}

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[])
#else
int main(int argc, char* argv[])
#endif
{
    return argc == 2 ? Check(argv[1]) : 64;
}
