// An archive is judged whole before anything is written, and its names are
// read as one writer wrote them all.
#include "FileBytes.h"
#include "RawArchive.h"
#include "ZipBuilder.h"
#include "views/install/ZipExtraction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

using namespace ZEMClient::Views;

namespace {

// Each test builds its archives and targets under one temporary root that goes away with the
// fixture, so cases within a test must use distinct names unless an earlier refusal left the
// target as it was.
class ArchiveJudging : public ::testing::Test {
protected:
    // A target that already holds a file, as a mod or loader folder does.
    QString Target(const QString& name)
    {
        const QString target = m_root.filePath(name);
        // The pre-existing file is what Refusal later checks for: after a refused archive it must
        // still be the target's only entry, with its bytes still "kept".
        WriteAll(target + QStringLiteral("/已有 文件.txt"), "kept");
        return target;
    }

    // The archive file is named after the case, so the expected messages can quote it, for example
    // “gap.zip”.
    QString Archive(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_root.filePath(name + QStringLiteral(".zip"));
        WriteAll(path, bytes);
        return path;
    }

    // The error of an extraction that must refuse the archive before it
    // writes anything; the target still holds only what it held.
    QString Refusal(const QString& archive, const QString& target)
    {
        // The message stays empty if no ArchiveError is thrown, which the next expectation reports
        // as a failure.
        QString error;
        try {
            ExtractZipToDirectory(archive, target);
        } catch (const ArchiveError& e) {
            error = e.Message();
        }
        EXPECT_FALSE(error.isEmpty()) << archive.toStdString();
        EXPECT_EQ(Tree(target), QStringList({ QStringLiteral("已有 文件.txt") })) << archive.toStdString();
        EXPECT_EQ(ReadAll(target + QStringLiteral("/已有 文件.txt")), "kept");
        // The check alone finds the same.
        try {
            // The same archive goes through CheckZipArchive on its own; it must throw too, with
            // exactly the message the extraction gave, so both paths reach the same verdict.
            CheckZipArchive(archive, target);
            ADD_FAILURE() << "the check passed " << archive.toStdString();
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.Message(), error);
        }
        return error;
    }

    QTemporaryDir m_root;
};

// Builds a listing order from the last entry to the first: a count of 3 gives {2, 1, 0}, since
// iota fills the reversed range from the back.
std::vector<std::size_t> Reversed(std::size_t count)
{
    std::vector<std::size_t> order(count);
    std::iota(order.rbegin(), order.rend(), std::size_t(0));
    return order;
}

}

TEST_F(ArchiveJudging, EntriesSharingDataAreRefusedInAnyOrderBeforeAByteIsWritten)
{
    // One deflated 8 MiB entry that a hundred directory records point at.
    std::vector<RawEntry> entries { { .Name = "bomb/000.bin", .Data = QByteArray(8 * 1024 * 1024, '\0'), .Deflate = true } };
    // Entries 1 to 99 are named 001 to 099 and given SameRecordAs 0, so their records point at
    // entry 0's data instead of holding their own.
    for (int i = 1; i < 100; ++i)
        entries.push_back({ .Name = "bomb/" + QByteArray::number(i).rightJustified(3, '0') + ".bin",
            .Data = entries[0].Data,
            .Deflate = true,
            .SameRecordAs = 0 });
    // A small entry whose data runs one byte into the next entry's header.
    const std::vector<RawEntry> touching {
        { .Name = "a.txt", .Data = "first entry's text", .Deflate = true },
        { .Name = "b.txt", .Data = "second entry's text", .Deflate = true },
        { .Name = "c.txt", .Data = "third entry's text", .Deflate = true },
    };
    // Builds a well-formed three-entry archive, then widens a.txt's compressed size by one in both
    // places, so its data ends one byte into b.txt's local header.
    const auto bleeding = [&](const RawLayout& layout) {
        QByteArray bytes = RawArchive(touching, layout);
        // The first entry's compressed size, in its local and its directory record.
        bytes[18] = char(bytes[18] + 1);
        // A central directory record has 46 fixed bytes before its name, so this finds the start
        // of a.txt's record; its compressed size is at offset 20.
        const qsizetype central = bytes.lastIndexOf("a.txt") - 46;
        bytes[central + 20] = char(bytes[central + 20] + 1);
        return bytes;
    };

    struct Case {
        const char* name;
        QByteArray bytes;
        QString entry;
    };
    // The named entry is the second one in listing order, the first whose data overlaps data
    // already seen: 001 in order, 098 when 099 comes first, b.txt in order, a.txt when c.txt and
    // b.txt come first.
    const Case cases[] = {
        { "listed in order", RawArchive(entries), QStringLiteral("bomb/001.bin") },
        { "listed backwards", RawArchive(entries, { .Order = Reversed(entries.size()) }), QStringLiteral("bomb/098.bin") },
        { "one byte shared", bleeding({}), QStringLiteral("b.txt") },
        { "one byte shared, listed backwards", bleeding({ .Order = Reversed(3) }), QStringLiteral("a.txt") },
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(Refusal(Archive(name, c.bytes), Target(name)), u"压缩包中的条目“" + c.entry + u"”与其他条目的数据重叠，已拒绝解压。")
            << c.name;
    }
}

