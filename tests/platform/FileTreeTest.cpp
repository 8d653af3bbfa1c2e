#include "platform/FileTree.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using Platform::RemoveTree;
using ZEMClient::Testing::TempFolder;

namespace {

std::filesystem::path FromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A link to a folder: a symbolic link here, a junction on Windows (which any
// user may make, and which the client meets in real game folders).
void MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link)
{
    std::filesystem::create_directory_symlink(target, link);
}

void MakeTree(const std::filesystem::path& root)
{
    WriteFile(root / "top.txt", "top");
    WriteFile(root / FromUtf8("\xE6\xA8\xA1\xE7\xBB\x84 folder") / "codepatches.json", "{}");
    WriteFile(root / "a" / "b" / "c" / FromUtf8("deep \xE6\x96\x87\xE4\xBB\xB6.bin"), std::string(70000, 'x'));
    std::filesystem::create_directories(root / "empty folder");
}

TEST(RemoveTree, DeletesAFolderWithEverythingInIt)
{
    const TempFolder temp("tree");
    const std::filesystem::path root = temp.Path() / "temp-update";
    MakeTree(root);
    WriteFile(temp.Path() / "neighbour.txt", "kept");

    RemoveTree(root);

    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(ReadFile(temp.Path() / "neighbour.txt"), "kept");
}

TEST(RemoveTree, AMissingFolderThrowsNamingIt)
{
    const TempFolder temp("tree-missing");
    const std::filesystem::path missing = temp.Path() / "not here";
    try {
        RemoveTree(missing);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.path1(), missing);
    }
}

TEST(RemoveTree, LinksInsideAreRemovedAndTheirTargetsKept)
{
    const TempFolder temp("tree-links");
    const std::filesystem::path outside = temp.Path() / FromUtf8("outside \xE5\xA4\x96");
    MakeTree(outside);
    const std::filesystem::path root = temp.Path() / "mods";
    MakeTree(root);
    MakeFolderLink(outside, root / "link to outside");
    MakeFolderLink(outside, root / "a" / "b" / "deep link");
    MakeFolderLink(temp.Path() / "never made", root / "dangling link");

    RemoveTree(root);

    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root)));
    EXPECT_EQ(ReadFile(outside / "top.txt"), "top");
    EXPECT_EQ(ReadFile(outside / "a" / "b" / "c" / FromUtf8("deep \xE6\x96\x87\xE4\xBB\xB6.bin")), std::string(70000, 'x'));
    EXPECT_TRUE(std::filesystem::is_directory(outside / "empty folder"));
}

TEST(RemoveTree, AFolderThatIsALinkLosesOnlyTheLink)
{
    const TempFolder temp("tree-link-root");
    const std::filesystem::path target = temp.Path() / "real folder";
    MakeTree(target);
    const std::filesystem::path link = temp.Path() / "temp-update";
    MakeFolderLink(target, link);

    RemoveTree(link);

    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(ReadFile(target / "top.txt"), "top");
    EXPECT_EQ(ReadFile(target / FromUtf8("\xE6\xA8\xA1\xE7\xBB\x84 folder") / "codepatches.json"), "{}");
}

#ifndef _WIN32
TEST(RemoveTree, AFileLinkIsRemovedAndItsTargetKept)
{
    const TempFolder temp("tree-file-link");
    WriteFile(temp.Path() / "settings.json", "kept");
    const std::filesystem::path root = temp.Path() / "mods";
    std::filesystem::create_directories(root);
    std::filesystem::create_symlink(temp.Path() / "settings.json", root / "settings link");

    RemoveTree(root);

    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(ReadFile(temp.Path() / "settings.json"), "kept");
}
#endif

}
