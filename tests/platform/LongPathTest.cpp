#include "platform/LongPath.h"
#include "platform/FileTree.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using Platform::LongPath;
using ZEMClient::Testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// Twelve levels of some 20 characters each: with the temporary folder above
// them, past the 260 that Windows' ordinary form of a path allows. Chinese and
// blanks in the names, as an installation may have them.
fs::path DeepFolder()
{
    fs::path folder;
    for (int level = 0; level < 12; ++level)
        folder /= fs::path(u8"mod folder " + std::u8string(1, char8_t(u8'a' + level)) + u8" 模组文件夹");
    return folder;
}

// Makes the file where none is, as an unpack does; errno on failure.
int CreateFile(const fs::path& path, const std::string& bytes)
{
#ifdef _WIN32
    const int file = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (file < 0)
        return errno;
#ifdef _WIN32
    const bool written = _write(file, bytes.data(), unsigned(bytes.size())) == int(bytes.size());
    const bool closed = _close(file) == 0;
#else
    const bool written = ::write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    const bool closed = ::close(file) == 0;
#endif
    return written && closed ? 0 : errno;
}

}

// The calls an install makes, each through the long form. Wine takes the
// ordinary form of such a path as well (it has no 260-character limit to lift),
// so under Wine this shows that the standard library passes the extended form
// through, and only Windows itself shows the limit.
TEST(LongPath, MakesWritesRenamesAndRemovesAFileDeeperThan260Characters)
{
    const TempFolder temp("long-path");
    const fs::path folder = temp.Path() / DeepFolder();
    const fs::path file = folder / u8"写入中.partial";
    const fs::path renamed = folder / u8"loader 加载器.dll";
    ASSERT_GT(renamed.native().size(), 260u);

    std::error_code code;
    fs::create_directories(LongPath(folder), code);
    ASSERT_FALSE(code) << code.message();
    EXPECT_TRUE(fs::is_directory(fs::status(LongPath(folder), code))) << code.message();

    ASSERT_EQ(CreateFile(LongPath(file), "loader bytes"), 0);
    EXPECT_EQ(CreateFile(LongPath(file), "again"), EEXIST);
    fs::rename(LongPath(file), LongPath(renamed), code);
    ASSERT_FALSE(code) << code.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(LongPath(file), code)));
    EXPECT_EQ(fs::file_size(LongPath(renamed), code), 12u) << code.message();

    EXPECT_TRUE(fs::remove(LongPath(renamed), code)) << code.message();
    EXPECT_FALSE(fs::exists(fs::status(LongPath(renamed), code)));
    Platform::RemoveTree(temp.Path() / *DeepFolder().begin());
    EXPECT_TRUE(fs::is_empty(temp.Path()));
}

#ifdef _WIN32
TEST(LongPath, IsTheAbsoluteExtendedFormOnce)
{
    const fs::path relative = L"mods\\a.txt";
    EXPECT_EQ(LongPath(relative).native(), L"\\\\?\\" + (fs::current_path() / relative).native());
    EXPECT_EQ(LongPath(L"C:/games/pml/mods").native(), L"\\\\?\\C:\\games\\pml\\mods");
    EXPECT_EQ(LongPath(L"C:\\games\\mods\\..\\.\\pml").native(), L"\\\\?\\C:\\games\\pml");
    EXPECT_EQ(LongPath(L"\\\\server\\share\\pml").native(), L"\\\\?\\UNC\\server\\share\\pml");
    EXPECT_EQ(LongPath(LongPath(L"C:\\games")), LongPath(L"C:\\games"));
}
#else
TEST(LongPath, IsThePathAsItIs)
{
    for (const fs::path& path : { fs::path("mods/a.txt"), fs::path("/games/pml/"), fs::path(u8"/游戏/模组") })
        EXPECT_EQ(LongPath(path).native(), path.native());
}
#endif