TEST_F(ArchiveJudging, AnEntryWithoutDataMayShareTheHeaderOfAFileInEitherOrder)
{
    // Both empty entries point at the file's record, but they have no data, so sharing its header
    // is allowed in either listing order.
    const std::vector<RawEntry> entries {
        { .Name = "模组 文件.txt", .Data = "the file's own text" },
        { .Name = "空 文件.txt", .Data = "", .SameRecordAs = 0 },
        { .Name = "空 文件夹/", .Data = "", .SameRecordAs = 0 },
    };
    for (const bool backwards : { false, true }) {
        const QString name = backwards ? QStringLiteral("empty first") : QStringLiteral("file first");
        const QString target = Target(name);
        ExtractZipToDirectory(
            Archive(name, RawArchive(entries, { .Order = backwards ? Reversed(3) : std::vector<std::size_t>() })), target);
        EXPECT_EQ(Tree(target),
            QStringList({ QStringLiteral("已有 文件.txt"), QStringLiteral("模组 文件.txt"), QStringLiteral("空 文件.txt"),
                QStringLiteral("空 文件夹") }))
            << name.toStdString();
        EXPECT_EQ(ReadAll(target + QStringLiteral("/模组 文件.txt")), "the file's own text");
        EXPECT_EQ(ReadAll(target + QStringLiteral("/空 文件.txt")), "");
    }
}

