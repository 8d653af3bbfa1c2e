/*
 * Tests ReplaceFolder, which swaps a freshly unpacked folder into a mod's place: the old folder
 * goes aside, the new one moves in, and the aside copy is deleted. It also tests MoveFolder's
 * error text. The fixture builds a source folder, a target holding a symlink that reaches outside
 * mods, and an aside path. The tests check the result after success, after a failure injected
 * through a FolderMove callback, after a deletion blocked by FolderLock, and with no old folder at
 * all.
 */
#include "views/install/FolderReplacement.h"
#include "service/Errors.h"

#include "ModsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace ZEMClient::Views;

namespace {

void Write(const fs::path& path, const std::string& text)
{
    // Creates missing parent folders first, since ofstream does not; the temporary stream is
    // flushed and closed at the end of the statement.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string Read(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Collects only the direct children's names, so nested content is not compared.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FolderReplacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        Write(source / "new.txt", "new");
        Write(target / "old.txt", "old");
        Write(outside / "linked.txt", "outside");
        fs::create_directory_symlink(outside, target / "link to outside");
    }

    // m_root is declared before the paths, so it already exists when root is built from it;
    // declaration order decides initialisation order.
    QTemporaryDir m_root;
    const fs::path root { m_root.path().toStdString() };
    const fs::path mods = root / "mods";
    const fs::path source = mods / ".temp_new" / "top";
    const fs::path target = mods / "模组 名字";
    const fs::path aside = mods / ".temp_old";
    const fs::path outside = root / "outside";
};

}

TEST_F(FolderReplacement, TheNewFolderTakesThePlaceAndTheOldOneGoesWithoutFollowingLinks)
{
    ReplaceFolder(source, target, aside);
    EXPECT_EQ(Names(target), std::set<std::string>({ "new.txt" }));
    EXPECT_FALSE(fs::exists(source));
    // Uses symlink_status so that a dangling link left at aside would still count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
    // The outside file survives only if deleting the old folder removed the link itself rather
    // than what it points to.
    EXPECT_EQ(Read(outside / "linked.txt"), "outside");
}

TEST_F(FolderReplacement, WhenTheNewFolderCannotBeMovedInTheOldOneIsBack)
{
    int moves = 0;
    // Counts every move and fails only the second one, moving the new folder in. The third move is
    // the roll-back that brings the old folder back, so the test expects three.
    const FolderMove failSecond = [&](const fs::path& from, const fs::path& to) {
        if (++moves == 2)
            throw ZEMClient::FileSystemError(QStringLiteral("无法移动"));
        MoveFolder(from, to);
    };
    EXPECT_THROW(ReplaceFolder(source, target, aside, failSecond), ZEMClient::FileSystemError);
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(Names(target), std::set<std::string>({ "link to outside", "old.txt" }));
    EXPECT_EQ(Read(target / "old.txt"), "old");
    EXPECT_EQ(Read(source / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
}

TEST_F(FolderReplacement, AnOldCopyThatCannotBeDeletedLeavesTheSwapDoneAndIsNeverListedAsAMod)
{
    Write(target / "codepatches.json", "{}");
    Write(target / "held" / "inner" / "file.txt", "held");
    const auto Path = [](const fs::path& path) { return QString::fromStdU16String(path.u16string()); };
    if (!FolderLock::Lock(Path(target / "held"), true))
        GTEST_SKIP() << "this file system cannot lock a folder";
    // The old folder is expected under aside by its own name, so its held subfolder lands here.
    const fs::path movedHeld = aside / target.filename() / "held";

    EXPECT_NO_THROW(ReplaceFolder(source, target, aside));
    // Releases the lock wherever the folder ended up, so the temporary folder can be removed
    // afterwards.
    const bool unlocked = FolderLock::Lock(Path(movedHeld), false) || FolderLock::Lock(Path(target / "held"), false);
    ASSERT_TRUE(unlocked);

    EXPECT_EQ(Names(target), std::set<std::string>({ "new.txt" }));
    EXPECT_TRUE(fs::is_directory(movedHeld / "inner"));
    // The leftover copy's codepatches.json sits two levels below mods (aside/name/), so no direct
    // child of mods looks like a mod.
    for (const fs::directory_entry& entry : fs::directory_iterator(mods))
        EXPECT_FALSE(fs::exists(entry.path() / "codepatches.json")) << entry.path();
}

TEST_F(FolderReplacement, WithoutAnOldFolderTheNewOneIsMovedIn)
{
    fs::remove_all(target);
    ReplaceFolder(source, target, aside);
    EXPECT_EQ(Names(target), std::set<std::string>({ "new.txt" }));
    // No aside folder is made when there is nothing to move aside. .temp_new stays because only
    // its top subfolder was moved out.
    EXPECT_EQ(Names(mods), std::set<std::string>({ ".temp_new", "模组 名字" }));
}

TEST(MoveFolder, AFailedMoveSaysWhyInTheWindowsLanguage)
{
    QTemporaryDir root;
    const fs::path missing = fs::path(root.path().toStdString()) / "缺少";
    try {
        MoveFolder(missing, fs::path(root.path().toStdString()) / "b");
        FAIL() << "no failure";
    } catch (const ZEMClient::FileSystemError& e) {
        EXPECT_EQ(e.Message().toStdString(),
            "无法把文件夹“" + missing.string() + "”移动到“" + root.path().toStdString() + "/b”：文件或文件夹不存在。");
    }
}
