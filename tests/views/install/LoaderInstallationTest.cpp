/*
 * Tests InstallModLoader, which unpacks a loader archive into a staging folder beside pml and
 * moves its files into pml. It returns the pml path and the staging folder, which the caller
 * removes with RemoveLoaderStaging. FailureOf runs an install expected to fail and checks that
 * pml's snapshot, inode numbers included, and the program folder's names are unchanged. Archives
 * come from ZipBuilder, written directly or through bytes so WithBadChecksum can corrupt them
 * first. FolderLock makes an old file impossible to move where the file system supports it.
 */
#include "views/install/LoaderInstallation.h"
#include "InstallSnapshot.h"
#include "ModsTestSupport.h"
#include "ZipBuilder.h"
#include "service/Errors.h"
#include "views/install/InstallNames.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace fs = std::filesystem;
using namespace ZEMClient::Views;

namespace {

// The checksum of the entry's n-th record (0 first), in its local header and
// in the central directory alike, changed by one bit: the data inflates and
// only the check fails.
QByteArray WithBadChecksum(QByteArray zip, int entry)
{
    // The CRC-32 lies 14 bytes after a local file header's signature and 16 bytes after a central
    // directory record's signature.
    for (const auto& [signature, offset] : { std::pair { QByteArray("PK\x03\x04", 4), 14 }, { QByteArray("PK\x01\x02", 4), 16 } }) {
        qsizetype at = -1;
        // Searching entry+1 times, each time from just past the last hit, finds the n-th
        // signature; entry 2 finds the third.
        for (int i = 0; i <= entry; ++i)
            at = zip.indexOf(signature, at + 1);
        // Returns an empty array when the archive has fewer records than that.
        if (at < 0)
            return {};
        // XOR with 1 flips only the lowest bit of that checksum byte.
        zip[at + offset] = char(zip[at + offset] ^ 1);
    }
    return zip;
}

class LoaderInstallation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        fs::create_directories(program);
        WriteBytes(pml / "loader.dll", "old loader");
        WriteBytes(pml / "a.cfg", "old a");
        WriteBytes(pml / "c.cfg", "old c");
        WriteBytes(pml / "settings.ini", "the user's settings");
        WriteBytes(pml / "lib" / "core.dll", "old core");
        WriteBytes(pml / "mods" / "用户的 模组" / "codepatches.json", "the user's mod");
        fs::create_directories(pml / "mods_disabled");
    }

    // Both overloads write to the same archive path, so each call replaces the previous archive.
    QString Archive(const ZipBuilder& zip) const
    {
        const QString path = QString::fromStdU16String((root / "下载 的 加载器.zip").u16string());
        EXPECT_TRUE(zip.WriteTo(path));
        return path;
    }
    QString Archive(const QByteArray& bytes) const
    {
        const fs::path path = root / "下载 的 加载器.zip";
        WriteBytes(path, bytes);
        return QString::fromStdU16String(path.u16string());
    }
    QByteArray Bytes(const ZipBuilder& zip) const
    {
        const QString path = QString::fromStdU16String((root / "scratch.zip").u16string());
        // An empty array signals that writing failed.
        return zip.WriteTo(path) ? ReadBytes(FsPath(path)) : QByteArray();
    }
    QString Program() const { return QString::fromStdU16String(program.u16string()); }

    // What failed, with pml and the program folder as they were before.
    std::string FailureOf(const QString& archive)
    {
        // The snapshot holds inode numbers, so a restored copy differs from the original; only
        // moving files back passes.
        const Snapshot before = TakeSnapshot(pml);
        const std::vector<std::string> programBefore = NamesIn(program);
        std::string message = "no failure";
        try {
            InstallModLoader(archive, Program());
        } catch (...) {
            // Any exception type is turned into its message. If nothing threw, "no failure" comes
            // back and the caller's expectation fails.
            message = ZEMClient::FailureMessage(std::current_exception()).toStdString();
        }
        EXPECT_EQ(TakeSnapshot(pml), before);
        EXPECT_EQ(NamesIn(program), programBefore) << "a staging folder was left";
        return message;
    }

    QTemporaryDir m_root;
    const fs::path root { m_root.path().toStdU16String() };
    const fs::path program = root / "程序 文件夹";
    const fs::path pml = program / "pml";
};

}