TEST_F(ArchiveJudging, FoldersAreBoundedInNumberAndDepthBeforeAnyIsMade)
{
    // Gives `levels` path components: the distinct top "顶层 N" followed by digits 1 to 9 and 0
    // repeating, so deep(0, 3) is "顶层 0/1/2".
    const auto deep = [](int first, int levels) {
        QByteArray path = "顶层 " + QByteArray::number(first);
        for (int level = 1; level < levels; ++level)
            path += "/" + QByteArray::number(level % 10);
        return path;
    };
    // 800 paths of 64 levels that part at the top make 51,200 folders.
    std::vector<RawEntry> folderEntries;
    std::vector<RawEntry> fileEntries;
    // Every path starts at a different top folder, so no folder is shared: 800 times 64 is 51,200,
    // above the limit of 50,000 named in the messages.
    for (int i = 0; i < 800; ++i) {
        folderEntries.push_back({ .Name = deep(i, 64) + "/", .Data = "" });
        fileEntries.push_back({ .Name = deep(i, 64) + "/file.txt", .Data = "x" });
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        QString error;
    };
    // Folders are counted whether they are listed as entries or only implied by file paths; a
    // single path of 65 levels is refused for its depth, with the entry's full name in the
    // message.
    const Case cases[] = {
        { "folder entries", RawArchive(folderEntries),
            QStringLiteral("压缩包“folder entries.zip”解压后会有超过 50000 个文件夹，已拒绝解压。") },
        { "folders of files", RawArchive(fileEntries),
            QStringLiteral("压缩包“folders of files.zip”解压后会有超过 50000 个文件夹，已拒绝解压。") },
        { "too deep a folder", RawArchive({ { .Name = deep(0, 65) + "/", .Data = "" } }),
            u"压缩包中的条目“" + QString::fromUtf8(deep(0, 65)) + u"/”在 65 层文件夹中，超过了 64 层的上限，已拒绝解压。" },
        { "too deep a file", RawArchive({ { .Name = deep(0, 65) + "/f.txt", .Data = "x" } }),
            u"压缩包中的条目“" + QString::fromUtf8(deep(0, 65)) + u"/f.txt”在 65 层文件夹中，超过了 64 层的上限，已拒绝解压。" },
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(Refusal(Archive(name, c.bytes), Target(name)), c.error) << c.name;
    }

    // As deep as allowed, and many folders listed together, are unpacked.
    std::vector<RawEntry> allowed { { .Name = deep(0, 64) + "/deepest.txt", .Data = "deep" } };
    // The allowed archive has 64 levels plus "mod" and its 1,000 subfolders, 1,065 folders in all,
    // well within the limit.
    for (int i = 0; i < 1000; ++i)
        allowed.push_back({ .Name = "mod/folder " + QByteArray::number(i) + "/a.txt", .Data = "a" });
    const QString target = Target(QStringLiteral("allowed"));
    ExtractZipToDirectory(Archive(QStringLiteral("allowed"), RawArchive(allowed)), target);
    EXPECT_EQ(ReadAll(target + u'/' + QString::fromUtf8(deep(0, 64)) + QStringLiteral("/deepest.txt")), "deep");
    EXPECT_EQ(QDir(target + QStringLiteral("/mod")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1000);
}

TEST_F(ArchiveJudging, TheLastEndRecordIsTheArchivesOnly)
{
    // A complete archive is placed before the later one via Before, so the file holds two central
    // directories and two end records.
    const QByteArray hidden = RawArchive({ { .Name = "evil.dll", .Data = "evil" } });
    const RawEntry readme { .Name = "readme.txt", .Data = "what another tool lists" };
    // A later directory that holds a name flagged as UTF-8 which is not.
    const QByteArray refused = RawArchive({ readme, { .Name = "caf\x82.txt", .Data = "x", .Flags = 0x0800 } }, { .Before = hidden });
    const QString damaged = QStringLiteral("压缩包不完整或已损坏");

    EXPECT_EQ(Refusal(Archive(QStringLiteral("later refused"), refused), Target(QStringLiteral("later refused"))),
        u"无法打开压缩包“later refused.zip”：" + damaged + u"。");

    // A later directory that is whole is the one unpacked, as other tools list it.
    const QString target = Target(QStringLiteral("later whole"));
    ExtractZipToDirectory(Archive(QStringLiteral("later whole"), RawArchive({ readme }, { .Before = hidden })), target);
    EXPECT_EQ(Tree(target), QStringList({ QStringLiteral("readme.txt"), QStringLiteral("已有 文件.txt") }));

    // Bytes between the directory and its end record.
    QByteArray gap = RawArchive({ readme });
    // 22 is the size of an end record without a comment; the bytes go between the directory and
    // that record and begin like a local header.
    gap.insert(gap.size() - 22, QByteArray("PK\x03\x04 stray bytes"));
    EXPECT_EQ(Refusal(Archive(QStringLiteral("gap"), gap), Target(QStringLiteral("gap"))), u"无法打开压缩包“gap.zip”：" + damaged + u"。");

    // End records in the comment, each off by one in its count: readers
    // differ on which one is meant, so none is tried after the last.
    std::vector<RawEntry> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({ .Name = "file " + QByteArray::number(i) + ".txt", .Data = "x" });
    // The end record of a 2,000-entry archive; offsets 8 and 10 hold its two entry counts.
    QByteArray endRecord = RawArchive(many).right(22);
    // Both counts get the low byte of the total plus one, 2,000 becoming 2,001, so no copy matches
    // the real directory.
    endRecord[8] = endRecord[10] = char(endRecord[10] + 1);
    QByteArray copies;
    // As many whole copies as fit in the comment's 65,535-byte limit: 2,978 of them, 65,516 bytes.
    while (copies.size() + 22 <= 65535)
        copies += endRecord;
    EXPECT_EQ(Refusal(Archive(QStringLiteral("end records in the comment"), RawArchive(many, { .Comment = copies })),
                  Target(QStringLiteral("end records in the comment"))),
        u"无法打开压缩包“end records in the comment.zip”：" + damaged + u"。");
}

TEST_F(ArchiveJudging, AnEntryWithDataAndAFoldersModeIsAFile)
{
    // A Unix folder mode, 040755 in octal, placed in the high 16 bits of the external attributes.
    const quint32 folderMode = quint32(040755) << 16;
    const QString target = Target(QStringLiteral("mode"));
    // The mode alone does not make an entry a folder: the entry with data is written as a file,
    // while the empty one, whose name lacks a trailing slash, becomes a folder.
    ExtractZipToDirectory(Archive(QStringLiteral("mode"),
                              RawArchive({
                                  { .Name = "loader.dll", .Data = "the loader's bytes", .Deflate = true, .Attributes = folderMode },
                                  { .Name = "empty folder", .Data = "", .Attributes = folderMode },
                              })),
        target);
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/loader.dll")).isFile());
    EXPECT_EQ(ReadAll(target + QStringLiteral("/loader.dll")), "the loader's bytes");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/empty folder")).isDir());
}

TEST_F(ArchiveJudging, NamesWithoutTheFlagAreReadInOneEncodingForTheWholeArchive)
{
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        QStringList tree;
    };
    const Case cases[] = {
        // "联通/a.txt" and "联通/中文.txt" in GBK; "\xC1\xAA" alone is an
        // overlong form, never UTF-8, so both read in the code page and stay
        // in one folder.
        { "one GBK archive",
            { { .Name = "\xC1\xAA\xCD\xA8/a.txt", .Data = "a" }, { .Name = "\xC1\xAA\xCD\xA8/\xD6\xD0\xCE\xC4.txt", .Data = "b" } },
            { QStringLiteral("┴¬═¿"), QStringLiteral("┴¬═¿/a.txt"), QStringLiteral("┴¬═¿/╓╨╬─.txt") } },
        { "UTF-8 throughout", { { .Name = "模组 说明.txt", .Data = "a" }, { .Name = "plain.txt", .Data = "b" } },
            { QStringLiteral("plain.txt"), QStringLiteral("模组 说明.txt") } },
        // One name that is no UTF-8 puts every unflagged name in the code
        // page; flagged names and Unicode path fields keep theirs.
        { "one name in the code page",
            { { .Name = "模组.txt", .Data = "a" }, { .Name = "caf\x82.txt", .Data = "b" },
                { .Name = "标记.txt", .Data = "c", .Flags = 0x0800 },
                { .Name = "old.txt", .Data = "d", .Extra = UnicodePath("old.txt", "新 名字.txt") } },
            { QStringLiteral("café.txt"), QStringLiteral("µ¿íτ╗ä.txt"), QStringLiteral("新 名字.txt"), QStringLiteral("标记.txt") } },
        { "surrogate", { { .Name = "\xED\xA0\x80.txt", .Data = "a" } }, { QStringLiteral("φáÇ.txt") } },
        { "above U+10FFFF", { { .Name = "\xF4\x90\x80\x80.txt", .Data = "a" } }, { QStringLiteral("⌠ÉÇÇ.txt") } },
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString target = m_root.filePath(name);
        ExtractZipToDirectory(Archive(name, RawArchive(c.entries)), target);
        // Expected names are sorted before the comparison, so each case can list them in any
        // order.
        QStringList tree = c.tree;
        tree.sort();
        EXPECT_EQ(Tree(target), tree) << c.name;
    }
}

