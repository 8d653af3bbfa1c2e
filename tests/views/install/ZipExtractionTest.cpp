/*
 * Exercises ExtractZipToDirectory and EntryPathSegments end to end. Archives are built with
 * ZipBuilder, or byte by byte with RawArchive, and some are then patched in place with the
 * little-endian helpers below. Each archive is written into the fixture's own temporary folder and
 * unpacked into a target beside it. Failing cases check the ArchiveError text and, through Tree
 * and ReadAll, that the target holds just what it held before. The cases cover naming and path
 * rules, damaged or misleading headers, size limits, links in the archive or in the target, and
 * the ZIP64 and data-descriptor layouts.
 */
#include "views/install/ZipExtraction.h"
#include "FileBytes.h"
#include "RawArchive.h"
#include "ZipBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <optional>

using namespace ZEMClient::Views;

namespace {

// Turns a thrown ArchiveError into its message so cases can compare text. An empty result means
// extraction finished, so a case that needs an error must check for non-empty.
QString ExtractionError(const QString& archive, const QString& target)
{
    try {
        ExtractZipToDirectory(archive, target);
    } catch (const ArchiveError& e) {
        return e.Message();
    }
    return QString();
}

}

TEST(EntryPathSegments, PlacesOrRefusesEachName)
{
    struct Case {
        const char* name;
        std::optional<QStringList> segments;
    };
    // Each name maps either to the folder names it is written under or to nullopt when it is
    // refused. Backslashes split like slashes, and '.' and empty parts drop. '..' is allowed only
    // while it stays inside the root, so 'a/../b' gives 'b' but 'tmp/../../moo' is refused. Device
    // names such as NUL, CON, LPT1 and CONIN$, and their superscript-digit COM and LPT forms, are
    // refused in any case and with any extension. So are drive prefixes, ':' and names ending in a
    // dot or a space. 'COM10', 'CONIN' and 'console.txt' differ from those names and pass.
    const Case cases[] = {
        { "top.txt", QStringList { QStringLiteral("top.txt") } },
        { "dir/sub/file.txt", QStringList { QStringLiteral("dir"), QStringLiteral("sub"), QStringLiteral("file.txt") } },
        { "dir/", QStringList { QStringLiteral("dir") } },
        { "dir\\sub\\file.txt", QStringList { QStringLiteral("dir"), QStringLiteral("sub"), QStringLiteral("file.txt") } },
        { "a/./b//c", QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") } },
        { "a/../b", QStringList { QStringLiteral("b") } },
        { "./", QStringList {} },
        { "dir/..hidden", QStringList { QStringLiteral("dir"), QStringLiteral("..hidden") } },
        { "dir/a..b.txt", QStringList { QStringLiteral("dir"), QStringLiteral("a..b.txt") } },
        { "模组 资源/说明 文件.txt", QStringList { QStringLiteral("模组 资源"), QStringLiteral("说明 文件.txt") } },
        { "console.txt", QStringList { QStringLiteral("console.txt") } },
        { "COM10", QStringList { QStringLiteral("COM10") } },
        { "/tmp/moo", std::nullopt },
        { "//tmp/moo", std::nullopt },
        { "\\\\host\\share\\moo", std::nullopt },
        { "\\moo", std::nullopt },
        { "../moo", std::nullopt },
        { "..", std::nullopt },
        { "tmp/../../moo", std::nullopt },
        { "a/./../../moo", std::nullopt },
        { "tmp\\..\\..\\moo", std::nullopt },
        { "C:/Temp/moo", std::nullopt },
        { "C:\\Temp\\moo", std::nullopt },
        { "C:moo", std::nullopt },
        { "file.txt:stream", std::nullopt },
        { "a/.../b", std::nullopt },
        { "a/.. /b", std::nullopt },
        { "NUL", std::nullopt },
        { "dir/con.txt", std::nullopt },
        { "Lpt1.log", std::nullopt },
        { "mods/COM\u00B9.txt", std::nullopt },
        { "lpt\u00B3", std::nullopt },
        { "LPT\u00B2 .log", std::nullopt },
        { "CONIN$", std::nullopt },
        { "dir/conout$.txt", std::nullopt },
        { "foo. ", std::nullopt },
        { "foo.", std::nullopt },
        { "dir. /file.txt", std::nullopt },
        { "模组 /file.txt", std::nullopt },
        { "COM\u00B9x", QStringList { QStringLiteral("COM\u00B9x") } },
        { "CONIN", QStringList { QStringLiteral("CONIN") } },
        { ".hidden file.txt", QStringList { QStringLiteral(".hidden file.txt") } },
    };
    // The literals carry non-ASCII names as UTF-8 bytes, hence fromUtf8.
    for (const Case& c : cases)
        EXPECT_EQ(EntryPathSegments(QString::fromUtf8(c.name)), c.segments) << c.name;
}

// 253 bytes in UTF-8, near the 255 that a file name may have.
const QString LongName = QString(83, QChar(u'长')) + QStringLiteral(".txt");

// Gives each test a fresh QTemporaryDir. Archive writes a builder to a new numbered file there, so
// several archives in one test never overwrite each other.
class ZipExtraction : public ::testing::Test {
protected:
    QString Path(const QString& relative) const { return m_root.filePath(relative); }
    QString Archive(const ZipBuilder& builder)
    {
        const QString path = Path(QStringLiteral("archive %1.zip").arg(++m_archives));
        // A failed write is only recorded, and the path is still returned, so the test goes on and
        // fails again at extraction.
        EXPECT_TRUE(builder.WriteTo(path));
        return path;
    }

    QTemporaryDir m_root;
    int m_archives = 0;
};

TEST_F(ZipExtraction, UnpacksFoldersAndFilesOverwritingWhatIsThere)
{
    // 3 MiB plus 17 bytes. generate fills only size()/4 whole words, which is 3145744 bytes, so
    // the last byte stays zero.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator(7).generate(reinterpret_cast<quint32*>(large.data()), reinterpret_cast<quint32*>(large.data()) + large.size() / 4);
    const QString archive = Archive(ZipBuilder()
                                        .Folder(QStringLiteral("空 文件夹/"))
                                        .File(QStringLiteral("说明.txt"), "new")
                                        .File(QStringLiteral("data/深 层/大文件.bin"), large)
                                        .File(QStringLiteral("win\\style.txt"), "backslash")
                                        .File(LongName, "long"));
    // Two files already stand in the target. The older, longer 说明.txt must end up holding exactly
    // 'new', not 'new' followed by the rest of the old text. keep.txt, which no entry names, must
    // stay.
    const QString target = Path(QStringLiteral("目标 folder"));
    WriteAll(target + QStringLiteral("/说明.txt"), "old text that is longer");
    WriteAll(target + QStringLiteral("/keep.txt"), "kept");

    ExtractZipToDirectory(archive, target);

    // Folders come from the file paths, from the empty folder entry, and from 'win\style.txt',
    // whose backslash splits it into a folder. The list is sorted to match the order in which Tree
    // returns names.
    QStringList expected { QStringLiteral("data"), QStringLiteral("data/深 层"), QStringLiteral("data/深 层/大文件.bin"),
        QStringLiteral("keep.txt"), QStringLiteral("win"), QStringLiteral("win/style.txt"), QStringLiteral("空 文件夹"),
        QStringLiteral("说明.txt"), LongName };
    expected.sort();
    EXPECT_EQ(Tree(target), expected);
    EXPECT_EQ(ReadAll(target + u'/' + LongName), "long");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/说明.txt")), "new");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/keep.txt")), "kept");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/win/style.txt")), "backslash");
    EXPECT_TRUE(ReadAll(target + QStringLiteral("/data/深 层/大文件.bin")) == large);
}

