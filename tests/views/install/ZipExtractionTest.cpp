#include "views/install/ZipExtraction.h"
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

#include <filesystem>
#include <optional>

using namespace ZEMClient::Views;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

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
    for (const Case& c : cases)
        EXPECT_EQ(EntryPathSegments(QString::fromUtf8(c.name)), c.segments) << c.name;
}

// 253 bytes in UTF-8, near the 255 that a file name may have.
const QString LongName = QString(83, QChar(u'长')) + QStringLiteral(".txt");

class ZipExtraction : public ::testing::Test {
protected:
    QString Path(const QString& relative) const { return m_root.filePath(relative); }
    QString Archive(const ZipBuilder& builder)
    {
        const QString path = Path(QStringLiteral("archive %1.zip").arg(++m_archives));
        EXPECT_TRUE(builder.WriteTo(path));
        return path;
    }

    QTemporaryDir m_root;
    int m_archives = 0;
};

TEST_F(ZipExtraction, UnpacksFoldersAndFilesOverwritingWhatIsThere)
{
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    QRandomGenerator(7).generate(reinterpret_cast<quint32*>(large.data()), reinterpret_cast<quint32*>(large.data()) + large.size() / 4);
    const QString archive = Archive(ZipBuilder()
                                        .Folder(QStringLiteral("空 文件夹/"))
                                        .File(QStringLiteral("说明.txt"), "new")
                                        .File(QStringLiteral("data/深 层/大文件.bin"), large)
                                        .File(QStringLiteral("win\\style.txt"), "backslash")
                                        .File(LongName, "long"));
    const QString target = Path(QStringLiteral("目标 folder"));
    WriteAll(target + QStringLiteral("/说明.txt"), "old text that is longer");
    WriteAll(target + QStringLiteral("/keep.txt"), "kept");

    ExtractZipToDirectory(archive, target);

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
    EXPECT_TRUE(ExtractionError(Path(QStringLiteral("missing.zip")), Path(QStringLiteral("t"))).contains(QStringLiteral("文件不存在")));
}

TEST_F(ZipExtraction, ArchiveLinksAreRefusedBeforeAnythingIsWritten)
{
    const QString archive = Archive(ZipBuilder()
                                        .File(QStringLiteral("first.txt"), "x")
                                        .Link(QStringLiteral("inside"), QStringLiteral("first.txt"))
                                        .File(QStringLiteral("last.txt"), "y"));
    const QString target = Path(QStringLiteral("target"));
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
    fs::create_directory_symlink(path(outside), path(target + QStringLiteral("/linked folder")));
    fs::create_symlink(path(outside + QStringLiteral("/victim.txt")), path(target + QStringLiteral("/victim.txt")));

    // A file in place of a link replaces the link.
    ExtractZipToDirectory(Archive(ZipBuilder().File(QStringLiteral("victim.txt"), "replaced")), target);
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/victim.txt")).isSymLink());
    EXPECT_EQ(ReadAll(target + QStringLiteral("/victim.txt")), "replaced");
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/victim.txt")), "untouched");

    // A folder that is a link is refused, before the entries ahead of it are written.
    const QString archive
        = Archive(ZipBuilder().File(QStringLiteral("early.txt"), "e").File(QStringLiteral("linked folder/victim.txt"), "evil"));
    EXPECT_TRUE(ExtractionError(archive, target).contains(QStringLiteral("是符号链接，已拒绝解压")));
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/victim.txt")), "untouched");
    EXPECT_EQ(Tree(outside), QStringList({ QStringLiteral("victim.txt") }));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/early.txt")));
}

TEST_F(ZipExtraction, EveryTraversalArchiveIsRefusedAndWritesNothing)
{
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
    ASSERT_EQ(samples.size(), 16u);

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
            EXPECT_TRUE(Tree(Path(name)).filter(QStringLiteral("target")).isEmpty()) << name.toStdString();
            EXPECT_EQ(Tree(Path(name)),
                QStringList({ QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c"), QStringLiteral("a/b/c/d") }))
                << name.toStdString();
        } else {
            EXPECT_TRUE(error.isEmpty()) << name.toStdString() << ": " << error.toStdString();
            EXPECT_EQ(Tree(target),
                QStringList({ QStringLiteral("dir"), QStringLiteral("dir/..hidden"), QStringLiteral("dir/a..b.txt"),
                    QStringLiteral("dir/sub"), QStringLiteral("dir/sub/file.txt"), QStringLiteral("top.txt") }));
        }
    }
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/tmp/moo")), mooBefore);
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/tmp/evil.txt")), evilBefore);
}
