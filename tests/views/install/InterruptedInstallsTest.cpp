/*
 * Tests the clean-up that runs at start. FindInstallLeftovers lists the temporary folders an
 * interrupted install left, and RemoveInstallLeftovers deletes them and plays a loader install's
 * journal back to restore pml. InstallCleanupLine turns both results into one message, or none.
 * The fixture lays out a program folder with pml and its mods folders, and each test creates
 * leftovers by hand as a killed install would. TakeSnapshot compares inode numbers, so a passing
 * test shows files were moved back rather than copied, while InstallLock marks folders still in
 * use so the clean-up skips them.
 */
#include "views/install/InterruptedInstalls.h"
#include "InstallSnapshot.h"
#include "ModsTestSupport.h"
#include "views/install/InstallLock.h"
#include "views/install/LoaderJournal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using namespace ZEMClient::Views;

namespace {

// These names have our shape: a fixed prefix plus 32 lowercase hex digits. The look-alike test
// below varies exactly these parts.
const std::string StagingName = ".zem-loader-0123456789abcdef0123456789abcdef";
const std::string TemporaryName = ".temp_fedcba9876543210fedcba9876543210";

// A journal record as the install writes it.
std::string Record(char kind, const std::string& path)
{
    // Writes the kind, the byte length of path, a colon, the path and a newline; for example,
    // Record('f', "a.cfg") gives "f5:a.cfg\n". The length counts UTF-8 bytes, so each Chinese
    // character adds 3.
    return kind + std::to_string(path.size()) + ':' + path + '\n';
}

class InterruptedInstalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        WriteBytes(pml / "loader.dll", "old loader");
        WriteBytes(pml / "a.cfg", "old a");
        WriteBytes(pml / "keep.txt", "not in the archive");
        WriteBytes(pml / "mods" / "已装 模组" / "codepatches.json", "installed");
        fs::create_directories(pml / "mods_disabled");
    }

    QString Program() const { return QString::fromStdU16String(program.u16string()); }

    // The start's clean-up, both halves, as the window runs them.
    std::optional<QString> CleanUp() const
    {
        // Finding and removing are separate calls, so what was found is passed on together with
        // the result of removal.
        const InstallLeftovers leftovers = FindInstallLeftovers(Program());
        return InstallCleanupLine(leftovers, RemoveInstallLeftovers(leftovers));
    }

    QTemporaryDir m_root;
    const fs::path root { m_root.path().toStdU16String() };
    const fs::path program = root / "程序 文件夹";
    const fs::path pml = program / "pml";
    const fs::path mods = pml / "mods";
    // The staging folder sits beside pml in the program folder, not inside it.
    const fs::path staging = program / StagingName;
};

}