TEST_F(ArchiveJudging, ANameOnlyWindowsCannotHoldIsCalledSo)
{
    // A reserved device name, a name ending in a dot or a space, a stream colon, a forbidden
    // character or a control character; "ok.txt" comes first, so a good earlier entry is not
    // written either.
    const char* windows[] = { "CON", "dir/aux.log", "file.txt.", "folder /a.txt", "file.txt:stream", "what?.txt", "a|b.txt", "<tag>.txt",
        "quote\".txt", "star*.txt", "tab\x09name.txt" };
    for (const char* name : windows) {
        const QString archive
            = Archive(QStringLiteral("windows"), RawArchive({ { .Name = "ok.txt", .Data = "x" }, { .Name = name, .Data = "y" } }));
        EXPECT_EQ(Refusal(archive, Target(QStringLiteral("windows"))),
            u"压缩包中的条目“" + QString::fromUtf8(name) + u"”的名称在 Windows 上无法使用，已拒绝解压。")
            << name;
    }
    // These names are empty, absolute, drive-qualified or hold dotted components, and each gets
    // the message for leaving the target, not the Windows one.
    const char* outside[] = { "", "../a.txt", "/etc/a.txt", "C:a.txt", "c:/a.txt", "a/.../b.txt", ".. /b.txt" };
    for (const char* name : outside) {
        // Here the bad name is listed before "ok.txt", the reverse of the loop above.
        const QString archive
            = Archive(QStringLiteral("outside"), RawArchive({ { .Name = name, .Data = "y" }, { .Name = "ok.txt", .Data = "x" } }));
        EXPECT_EQ(Refusal(archive, Target(QStringLiteral("outside"))),
            u"压缩包中的条目“" + QString::fromUtf8(name) + u"”会被解压到目标文件夹之外，已拒绝解压。")
            << name;
    }
}
