/*
 * Tests RemoveTree and IsLink on real folders inside temporary folders. RemoveTree must delete a
 * folder and everything below it, and must remove links inside it or at its root without touching
 * what they point to. When it cannot delete a path, it must throw filesystem_error naming that
 * path. On Windows it must also stop at a file held open and delete read-only files. Folder links
 * are symbolic links on POSIX and junctions built by hand on Windows, and a test skips where no
 * link can be made.
 */
#include "platform/FileTree.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <winioctl.h>
#endif

using Platform::IsLink;
using Platform::RemoveTree;
using ZEMClient::Testing::TempFolder;

namespace {

std::filesystem::path FromUtf8(const std::string& text)
{
    // Builds the path from UTF-8 bytes, so non-ASCII names come out the same on Windows, where a
    // plain char string would be read in the narrow system encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // Parent folders are made first; binary mode writes the bytes unchanged on Windows.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A link to a folder: a symbolic link here, a junction on Windows (which any
// user may make). Whether the system could make it: Wine 8 cannot.
#ifdef _WIN32
bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link)
{
    // The junction is set on an existing empty folder, opened as the reparse point itself with
    // backup semantics so that a folder can be opened at all.
    std::filesystem::create_directory(link);
    const HANDLE handle = CreateFileW(
        link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring printName = std::filesystem::absolute(target).make_preferred().native();
    const std::wstring substituteName = L"\\??\\" + printName;
    // The mount-point form of REPARSE_DATA_BUFFER: a header, four name
    // offsets and lengths, then both names with their NULs.
    std::vector<WORD> names(substituteName.begin(), substituteName.end());
    names.push_back(0);
    names.insert(names.end(), printName.begin(), printName.end());
    names.push_back(0);
    // The data holds four offset and length words plus both names with their NULs; for a
    // 10-character target the substitute has 14 characters, names holds 26 words, and dataLength
    // is 8 + 52 = 60.
    const WORD dataLength = static_cast<WORD>(4 * sizeof(WORD) + names.size() * sizeof(WORD));
    // The 8 bytes before the data are the 4-byte tag, the data length and a reserved word; names
    // then start at byte 16.
    std::vector<BYTE> buffer(8 + dataLength);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // After the length and the reserved zero come the substitute's offset 0 and byte length, then
    // the print name's offset, just past the substitute's NUL, and its byte length; the lengths
    // leave the NULs out.
    const WORD fields[] = { dataLength, 0, 0, static_cast<WORD>(substituteName.size() * sizeof(WORD)),
        static_cast<WORD>((substituteName.size() + 1) * sizeof(WORD)), static_cast<WORD>(printName.size() * sizeof(WORD)) };
    std::memcpy(buffer.data(), &tag, sizeof(tag));
    std::memcpy(buffer.data() + 4, fields, sizeof(fields));
    std::memcpy(buffer.data() + 16, names.data(), names.size() * sizeof(WORD));
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(
        handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    // ERROR_NOT_SUPPORTED is taken to mean the system has no junctions: the empty folder is
    // removed and false lets the test skip, while any other failure is reported.
    if (!made && error == ERROR_NOT_SUPPORTED) {
        std::filesystem::remove(link);
        return false;
    }
    EXPECT_TRUE(made) << "junction not made, error " << error;
    // Success also requires the folder to carry the reparse point attribute afterwards.
    return made && (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}
#else
bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link)
{
    // This call throws if the link cannot be made, so it only ever returns true.
    std::filesystem::create_directory_symlink(target, link);
    return true;
}
#endif

// A file at the top, a non-ASCII folder, a 70000-byte file three folders deep, and an empty
// folder.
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
    // A file beside the root checks that the removal stays inside it.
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
        // The error must name the missing path itself.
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
    // The first link decides whether this system can make links at all; after that, a failure
    // fails the test.
    if (!MakeFolderLink(outside, root / "link to outside"))
        GTEST_SKIP() << "this system makes no folder links";
    ASSERT_TRUE(MakeFolderLink(outside, root / "a" / "b" / "deep link"));
    // A link whose target was never made must also be removed.
    ASSERT_TRUE(MakeFolderLink(temp.Path() / "never made", root / "dangling link"));

    RemoveTree(root);

    // symlink_status is used so that a leftover dangling link would still count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root)));
    // The tree outside, which both links led to, must keep its files.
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
    if (!MakeFolderLink(target, link))
        GTEST_SKIP() << "this system makes no folder links";

    RemoveTree(link);

    // Only the link goes; the real folder and its files stay.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(ReadFile(target / "top.txt"), "top");
    EXPECT_EQ(ReadFile(target / FromUtf8("\xE6\xA8\xA1\xE7\xBB\x84 folder") / "codepatches.json"), "{}");
}

// The fixture's links were made by the host's own symbolic-link call, which is
// what a user's link looks like under Wine too.
TEST(IsLink, TellsLinksFromWhatTheyNameOrNothing)
{
    // ZEM_LINK_FIXTURE is taken as UTF-8 bytes.
    const std::filesystem::path fixture = FromUtf8(ZEM_LINK_FIXTURE);
    ASSERT_TRUE(std::filesystem::is_directory(fixture / "real folder"));
    struct Case {
        const char* name;
        bool link;
    };
    const Case cases[] = {
        { "folder link", true },
#ifndef _WIN32
        // Wine shows the host's link to a file as that file, and a dangling
        // one not at all.
        { "file link", true },
        { "dangling link", true },
#endif
        { "real folder", false },
        { "real file.txt", false },
        { "not there", false },
        { "real folder/not there either", false },
    };
    // Missing paths, including one under a real folder, must give false and not an error.
    for (const Case& c : cases)
        EXPECT_EQ(IsLink(fixture / c.name), c.link) << c.name;
    // The link is a way to its folder, which it does not stop being.
    EXPECT_TRUE(std::filesystem::is_directory(fixture / "folder link"));
}

TEST(IsLink, SeesFolderLinksMadeHere)
{
    const TempFolder temp("is-link");
    const std::filesystem::path target = temp.Path() / FromUtf8("\xE6\xA8\xA1\xE7\xBB\x84 target");
    std::filesystem::create_directories(target);
    if (!MakeFolderLink(target, temp.Path() / "mods"))
        GTEST_SKIP() << "this system makes no folder links";
    EXPECT_TRUE(IsLink(temp.Path() / "mods"));
    // The link's target is itself no link.
    EXPECT_FALSE(IsLink(target));
}

#ifndef _WIN32
TEST(RemoveTree, AFileLinkIsRemovedAndItsTargetKept)
{
    const TempFolder temp("tree-file-link");
    WriteFile(temp.Path() / "settings.json", "kept");
    const std::filesystem::path root = temp.Path() / "mods";
    std::filesystem::create_directories(root);
    // A link to a file inside the tree, which must be removed without following it.
    std::filesystem::create_symlink(temp.Path() / "settings.json", root / "settings link");

    RemoveTree(root);

    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(ReadFile(temp.Path() / "settings.json"), "kept");
}
#endif

#ifdef _WIN32
TEST(RemoveTree, StopsAtAFileInUseAndNamesIt)
{
    const TempFolder temp("tree-in-use");
    const std::filesystem::path root = temp.Path() / "temp-update";
    MakeTree(root);
    const std::filesystem::path busy = root / "a" / "b" / "in use.dll";
    WriteFile(busy, "loaded");
    // Sharing only reads keeps the file from being deleted while this handle is open.
    const HANDLE handle = CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    try {
        RemoveTree(root);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        // The error names the file in use, not the root.
        EXPECT_EQ(error.path1(), busy);
    }
    CloseHandle(handle);
    // The busy file is still intact; once the handle is closed, a second RemoveTree must remove
    // the rest.
    EXPECT_EQ(ReadFile(busy), "loaded");

    RemoveTree(root);
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(RemoveTree, ReadOnlyFilesGoToo)
{
    const TempFolder temp("tree-read-only");
    const std::filesystem::path root = temp.Path() / "mods";
    MakeTree(root);
    // Windows refuses to delete a read-only file as it stands, yet the whole tree must still be
    // removed.
    ASSERT_TRUE(SetFileAttributesW((root / "top.txt").c_str(), FILE_ATTRIBUTE_READONLY));

    RemoveTree(root);

    EXPECT_FALSE(std::filesystem::exists(root));
}
#endif

}