// A loader install killed at each point of its move phase: the staging
// folder (new files, old files aside, journal) as the kill left it. The next
// start puts pml back exactly and removes the staging folder.
TEST_F(InterruptedInstalls, AKilledLoaderInstallIsRolledBackFromItsJournal)
{
    // Taken once before any case. Each case must end with pml back to this state, which also gives
    // the next case the same start.
    const Snapshot original = TakeSnapshot(pml);
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const fs::path fresh = staging / "new";
    const fs::path old = staging / "old";
    // The unpacked archive: a.cfg replaces an existing file, b/新 文件.txt needs a new folder, and
    // loader.dll replaces another file.
    const auto unpacked = [&] {
        WriteBytes(fresh / "a.cfg", "new a");
        WriteBytes(fresh / "b" / "新 文件.txt", "new b");
        WriteBytes(fresh / "loader.dll", "new loader");
    };
    const auto journal = [&](const std::string& text) { WriteBytes(staging / "journal", QByteArray::fromStdString(text)); };
    const Case cases[] = {
        { "while unpacking, no journal yet",
            [&] {
                unpacked();
                // A partial file in new but no journal means nothing was moved yet, so clean-up
                // only deletes the staging folder.
                WriteBytes(fresh / ".zem-partial-00000000000000ff", "half");
            } },
        { "journal started, nothing moved",
            [&] {
                unpacked();
                journal(Record('f', "a.cfg"));
            } },
        { "old file aside, new one not yet in",
            [&] {
                unpacked();
                journal(Record('f', "a.cfg"));
                fs::create_directories(old);
                // The old a.cfg is now only in old and the new one still in new, so pml lacks
                // a.cfg until roll-back moves it back.
                fs::rename(pml / "a.cfg", old / "a.cfg");
            } },
        { "one file swapped, a folder made, the next record cut short",
            [&] {
                unpacked();
                // The third record is cut to 7 bytes, "f16:b/" plus the first byte of 新, as a kill
                // in mid-write leaves it. The snapshot check still requires the two complete
                // records to be undone.
                journal(Record('f', "a.cfg") + Record('d', "b") + Record('f', "b/新 文件.txt").substr(0, 7));
                fs::create_directories(old);
                fs::rename(pml / "a.cfg", old / "a.cfg");
                fs::rename(fresh / "a.cfg", pml / "a.cfg");
                fs::create_directory(pml / "b");
            } },
        { "every file in, killed before the commit",
            [&] {
                unpacked();
                // All four records are complete and every move is done, but with no commit the
                // install still counts as unfinished and is undone.
                journal(Record('f', "a.cfg") + Record('d', "b") + Record('f', "b/新 文件.txt") + Record('f', "loader.dll"));
                fs::create_directories(old);
                fs::rename(pml / "a.cfg", old / "a.cfg");
                fs::rename(fresh / "a.cfg", pml / "a.cfg");
                fs::create_directory(pml / "b");
                fs::rename(fresh / "b" / "新 文件.txt", pml / "b" / "新 文件.txt");
                fs::rename(pml / "loader.dll", old / "loader.dll");
                fs::rename(fresh / "loader.dll", pml / "loader.dll");
            } },
        // A kill during an earlier roll-back: the new file went back to
        // "new", the old one not yet to pml.
        { "a roll-back that was itself interrupted",
            [&] {
                unpacked();
                journal(Record('f', "a.cfg"));
                fs::create_directories(old);
                fs::rename(pml / "a.cfg", old / "a.cfg");
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases run one after another on the same fixture, so each relies on the previous clean-up
        // having restored pml and removed staging.
        c.leave();
        // Read before clean-up, which deletes the journal along with the staging folder; it
        // selects which message is expected.
        const bool journaled = fs::exists(staging / "journal");
        const std::optional<QString> line = CleanUp();
        EXPECT_EQ(TakeSnapshot(pml), original);
        // Afterwards the staging folder is gone, and pml is the program folder's only entry.
        EXPECT_EQ(NamesIn(program), std::vector<std::string>({ "pml" }));
        ASSERT_TRUE(line);
        EXPECT_EQ(*line,
            journaled ? QStringLiteral("已清理上次中断的安装留下的临时文件（1 项），并把它移走的原有文件放回了原处（1 次安装）。")
                      : QStringLiteral("已清理上次中断的安装留下的临时文件（1 项）。"));
    }
}

TEST_F(InterruptedInstalls, AJournalNeverReachesOutsidePml)
{
    WriteBytes(staging / "new" / "a.cfg", "new a");
    WriteBytes(root / "outside.txt", "outside");
    // One record climbs two levels out of pml to root, and the other is absolute; neither may be
    // followed.
    WriteBytes(staging / "journal", QByteArray::fromStdString(Record('f', "../../outside.txt") + Record('f', "/etc/passwd")));
    RollBackLoaderInstall(staging, pml);
    EXPECT_EQ(ReadBytes(root / "outside.txt"), "outside");
    // The journal is removed even when its records are refused, so it is not replayed at the next
    // start.
    EXPECT_FALSE(fs::exists(staging / "journal"));
}

// Only our own names are leftovers; a replaced mod waiting aside goes back
// when no new one took its place, and a half-unpacked mod goes.
TEST_F(InterruptedInstalls, OnlyOurOwnNamesAreRemovedAndAReplacedModComesBack)
{
    const fs::path outside = root / "外面";
    WriteBytes(outside / "codepatches.json", "outside");
    // Leftovers of ours.
    WriteBytes(mods / TemporaryName / "unpacked" / "codepatches.json", "half");
    WriteBytes(mods / TemporaryName / "unpacked" / ".zem-partial-0000000000000001", "half");
    const std::string replacing = ".temp_00000000000000000000000000000002";
    // No installed mod of this name exists, so clean-up moves the replaced one back into mods;
    // this is the single restored install in the message.
    WriteBytes(mods / replacing / "replaced" / "被替换 的模组" / "codepatches.json", "replaced");
    WriteBytes(mods / replacing / "unpacked" / "codepatches.json", "new");
    const std::string swapped = ".temp_00000000000000000000000000000003";
    // An installed mod of the same name exists here, so this older copy is deleted instead of put
    // back.
    WriteBytes(mods / swapped / "replaced" / "已装 模组" / "codepatches.json", "older copy");
    WriteBytes(program / ".zem-loader-00000000000000000000000000000004" / "new" / "loader.dll", "new");
    WriteBytes(pml / ".zem-partial-0123456789abcdef", "side");
    WriteBytes(mods / "已装 模组" / "资源" / ".zem-partial-fedcba9876543210", "side");
    // Look-alikes that are not ours.
    const std::vector<std::string> notOurs = {
        ".temp_0123456789abcdef0123456789abcde",
        ".temp_0123456789ABCDEF0123456789ABCDEF",
        ".temp_0123456789abcdef0123456789abcdef0",
        "temp_0123456789abcdef0123456789abcdef",
    };
    // Each look-alike breaks the pattern once: 31 hex digits, uppercase digits, 33 digits, or no
    // leading dot.
    for (const std::string& name : notOurs)
        WriteBytes(mods / name / "codepatches.json", "the user's");
    // A name of our shape that is a plain file, or a link to a folder outside, is kept; deletion
    // never reaches through a link out of mods or the program folder.
    WriteBytes(mods / ".temp_11111111111111111111111111111111", "a file of that name");
    fs::create_directory_symlink(outside, mods / ".temp_22222222222222222222222222222222");
    fs::create_directory_symlink(outside, program / ".zem-loader-33333333333333333333333333333333");
    // In pml, .zem-partial- names are kept when they have 15 digits or are a folder or a link; the
    // removed ones are files with 16 digits.
    WriteBytes(pml / ".zem-partial-0123456789abcde", "not ours");
    fs::create_directories(pml / ".zem-partial-aaaaaaaaaaaaaaaa");
    fs::create_symlink(outside / "codepatches.json", pml / ".zem-partial-bbbbbbbbbbbbbbbb");

    // Six of ours are removed: the three .temp_ folders, the staging folder ending in 4, and the
    // two 16-digit .zem-partial- files, one in pml and one deep in an installed mod.
    const std::optional<QString> line = CleanUp();

    ASSERT_TRUE(line);
    EXPECT_EQ(*line, QStringLiteral("已清理上次中断的安装留下的临时文件（6 项），并把它移走的原有文件放回了原处（1 次安装）。"));
    EXPECT_EQ(ReadBytes(mods / "被替换 的模组" / "codepatches.json"), "replaced");
    EXPECT_EQ(ReadBytes(mods / "已装 模组" / "codepatches.json"), "installed");
    std::vector<std::string> expected = notOurs;
    expected.insert(expected.end(),
        { ".temp_11111111111111111111111111111111", ".temp_22222222222222222222222222222222", "已装 模组", "被替换 的模组" });
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(mods), expected);
    EXPECT_EQ(NamesIn(program), std::vector<std::string>({ ".zem-loader-33333333333333333333333333333333", "pml" }));
    EXPECT_EQ(NamesIn(pml),
        std::vector<std::string>({ ".zem-partial-0123456789abcde", ".zem-partial-aaaaaaaaaaaaaaaa", ".zem-partial-bbbbbbbbbbbbbbbb",
            "a.cfg", "keep.txt", "loader.dll", "mods", "mods_disabled" }));
    // The partial file inside the installed mod was removed, leaving 资源 empty but still present.
    EXPECT_EQ(NamesIn(mods / "已装 模组" / "资源"), std::vector<std::string>());
    EXPECT_EQ(ReadBytes(outside / "codepatches.json"), "outside");
    // Nothing was added to or deleted from the links' target.
    EXPECT_EQ(NamesIn(outside), std::vector<std::string>({ "codepatches.json" }));
}

TEST_F(InterruptedInstalls, ARemovalThatFailsIsReportedAndTheRestGoes)
{
    const fs::path held = mods / TemporaryName / "unpacked" / "held";
    WriteBytes(held / "file.txt", "held");
    WriteBytes(mods / ".temp_00000000000000000000000000000005" / "unpacked" / "codepatches.json", "half");
    // Skips where a folder cannot be locked, since the removal failure this test relies on cannot
    // then be made.
    if (!FolderLock::Lock(QString::fromStdU16String(held.u16string()), true))
        GTEST_SKIP() << "this file system cannot lock a folder";
    const std::optional<QString> line = CleanUp();
    // Unlocks right after clean-up so QTemporaryDir can remove the folder.
    FolderLock::Lock(QString::fromStdU16String(held.u16string()), false);

    ASSERT_TRUE(line);
    // One removal is counted, then the failure part of the message names the held temporary
    // folder; the other leftover is removed anyway.
    EXPECT_TRUE(line->startsWith(QStringLiteral("已清理上次中断的安装留下的临时文件（1 项）。以下内容未能清理，这不影响运行：“")))
        << line->toStdString();
    EXPECT_TRUE(line->contains(QString::fromStdU16String((mods / TemporaryName).u16string()))) << line->toStdString();
    EXPECT_FALSE(fs::exists(mods / ".temp_00000000000000000000000000000005"));
}

TEST_F(InterruptedInstalls, AStartWithNothingLeftSaysNothing)
{
    // Whether pml is present or gone entirely, there is nothing to report, so no line is produced.
    EXPECT_EQ(CleanUp(), std::nullopt);
    fs::remove_all(pml);
    EXPECT_EQ(CleanUp(), std::nullopt);
}

// A second client that starts while the first one installs takes neither the
// mod's temporary folder nor the loader's staging folder for a leftover, nor
// plays the journal of moves that are still under way.
TEST_F(InterruptedInstalls, WhatARunningInstallHoldsIsLeftAlone)
{
    const fs::path temporary = mods / TemporaryName;
    WriteBytes(temporary / "unpacked" / "codepatches.json", "being unpacked");
    WriteBytes(staging / "new" / "a.cfg", "new a");
    fs::create_directories(staging / "old");
    fs::rename(pml / "a.cfg", staging / "old" / "a.cfg");
    WriteBytes(staging / "journal", QByteArray::fromStdString(Record('f', "a.cfg")));
    {
        // While both locks are held, a second client's clean-up must treat neither folder as a
        // leftover and must not replay the journal. The snapshot of the whole program folder shows
        // that nothing moved.
        const InstallLock modInstall(temporary);
        const InstallLock loaderInstall(staging);
        const Snapshot underWay = TakeSnapshot(program);
        EXPECT_EQ(CleanUp(), std::nullopt);
        EXPECT_EQ(TakeSnapshot(program), underWay);
    }
    // Once the holder is gone, killed or not, they are leftovers like any other.
    EXPECT_EQ(CleanUp(), QStringLiteral("已清理上次中断的安装留下的临时文件（2 项），并把它移走的原有文件放回了原处（1 次安装）。"));
    EXPECT_EQ(NamesIn(program), std::vector<std::string>({ "pml" }));
    EXPECT_EQ(ReadBytes(pml / "a.cfg"), "old a");
}