TEST_F(ZipExtraction, DamagedArchivesFailWithAReason)
{
    const QString good = Archive(ZipBuilder().File(QStringLiteral("a.txt"), QByteArray(100000, 'a')));
    const QByteArray bytes = ReadAll(good);

    struct Case {
        const char* name;
        QByteArray bytes;
        QString reason;
    };
    QByteArray flipped = bytes;
    // The deflated data of the one entry starts after its local header.
    for (int i = 40; i < 60; ++i)
        flipped[i] = char(flipped[i] ^ 0x5A);
    // 'not an archive', 'cut short' and 'empty file' fail as soon as the archive is opened.
    // Halving the archive drops its central directory, so it no longer reads as ZIP at all.
    // 'damaged data' opens but fails on its one entry, and still must not touch the a.txt already
    // there.
    const Case cases[] = {
        { "not an archive", "this is plain text, not a ZIP archive", QStringLiteral("不是 ZIP 压缩包") },
        { "cut short", bytes.left(bytes.size() / 2), QStringLiteral("不是 ZIP 压缩包") },
        { "damaged data", flipped, QStringLiteral("无法解压条目“a.txt”") },
        { "empty file", QByteArray(), QStringLiteral("不是 ZIP 压缩包") },
    };
    for (const Case& c : cases) {
        const QString path = Path(QString::fromUtf8(c.name) + u".zip");
        WriteAll(path, c.bytes);
        // A damaged entry never replaces the file that was there.
        const QString target = Path(QString::fromUtf8(c.name));
        WriteAll(target + QStringLiteral("/a.txt"), "good");
        const QString error = ExtractionError(path, target);
        EXPECT_TRUE(error.contains(c.reason)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(Tree(target), QStringList({ QStringLiteral("a.txt") })) << c.name;
        EXPECT_EQ(ReadAll(target + QStringLiteral("/a.txt")), "good") << c.name;
    }
    // An archive path with nothing behind it has its own reason, distinct from a file that is not
    // a ZIP.
    EXPECT_TRUE(ExtractionError(Path(QStringLiteral("missing.zip")), Path(QStringLiteral("t"))).contains(QStringLiteral("文件不存在")));
}

TEST_F(ZipExtraction, ArchiveLinksAreRefusedBeforeAnythingIsWritten)
{
    const QString archive = Archive(ZipBuilder()
                                        .File(QStringLiteral("first.txt"), "x")
                                        .Link(QStringLiteral("inside"), QStringLiteral("first.txt"))
                                        .File(QStringLiteral("last.txt"), "y"));
    const QString target = Path(QStringLiteral("target"));
    // The message names the link entry. The target not existing afterwards shows that every entry,
    // 'first.txt' included, is checked before the target folder is made.
    EXPECT_EQ(ExtractionError(archive, target), QStringLiteral("压缩包中的条目“inside”是符号链接，已拒绝解压。"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(ZipExtraction, LinksAlreadyInTheTargetAreNeverWrittenThrough)
{
    namespace fs = std::filesystem;
    const QString outside = Path(QStringLiteral("outside"));
    WriteAll(outside + QStringLiteral("/victim.txt"), "untouched");
    const QString target = Path(QStringLiteral("target"));
    QDir().mkpath(target);
    const auto path = [](const QString& text) { return fs::path(text.toStdString()); };
    // One link to a folder outside the target and one to a file outside it, both under names that
    // an archive entry can use.
    fs::create_directory_symlink(path(outside), path(target + QStringLiteral("/linked folder")));
    fs::create_symlink(path(outside + QStringLiteral("/victim.txt")), path(target + QStringLiteral("/victim.txt")));

    // A file in place of a link replaces the link.
    ExtractZipToDirectory(Archive(ZipBuilder().File(QStringLiteral("victim.txt"), "replaced")), target);
    // The link itself was removed and replaced, rather than written through, so the outside file
    // still reads 'untouched'.
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/victim.txt")).isSymLink());
    EXPECT_EQ(ReadAll(target + QStringLiteral("/victim.txt")), "replaced");
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/victim.txt")), "untouched");

    // A folder that is a link is refused, before the entries ahead of it are written.
    const QString archive
        = Archive(ZipBuilder().File(QStringLiteral("early.txt"), "e").File(QStringLiteral("linked folder/victim.txt"), "evil"));
    EXPECT_TRUE(ExtractionError(archive, target).contains(QStringLiteral("是符号链接，已拒绝解压")));
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/victim.txt")), "untouched");
    EXPECT_EQ(Tree(outside), QStringList({ QStringLiteral("victim.txt") }));
    // early.txt comes first in the archive, yet it is absent. The target's links are checked for
    // every entry before any entry is written.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/early.txt")));
}

TEST_F(ZipExtraction, EveryTraversalArchiveIsRefusedAndWritesNothing)
{
    // A compile-time macro giving the test data folder. These archives hold entry names that would
    // land outside a target.
    const QString slip = QStringLiteral(ZEM_TESTDATA_DIR "/zip-slip");
    QFile manifestFile(slip + QStringLiteral("/traversal-layouts/MANIFEST.json"));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    struct Sample {
        QString path;
        bool mustRefuse;
    };
    std::vector<Sample> samples { { slip + QStringLiteral("/snyk/zip-slip.zip"), true },
        { slip + QStringLiteral("/snyk/zip-slip-win.zip"), true } };
    for (const QJsonValue item : QJsonDocument::fromJson(manifestFile.readAll()).array())
        samples.push_back({ slip + QStringLiteral("/traversal-layouts/") + item[QStringLiteral("file")].toString(),
            item[QStringLiteral("must_refuse")].toBool() });
    // Two fixed samples plus fourteen from the manifest. If the manifest failed to read or parse,
    // only two would remain, and the count catches that.
    ASSERT_EQ(samples.size(), 16u);

    // Absolute names that lie outside the test folder. A sample must not create them, so their
    // state is compared before and after the loop.
    const bool mooBefore = QFileInfo::exists(QStringLiteral("/tmp/moo"));
    const bool evilBefore = QFileInfo::exists(QStringLiteral("/tmp/evil.txt"));
    for (const Sample& sample : samples) {
        const QString name = QFileInfo(sample.path).completeBaseName();
        // Deep enough that 40 steps up from the target would still name a
        // folder the test can see, were any taken.
        const QString outside = Path(name + QStringLiteral("/a/b/c/d"));
        const QString target = outside + QStringLiteral("/target");
        QDir().mkpath(outside);
        const QString error = ExtractionError(sample.path, target);
        if (sample.mustRefuse) {
            EXPECT_FALSE(error.isEmpty()) << name.toStdString();
            // Nothing named 'target' may exist anywhere under the sample's folder. The folder must
            // also hold only the a/b/c/d chain made above, so no entry reached any parent of the
            // target.
            EXPECT_TRUE(Tree(Path(name)).filter(QStringLiteral("target")).isEmpty()) << name.toStdString();
            EXPECT_EQ(Tree(Path(name)),
                QStringList({ QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c"), QStringLiteral("a/b/c/d") }))
                << name.toStdString();
        } else {
            // The samples allowed to unpack share one layout. Its names use '..' only inside
            // longer names, as in the 'dir/..hidden' and 'dir/a..b.txt' rows of the segment table.
            EXPECT_TRUE(error.isEmpty()) << name.toStdString() << ": " << error.toStdString();
            EXPECT_EQ(Tree(target),
                QStringList({ QStringLiteral("dir"), QStringLiteral("dir/..hidden"), QStringLiteral("dir/a..b.txt"),
                    QStringLiteral("dir/sub"), QStringLiteral("dir/sub/file.txt"), QStringLiteral("top.txt") }));
        }
    }
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/tmp/moo")), mooBefore);
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/tmp/evil.txt")), evilBefore);
}

namespace {

// Reads width bytes starting at offset at as a little-endian number, last byte first, which is how
// ZIP headers store numbers. For example, 0x34 0x12 with width 2 gives 0x1234. at + width must lie
// inside bytes.
quint32 ReadLe(const QByteArray& bytes, qsizetype at, int width)
{
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// Stores the low width bytes of value, lowest first. Higher bytes are dropped, so width 2 with
// 0x12345 writes 0x45 0x23.
void WriteLe(QByteArray& bytes, qsizetype at, int width, quint32 value)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

QList<qsizetype> Find(const QByteArray& bytes, const char* signature)
{
    QList<qsizetype> found;
    // Each search starts one past the last hit, so every start offset is listed, overlapping ones
    // included.
    for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1))
        found.append(at);
    return found;
}

// Every entry of the archive says it unpacks to this many bytes, in its local
// header and in the central directory alike.
QByteArray WithDeclaredSize(QByteArray bytes, quint32 size)
{
    // Offset 22 of a local header and offset 24 of a central record each hold the entry's
    // uncompressed size.
    for (const qsizetype at : Find(bytes, "PK\x03\x04"))
        WriteLe(bytes, at + 22, 4, size);
    for (const qsizetype at : Find(bytes, "PK\x01\x02"))
        WriteLe(bytes, at + 24, 4, size);
    return bytes;
}

// An archive of one entry whose central directory then lists it `count`
// times, under names of the same length ("000", "001", ...), all sharing its
// one local record and its data.
QByteArray SharingOneRecord(const QByteArray& single, int count)
{
    // value(0, -1) gives -1 when a signature is absent, and the check below then fails instead of
    // slicing from offset 0.
    const qsizetype directory = Find(single, "PK\x01\x02").value(0, -1);
    const qsizetype end = Find(single, "PK\x05\x06").value(0, -1);
    EXPECT_TRUE(directory > 0 && end > directory);
    // The single central record runs up to the end record, so the copy takes its name, extra field
    // and comment along.
    const QByteArray record = single.mid(directory, end - directory);
    // The name length sits at offset 28 of a central record.
    const int nameLength = int(ReadLe(record, 28, 2));
    QByteArray out = single.left(directory);
    for (int i = 0; i < count; ++i) {
        QByteArray copy = record;
        const QByteArray number = QByteArray::number(i).rightJustified(3, '0');
        // 46 is the fixed size of a central record before its name. For 'bomb/000.bin', 12
        // characters long, 46 + 12 - 7 is the offset of '000', and i = 5 turns the name into
        // 'bomb/005.bin'. The name must end in three digits and a four-character extension.
        copy.replace(46 + nameLength - 7, 3, number);
        out += copy;
    }
    // The end record is patched at offsets 8 and 10 for the entry counts and at 12 for the
    // directory size. The directory offset stays as it was, because nothing before the directory
    // changes.
    QByteArray tail = single.mid(end);
    WriteLe(tail, 8, 2, quint32(count));
    WriteLe(tail, 10, 2, quint32(count));
    WriteLe(tail, 12, 4, quint32(record.size() * count));
    return out + tail;
}

}

TEST_F(ZipExtraction, AFolderEntryWhosePlaceIsALinkToAFolderNeedsNothing)
{
    namespace fs = std::filesystem;
    // Building from UTF-16 lets fs::path hold these non-ASCII names without going through the
    // narrow encoding.
    const auto path = [](const QString& text) { return fs::path(text.toStdU16String()); };
    const QString outside = Path(QStringLiteral("用户的 mods"));
    WriteAll(outside + QStringLiteral("/installed mod/codepatches.json"), "{}");
    const QString target = Path(QStringLiteral("pml 加载器"));
    QDir().mkpath(target);
    // mods is a link to a real folder outside the target that already holds an installed mod.
    fs::create_directory_symlink(path(outside), path(target + QStringLiteral("/mods")));

    ExtractZipToDirectory(Archive(ZipBuilder()
                                      .File(QStringLiteral("palewireModLoader.exe"), "loader")
                                      .Folder(QStringLiteral("mods/"))
                                      .Folder(QStringLiteral("mods_disabled/"))),
        target);
    // The folder entry 'mods/' is satisfied by the link, which stays a link. 'mods_disabled/' has
    // no link behind it and is made as a real folder.
    EXPECT_EQ(ReadAll(target + QStringLiteral("/palewireModLoader.exe")), "loader");
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/mods")).isSymLink());
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/mods_disabled")).isDir());
    EXPECT_EQ(Tree(outside), QStringList({ QStringLiteral("installed mod"), QStringLiteral("installed mod/codepatches.json") }));

    // Files still never go through the link, nor does a folder that would have
    // to be made behind it; and a link to anything but a folder is no folder.
    WriteAll(Path(QStringLiteral("a file.txt")), "file");
    fs::create_symlink(path(Path(QStringLiteral("a file.txt"))), path(target + QStringLiteral("/file link")));
    fs::create_symlink(path(Path(QStringLiteral("never made"))), path(target + QStringLiteral("/dangling link")));
    // Each of these must be refused. The first two are a file and a new folder behind the folder
    // link. The last two are folder entries whose place is a link to a file or a link to nothing.
    const char* refused[] = { "mods/new mod/codepatches.json", "mods/new mod/", "file link/", "dangling link/" };
    for (const char* name : refused) {
        // Names ending in '/' become folder entries and the rest become files.
        const ZipBuilder builder = QByteArrayView(name).endsWith('/') ? ZipBuilder().Folder(QString::fromUtf8(name))
                                                                      : ZipBuilder().File(QString::fromUtf8(name), "evil");
        EXPECT_TRUE(ExtractionError(Archive(builder), target).contains(QStringLiteral("是符号链接，已拒绝解压"))) << name;
    }
    EXPECT_EQ(Tree(outside), QStringList({ QStringLiteral("installed mod"), QStringLiteral("installed mod/codepatches.json") }));
    // The refused folder entry did not create the missing place the dangling link points to.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("never made"))));
    EXPECT_EQ(ReadAll(Path(QStringLiteral("a file.txt"))), "file");
}

TEST_F(ZipExtraction, NoEntryCanRemoveAnotherOrWhatTheTargetHeld)
{
    const QString target = Path(QStringLiteral("target"));
    // Names that a careless side file could take, already in the target.
    for (const QString& name : { QStringLiteral("a/.zem-partial-0"), QStringLiteral("a/.zem-partial-2"), QStringLiteral(".zem-partial-3") })
        WriteAll(target + u'/' + name, "kept " + name.toUtf8());

    // The archive's own '.zem-partial-1' is an ordinary entry and must be written with its content
    // like any other.
    ExtractZipToDirectory(Archive(ZipBuilder()
                                      .File(QStringLiteral("a/.zem-partial-1"), "X")
                                      .File(QStringLiteral("a/b"), "Y")
                                      .File(QStringLiteral("a/c"), "Z")
                                      .File(QStringLiteral("d"), "W")),
        target);

    // None of the names already present was removed, and each new entry sits beside them.
    EXPECT_EQ(Tree(target),
        QStringList(
            { QStringLiteral(".zem-partial-3"), QStringLiteral("a"), QStringLiteral("a/.zem-partial-0"), QStringLiteral("a/.zem-partial-1"),
                QStringLiteral("a/.zem-partial-2"), QStringLiteral("a/b"), QStringLiteral("a/c"), QStringLiteral("d") }));
    EXPECT_EQ(ReadAll(target + QStringLiteral("/a/.zem-partial-1")), "X");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/a/b")), "Y");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/a/.zem-partial-0")), "kept a/.zem-partial-0");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/a/.zem-partial-2")), "kept a/.zem-partial-2");
    EXPECT_EQ(ReadAll(target + QStringLiteral("/.zem-partial-3")), "kept .zem-partial-3");
}

TEST_F(ZipExtraction, EntriesSharingTheirDataAreRefused)
{
    // One 8 MiB entry of zeros. SharingOneRecord then lists it 100 times over the same local
    // record and data.
    QFile single(Archive(ZipBuilder().File(QStringLiteral("bomb/000.bin"), QByteArray(8 * 1024 * 1024, '\0'))));
    ASSERT_TRUE(single.open(QIODevice::ReadOnly));
    const QString archive = Path(QStringLiteral("bomb.zip"));
    WriteAll(archive, SharingOneRecord(single.readAll(), 100));
    const QString target = Path(QStringLiteral("target"));

    const QString error = ExtractionError(archive, target);

    // 'bomb/001.bin' is the first listing whose data was already claimed by another entry.
    EXPECT_TRUE(error.contains(QStringLiteral("压缩包中的条目“bomb/001.bin”与其他条目的数据重叠"))) << error.toStdString();
    // At most the first entry, which was whole, is left.
    EXPECT_LE(Tree(target + QStringLiteral("/bomb")).size(), 1);
    // No side file is left behind once the overlap stops extraction.
    EXPECT_TRUE(Tree(target + QStringLiteral("/bomb")).filter(QStringLiteral(".zem-partial")).isEmpty());
}

TEST_F(ZipExtraction, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsWritten)
{
    // Each entry claims almost 4 GiB; together more than the disk has left.
    // Deflated, as stored data must be as long as its entry.
    const quint64 available = std::filesystem::space(std::filesystem::path(m_root.path().toStdU16String())).available;
    const int entries = int(available / 0xFFFFFFF0u) + 2;
    ZipBuilder builder;
    for (int i = 0; i < entries; ++i)
        builder.File(QStringLiteral("huge %1.bin").arg(i), QByteArray(4096, 's'));
    QFile written(Archive(builder));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString archive = Path(QStringLiteral("claims too much.zip"));
    WriteAll(archive, WithDeclaredSize(written.readAll(), 0xFFFFFFF0u));
    const QString target = Path(QStringLiteral("target"));

    const QString error = ExtractionError(archive, target);

    // The message starts with the archive's file name and mentions the free space. The target not
    // existing shows the check ran before any folder was made.
    EXPECT_TRUE(error.startsWith(QStringLiteral("压缩包“claims too much.zip”解压后共 ")) && error.contains(QStringLiteral("可用空间")))
        << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(ZipExtraction, AnEntryThatInflatesPastItsDeclaredSizeFails)
{
    QFile written(
        Archive(ZipBuilder().File(QStringLiteral("first.txt"), "first").File(QStringLiteral("grows.bin"), QByteArray(300000, 'g'))));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QByteArray bytes = written.readAll();
    // Only the second entry claims to be smaller than it is.
    WriteLe(bytes, Find(bytes, "PK\x03\x04")[1] + 22, 4, 1000);
    // The central record is patched too, so both places agree and the claim of 1000 bytes, against
    // 300000 real ones, is believed.
    WriteLe(bytes, Find(bytes, "PK\x01\x02")[1] + 24, 4, 1000);
    const QString archive = Path(QStringLiteral("grows.zip"));
    WriteAll(archive, bytes);
    const QString target = Path(QStringLiteral("target"));

    EXPECT_EQ(ExtractionError(archive, target), QStringLiteral("压缩包中的条目“grows.bin”解压后超过了它声明的 1000 字节，已停止解压。"));
    // first.txt, written before the failing entry, stays. Nothing of grows.bin is left.
    EXPECT_EQ(Tree(target), QStringList({ QStringLiteral("first.txt") }));
}

TEST_F(ZipExtraction, NamesAreReadAsTheirWritersMeantThem)
{
    // Names without flag 0x0800 are read as code page 437, control bytes included, and names with
    // it are read as UTF-8. A Unicode path extra field replaces the name only when it was made for
    // that name. The 'stale.txt' case, whose field was made for another name, keeps its own name.
    std::vector<RawEntry> entries {
        { .Name = "caf\x82 menu.txt", .Data = "code page 437" },
        { .Name = "标记.txt", .Data = "UTF-8 with the flag", .Flags = 0x0800 },
        { .Name = "old name.txt", .Data = "renamed by its Unicode path", .Extra = UnicodePath("old name.txt", "新 名字.txt") },
        { .Name = "stale.txt", .Data = "the path was for another name", .Extra = UnicodePath("stale.txt", "其他.txt", 1) },
        { .Name = "\x01smile.txt", .Data = "a control byte is code page 437" },
    };
    const QString archive = Path(QStringLiteral("names.zip"));
    WriteAll(archive, RawArchive(entries));
    const QString target = Path(QStringLiteral("target"));

    ExtractZipToDirectory(archive, target);

    // names follows the order of entries, so each file can be read back against its data. sorted
    // exists only for comparing with Tree.
    const QStringList names { QStringLiteral("café menu.txt"), QStringLiteral("标记.txt"), QStringLiteral("新 名字.txt"),
        QStringLiteral("stale.txt"), QStringLiteral("☺smile.txt") };
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(Tree(target), sorted);
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(ReadAll(target + u'/' + names[qsizetype(i)]), entries[i].Data) << names[qsizetype(i)].toStdString();
}

TEST_F(ZipExtraction, Zip64ArchivesAndEntriesWithADataDescriptorUnpack)
{
    // Seeded, so the same bytes come out on every run.
    QByteArray large(300000, '\0');
    QRandomGenerator(11).generate(reinterpret_cast<quint32*>(large.data()), reinterpret_cast<quint32*>(large.data()) + large.size() / 4);
    const std::vector<RawEntry> entries {
        { .Name = "stored.txt", .Data = "stored" },
        { .Name = "深 层/deflated.bin", .Data = large, .Deflate = true, .Flags = 0x0800 },
        { .Name = "described.txt", .Data = QByteArray(5000, 'd'), .Deflate = true, .Descriptor = true },
    };
    // The same three entries are written in the plain layout and again as ZIP64, and both must
    // unpack alike. The Descriptor entry gives its sizes in a data descriptor after its data
    // instead of in its local header.
    for (const bool zip64 : { false, true }) {
        const QString archive = Path(QStringLiteral("layout %1.zip").arg(zip64));
        WriteAll(archive, RawArchive(entries, { .Zip64 = zip64 }));
        const QString target = Path(QStringLiteral("target %1").arg(zip64));

        ExtractZipToDirectory(archive, target);

        EXPECT_EQ(Tree(target),
            QStringList({ QStringLiteral("described.txt"), QStringLiteral("stored.txt"), QStringLiteral("深 层"),
                QStringLiteral("深 层/deflated.bin") }));
        EXPECT_EQ(ReadAll(target + QStringLiteral("/stored.txt")), "stored");
        EXPECT_TRUE(ReadAll(target + QStringLiteral("/深 层/deflated.bin")) == large);
        EXPECT_EQ(ReadAll(target + QStringLiteral("/described.txt")), QByteArray(5000, 'd'));
    }
}

TEST_F(ZipExtraction, AnEntryThatIsNotWholeReplacesNothing)
{
    const QByteArray text = "the entry's own text, long enough to be deflated into fewer bytes than it has";
    const QByteArray deflated = RawDeflate(text);
    struct Case {
        const char* name;
        RawEntry entry;
        RawLayout layout;
        QString error;
    };
    const QString unpack = QStringLiteral("无法解压条目“a.txt”：");
    // Each case is a one-entry archive that fails in exactly one way, checked against its exact
    // message. Faults in the content, such as encryption, an unknown method, fewer bytes than the
    // declared Size, a wrong CRC or bad deflate data, name the entry. Faults in the structure name
    // the archive. These are a split archive, the UTF-8 flag on bytes that are not UTF-8, a NUL
    // inside a name, and a comment holding a second end record.
    const Case cases[] = {
        { "encrypted", { .Name = "a.txt", .Data = text, .Flags = 0x0001 }, {}, unpack + u"内容已加密，无法解压。" },
        { "AES",
            { .Name = "a.txt",
                .Data = text,
                .Flags = 0x0001,
                .Method = 99,
                .Extra = QByteArray("\x01\x99\x07\x00\x02\x00"
                                    "AE\x03\x08\x00",
                    11) },
            {}, unpack + u"内容已加密，无法解压。" },
        { "bzip2", { .Name = "a.txt", .Data = text, .Method = 12 }, {}, unpack + u"使用了不支持的压缩方式。" },
        { "short of its size", { .Name = "a.txt", .Data = text, .Size = quint64(text.size() + 10) }, {},
            unpack + u"压缩包不完整或已损坏。" },
        { "deflated, short of its size", { .Name = "a.txt", .Data = text, .Deflate = true, .Size = quint64(text.size() + 1) }, {},
            unpack + u"压缩包不完整或已损坏。" },
        { "deflated stream cut", { .Name = "a.txt", .Data = deflated.left(deflated.size() / 2), .Method = 8, .Crc = Crc32(text) }, {},
            unpack + u"校验和不符，内容已损坏。" },
        { "checksum", { .Name = "a.txt", .Data = text, .Crc = Crc32(text) ^ 1 }, {}, unpack + u"校验和不符，内容已损坏。" },
        { "damaged deflate data", { .Name = "a.txt", .Data = "\xFF\xFF\xFF\xFF", .Method = 8 }, {}, unpack + u"压缩数据已损坏。" },
        { "empty, short of its size", { .Name = "a.txt", .Data = "", .Size = 3 }, {}, unpack + u"压缩包不完整或已损坏。" },
        { "split archive", { .Name = "a.txt", .Data = text }, { .Disk = 1 },
            QStringLiteral("无法打开压缩包“split archive.zip”：不支持分卷压缩包。") },
        { "UTF-8 flag on other bytes", { .Name = "caf\x82.txt", .Data = text, .Flags = 0x0800 }, {},
            QStringLiteral("无法打开压缩包“UTF-8 flag on other bytes.zip”：压缩包不完整或已损坏。") },
        { "a NUL byte in the name", { .Name = QByteArray("a.txt\0.dll", 9), .Data = text }, {},
            QStringLiteral("无法打开压缩包“a NUL byte in the name.zip”：压缩包不完整或已损坏。") },
        // A comment that holds a second, empty directory: which one is meant
        // cannot be told.
        { "two directories", { .Name = "a.txt", .Data = text }, { .Comment = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') },
            QStringLiteral("无法打开压缩包“two directories.zip”：压缩包不完整或已损坏。") },
    };
    // Every case first puts 'good' into a.txt. The checks after extraction need that file to be
    // alone and unchanged, whatever the failure was.
    for (const Case& c : cases) {
        const QString archive = Path(QString::fromUtf8(c.name) + u".zip");
        WriteAll(archive, RawArchive({ c.entry }, c.layout));
        const QString target = Path(QString::fromUtf8(c.name));
        WriteAll(target + QStringLiteral("/a.txt"), "good");

        EXPECT_EQ(ExtractionError(archive, target), c.error) << c.name;
        EXPECT_EQ(Tree(target), QStringList({ QStringLiteral("a.txt") })) << c.name;
        EXPECT_EQ(ReadAll(target + QStringLiteral("/a.txt")), "good") << c.name;
    }
}