TEST_F(LoaderInstallation, NewFilesReplaceOldOnesAndTheUsersModsStayAsTheyAre)
{
    // A folder's modification time changes when an entry is added, removed or renamed in it. Equal
    // times show the archive's mods/ and mods_disabled/ entries left those folders alone.
    const std::string modsTime = ChangeTime(pml / "mods");
    const std::string disabledTime = ChangeTime(pml / "mods_disabled");
    const Snapshot mods = TakeSnapshot(pml / "mods");
    const QString archive = Archive(ZipBuilder()
                                        .File(QStringLiteral("loader.dll"), "new loader")
                                        .File(QStringLiteral("a.cfg"), "new a")
                                        .File(QStringLiteral("lib/core.dll"), "new core")
                                        .File(QStringLiteral("lib/新 模块/额外.dll"), "extra")
                                        .Folder(QStringLiteral("mods/"))
                                        .Folder(QStringLiteral("mods_disabled/")));

    const InstalledLoader installed = InstallModLoader(archive, Program());
    EXPECT_EQ(installed.Pml, QString::fromStdU16String(pml.u16string()));
    // After a successful install, the caller owns the staging folder; until it is removed, it sits
    // in the program folder.
    EXPECT_EQ(installed.Staging.parent_path(), program);
    RemoveLoaderStaging(installed.Staging);

    EXPECT_EQ(ReadBytes(pml / "loader.dll"), "new loader");
    EXPECT_EQ(ReadBytes(pml / "a.cfg"), "new a");
    // Files absent from the archive, such as c.cfg, stay as they were.
    EXPECT_EQ(ReadBytes(pml / "c.cfg"), "old c");
    EXPECT_EQ(ReadBytes(pml / "lib" / "core.dll"), "new core");
    EXPECT_EQ(ReadBytes(pml / "lib" / "新 模块" / "额外.dll"), "extra");
    EXPECT_EQ(TakeSnapshot(pml / "mods"), mods);
    EXPECT_EQ(ChangeTime(pml / "mods"), modsTime);
    EXPECT_EQ(ChangeTime(pml / "mods_disabled"), disabledTime);
    EXPECT_EQ(NamesIn(program), std::vector<std::string>({ "pml" }));
}

TEST_F(LoaderInstallation, AMissingPmlIsMadeAndAFailureLeavesNone)
{
    fs::remove_all(pml);
    // With pml missing, the corrupted install fails, and the next check requires that it left no
    // pml behind.
    EXPECT_NE(FailureOf(Archive(WithBadChecksum(Bytes(ZipBuilder().File(QStringLiteral("a.cfg"), "a")), 0))), "no failure");
    EXPECT_FALSE(fs::exists(pml));

    RemoveLoaderStaging(InstallModLoader(Archive(ZipBuilder().File(QStringLiteral("palewireModLoader.exe"), "loader")), Program()).Staging);
    EXPECT_EQ(NamesIn(pml), std::vector<std::string>({ "palewireModLoader.exe" }));
}

// Whatever fails, and wherever, pml holds exactly what it held: the same
// files, not copies, and nothing new.
TEST_F(LoaderInstallation, AFailureAnywhereLeavesPmlExactlyAsItWas)
{
    // 300 characters exceed the 255-byte file name limit of common file systems.
    const std::string tooLong(300, 'x');
    struct Case {
        const char* name;
        std::function<QByteArray()> archive;
        std::function<bool()> prepare;
        std::string message;
    };
    const auto three = [] {
        return ZipBuilder()
            .File(QStringLiteral("loader.dll"), "new loader")
            .File(QStringLiteral("a.cfg"), "new a")
            .File(QStringLiteral("c.cfg"), QByteArray(4000, 'c'));
    };
    const Case cases[] = {
        { "the third entry's checksum", [&] { return WithBadChecksum(Bytes(three()), 2); }, [] { return true; },
            "无法解压条目“c.cfg”：校验和不符，内容已损坏。" },
        { "a name the file system refuses", [&] { return Bytes(three().File(QString::fromStdString(tooLong), "x")); }, [] { return true; },
            "路径过长" },
        { "a folder where pml has a file", [&] { return Bytes(three().File(QStringLiteral("settings.ini/inner.txt"), "x")); },
            [] { return true; }, "那里已有一个同名的文件。" },
        { "a file where pml has a folder", [&] { return Bytes(three().File(QStringLiteral("lib"), "x")); }, [] { return true; },
            "那里已有一个同名的文件夹。" },
        // After three files have been moved in, the fourth's old copy cannot
        // be moved aside, as a file in use on Windows.
        { "an old file that cannot be moved", [&] { return Bytes(three().File(QStringLiteral("lib/core.dll"), "new core")); },
            [&] { return FolderLock::Lock(QString::fromStdU16String((pml / "lib").u16string()), true); }, "无法把“" },
    };
    // Every case starts from the fixture's pml, which FailureOf has confirmed is unchanged after
    // the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = Archive(c.archive());
        // prepare returns false only when the lock cannot be taken; that case is then skipped
        // without failing.
        if (!c.prepare()) {
            std::cout << "skipped: this file system cannot lock a folder\n";
            continue;
        }
        const std::string message = FailureOf(archive);
        // Unlocked after every case, whichever one locked, so the next case and the temporary
        // folder's removal are not blocked.
        FolderLock::Lock(QString::fromStdU16String((pml / "lib").u16string()), false);
        // Messages are matched as substrings because they also contain paths.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // loader.dll is the archive's first entry; its old bytes show that nothing moved in before
        // the failure stays.
        EXPECT_EQ(ReadBytes(pml / "loader.dll"), "old loader");
    }
}

TEST_F(LoaderInstallation, NothingIsWrittenThroughALinkInPml)
{
    const fs::path outside = root / "外面";
    fs::create_directories(outside);
    fs::remove_all(pml / "lib");
    // lib becomes a link to a folder outside, so installing lib/core.dll must fail with the
    // symlink message.
    fs::create_directory_symlink(outside, pml / "lib");
    const std::string message = FailureOf(Archive(Bytes(ZipBuilder().File(QStringLiteral("lib/core.dll"), "new core"))));
    EXPECT_NE(message.find("是符号链接"), std::string::npos) << message;
    // An empty outside folder shows nothing was written through the link, not even a partial file.
    EXPECT_TRUE(fs::is_empty(outside));
}
