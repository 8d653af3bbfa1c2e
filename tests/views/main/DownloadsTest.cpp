/*
 * Tests what opening a file row does with the download. Archives under the mod folder become one
 * folder under pml/mods, archives under the loader folder unpack into pml, and everything else is
 * saved to Downloads and shown in a file manager. The Downloads fixture adds helpers that list a
 * single row with any service path and script its download, and that check everything a plain
 * completion shows and leaves. Each test serves files, opens the window, enters folders and opens
 * rows, then checks dialogs, trees under the program folder, requests and the log. While the game
 * runs, mod rows are refused with an error and nothing is downloaded. A failed unpack falls back
 * to a plain download that keeps the archive and leaves earlier content as it was.
 */
#include "DownloadFixture.h"
#include "views/mods/ManageModsWindow.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The name of the row that leads to the parent folder; Enter(Back) goes up one level.
const QString Back = QStringLiteral("返回上一级");
const QString Ok = QStringLiteral("ZEM 服务正常运行");
const QString Mods = QStringLiteral("模组");
const QString Loader = QStringLiteral("模组加载器");

// An archive without entries: only the end-of-directory record. libzip
// writes no file at all for an empty archive.
const QByteArray EmptyArchive = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

// The marker becomes the content of the nested text file, so installs made from different calls
// can be told apart.
ZipBuilder SmallMod(const QByteArray& marker)
{
    return ZipBuilder().File(QStringLiteral("codepatches.json"), "{}").File(QStringLiteral("资源/说明 文件.txt"), marker);
}

}

class Downloads : public DownloadFixture {
protected:
    // A mod archive installs only when pml/mods exists; without it, the same archive is a plain
    // download.
    void MakeModsFolder() const { QDir().mkpath(Program(QStringLiteral("pml/mods"))); }

    // The bytes of a small mod archive, as the service would send them.
    QByteArray SmallModArchive() const
    {
        const QString path = installation.Path(QStringLiteral("scratch.zip"));
        // Returns an empty array if the archive cannot be written.
        return SmallMod("m").WriteTo(path) ? Read(path) : QByteArray();
    }

    // Lists one file row with the path the service gives it, in the listed
    // folder, and scripts the download of that row to answer with the bytes.
    void ListAndServe(const QString& folder, const QString& name, const QString& path, const QByteArray& bytes)
    {
        // A listing reply whose row path need not lie under the listed folder; this lets tests
        // offer paths that a real listing of served files would not produce.
        Script(200,
            QJsonDocument(QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("relativePath"), folder },
                              { QStringLiteral("items"),
                                  QJsonArray { QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("relativePath"), path },
                                      { QStringLiteral("isDirectory"), false }, { QStringLiteral("size"), bytes.size() } } } } })
                .toJson(QJsonDocument::Compact)
                .toStdString());
        // The refresh consumes the listing reply scripted above; the download reply is scripted
        // only afterwards, so it waits for the row being opened.
        Click("RefreshListButton");
        ASSERT_TRUE(WaitIdle());
        ZemTest::ScriptedReply reply;
        reply.ContentType = "application/octet-stream";
        reply.Body = bytes.toStdString();
        // filename* with UTF-8 percent-encoding lets non-ASCII names through, so the file is saved
        // under exactly name.
        reply.Headers = { { "Content-Disposition", "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name).toStdString() } };
        service->Script(std::move(reply));
    }

    // What a plain completion shows and leaves, for the file saved under that name.
    void ExpectPlainCompletion(const std::optional<Shown>& shown, const QString& name, qsizetype fileManagerCalls = 1)
    {
        const QString saved = InDownloads(name);
        ASSERT_TRUE(shown) << name.toStdString();
        EXPECT_EQ(shown->Title, QStringLiteral("下载完成"));
        EXPECT_EQ(shown->Text, u"文件已保存到：\n" + saved);
        EXPECT_EQ(shown->Size, QSize(460, 300));
        EXPECT_EQ(Text("MainContentText"), u"文件下载完成。\n\n保存位置：\n" + saved);
        EXPECT_TRUE(QFileInfo(saved).isFile()) << saved.toStdString();
        const QStringList folders = WaitFileManagerFolders(fileManagerCalls);
        ASSERT_EQ(folders.size(), fileManagerCalls);
        EXPECT_EQ(folders.last(), Program(QStringLiteral("Downloads")));
    }
};

TEST_F(Downloads, ModFilesAreRefusedWhileTheGameRunsButLoaderArchivesInstall)
{
    ServeZip(Mods + QStringLiteral("/更快的 传送带.zip"), SmallMod("m"));
    ServeFile(Mods + QStringLiteral("/说明.txt"), "text");
    ServeFile(Mods + QStringLiteral("/合集/内层.txt"), "inner");
    ServeZip(Loader + QStringLiteral("/pml 1.2.zip"),
        ZipBuilder().File(QStringLiteral("palewireModLoader.exe"), "new loader").Folder(QStringLiteral("mods/")));
    TestInstallation::Write(Program(QStringLiteral("pml/palewireModLoader.exe")), "old loader, longer than the new one");
    TestInstallation::Write(Program(QStringLiteral("pml/settings.ini")), "kept");
    // The game is running before the window opens, so every mod row opened below meets the
    // refusal.
    StartGame();
    OpenAndSettle();

    Enter(Mods);
    // A text file is refused as well as an archive, so the refusal depends on the folder and not
    // on the file type.
    for (const QString& row : { QStringLiteral("更快的 传送带.zip"), QStringLiteral("说明.txt") }) {
        const std::optional<Shown> shown = OpenRow(row);
        ASSERT_TRUE(shown) << row.toStdString();
        EXPECT_EQ(shown->Title, QStringLiteral("错误"));
        EXPECT_EQ(shown->Text, QStringLiteral("palewire 正在运行，此时有保护，不能在此刻安装模组。"));
        EXPECT_EQ(shown->Size, QSize(400, 150));
    }
    // The refusal comes before any request is sent, so nothing is downloaded, logged as started,
    // or saved.
    EXPECT_FALSE(RequestPaths().contains(QStringLiteral("/zem/download")));
    EXPECT_TRUE(Log().filter(QStringLiteral("开始下载")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("Downloads"))));

    // Folder rows under the mod folder are still listed.
    Enter(QStringLiteral("合集"));
    EXPECT_EQ(RowNames(), QStringList({ Back, QStringLiteral("内层.txt") }));

    // Two steps back lead from 合集 through 模组 to the root, where the loader folder is listed.
    Enter(Back);
    Enter(Back);
    Enter(Loader);
    const std::optional<Shown> shown = OpenRow(QStringLiteral("pml 1.2.zip"));
    const QString pml = Program(QStringLiteral("pml"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title, QStringLiteral("安装完成"));
    EXPECT_EQ(shown->Text, u"模组加载器已成功安装到：\n" + pml);
    EXPECT_EQ(shown->Size, QSize(460, 300));
    EXPECT_EQ(Text("MainContentText"), u"模组加载器已成功解压到：\n" + pml);
    // The new loader replaces the old one, settings.ini stays, and the archive's mods folder is
    // added: unpacking merges into pml.
    EXPECT_EQ(Tree(pml), QStringList({ QStringLiteral("mods"), QStringLiteral("palewireModLoader.exe"), QStringLiteral("settings.ini") }));
    // The old file was longer, so matching exactly shows it was replaced whole, with no old tail
    // left behind.
    EXPECT_EQ(Read(pml + QStringLiteral("/palewireModLoader.exe")), "new loader");
    EXPECT_EQ(Read(pml + QStringLiteral("/settings.ini")), "kept");
    EXPECT_FALSE(QFileInfo::exists(InDownloads(QStringLiteral("pml 1.2.zip"))));
    // After a loader install the file manager shows the program directory, the folder above pml.
    EXPECT_EQ(WaitFileManagerFolders(1), QStringList({ installation.ProgramDirectory() }));
    // An install still logs both the download start and its completion path, although the archive
    // is then gone from Downloads.
    EXPECT_EQ(Log().filter(QStringLiteral("下载")),
        QStringList({ u"开始下载：" + Loader + u"/pml 1.2.zip", u"下载完成：" + InDownloads(QStringLiteral("pml 1.2.zip")) }));
}

TEST_F(Downloads, AModPathMustStandAtTheVeryStart)
{
    // In each path, 模组 is not at the very start: a slash, a space or a letter comes before it.
    const QString paths[] = { u"/" + Mods + u"/前导斜杠.zip", u" " + Mods + u"/前导空格.zip", u"x" + Mods + u"/前缀.zip" };
    MakeModsFolder();
    // The game runs, yet these rows download, because none of them counts as a mod path.
    StartGame();
    ServeFolder(QStringLiteral("其他"));
    OpenAndSettle();
    const QByteArray archive = SmallModArchive();
    qsizetype calls = 0;
    for (const QString& path : paths) {
        const QString name = path.section(u'/', -1);
        ListAndServe(QStringLiteral("其他"), name, path, archive);

        // ++calls keeps the running total of file manager calls that ExpectPlainCompletion needs.
        ExpectPlainCompletion(OpenRow(name), name, ++calls);
        // The request carries the listed path unchanged.
        EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), path);
        EXPECT_TRUE(Log().contains(u"开始下载：" + path)) << path.toStdString();
    }
    // Nothing was installed into mods.
    EXPECT_EQ(Tree(Program(QStringLiteral("pml/mods"))), QStringList());
}

// The backslash is mended only to recognise the mod folder; the service gets
// the path exactly as it listed it.
TEST_F(Downloads, ABackslashPathIsAModPathAndIsRequestedAsTheServiceSentIt)
{
    const QString name = QStringLiteral("反斜杠 模组.zip");
    // The path uses a backslash in place of the slash after the mod folder name.
    const QString path = Mods + u'\\' + name;
    MakeModsFolder();
    OpenAndSettle();
    // An empty folder lists the row at the root, but its path still begins with the mod folder.
    ListAndServe(QString(), name, path, SmallModArchive());

    const std::optional<Shown> shown = OpenRow(name);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title, QStringLiteral("安装完成"));
    ASSERT_EQ(RequestPaths().last(), QStringLiteral("/zem/download"));
    EXPECT_EQ(RequestMember(Requests().size() - 1, "relativePath").toString(), path);
    EXPECT_TRUE(Log().contains(u"开始下载：" + path)) << Log().join(u'\n').toStdString();
    // The installed folder takes the archive's name without .zip, and the archive's flat entries
    // go inside it.
    EXPECT_EQ(Tree(Program(QStringLiteral("pml/mods"))),
        QStringList({ QStringLiteral("反斜杠 模组"), QStringLiteral("反斜杠 模组/codepatches.json"), QStringLiteral("反斜杠 模组/资源"),
            QStringLiteral("反斜杠 模组/资源/说明 文件.txt") }));
}

TEST_F(Downloads, AModArchiveBecomesOneFolderNamedAfterIt)
{
    struct Case {
        QString archive;
        ZipBuilder zip;
        QStringList mod;
    };
    // A single top folder that holds every entry is dropped, as in 任意 名字/codepatches.json landing
    // at the mod root, even when there are no folder entries. A loose file at the top, even a
    // hidden one like .gitkeep, or a second folder keeps the layout as it is. An empty archive
    // gives an empty folder.
    const Case cases[] = {
        { QStringLiteral("单个 顶层文件夹.zip"),
            ZipBuilder()
                .Folder(QStringLiteral("任意 名字/"))
                .File(QStringLiteral("任意 名字/codepatches.json"), "{}")
                .File(QStringLiteral("任意 名字/sub/a.txt"), "a"),
            { QStringLiteral("codepatches.json"), QStringLiteral("sub"), QStringLiteral("sub/a.txt") } },
        { QStringLiteral("无目录条目.zip"), ZipBuilder().File(QStringLiteral("implicit/deep/a.txt"), "a"),
            { QStringLiteral("deep"), QStringLiteral("deep/a.txt") } },
        { QStringLiteral("folder and file.zip"),
            ZipBuilder().File(QStringLiteral("top/a.txt"), "a").File(QStringLiteral("readme.txt"), "r"),
            { QStringLiteral("readme.txt"), QStringLiteral("top"), QStringLiteral("top/a.txt") } },
        { QStringLiteral("two folders.zip"), ZipBuilder().File(QStringLiteral("one/a.txt"), "a").File(QStringLiteral("two/b.txt"), "b"),
            { QStringLiteral("one"), QStringLiteral("one/a.txt"), QStringLiteral("two"), QStringLiteral("two/b.txt") } },
        { QStringLiteral("隐藏 文件.zip"),
            ZipBuilder().File(QStringLiteral("包装/codepatches.json"), "{}").File(QStringLiteral(".gitkeep"), QByteArray()),
            { QStringLiteral(".gitkeep"), QStringLiteral("包装"), QStringLiteral("包装/codepatches.json") } },
        { QStringLiteral("Upper Case.ZIP"), ZipBuilder().File(QStringLiteral("x.txt"), "x"), { QStringLiteral("x.txt") } },
        { QStringLiteral("空的.zip"), ZipBuilder(), {} },
        { QString(70, QChar(u'长')) + QStringLiteral(" 名字.zip"), ZipBuilder().File(QStringLiteral("long/x.txt"), "x"),
            { QStringLiteral("x.txt") } },
    };
    for (const Case& c : cases) {
        // An empty expected tree marks the empty archive, served as EmptyArchive because
        // ZipBuilder would write no file for it.
        if (c.mod.isEmpty())
            ServeFile(Mods + u'/' + c.archive, EmptyArchive);
        else
            ServeZip(Mods + u'/' + c.archive, c.zip);
    }
    MakeModsFolder();
    OpenAndSettle();
    Enter(Mods);

    QStringList installed;
    for (const Case& c : cases) {
        // chopped(4) drops the last four characters, so Upper Case.ZIP becomes Upper Case; the
        // expected folder name does not depend on the extension's case.
        const QString name = c.archive.chopped(4);
        const QString folder = Program(QStringLiteral("pml/mods/") + name);
        const std::optional<Shown> shown = OpenRow(c.archive);
        ASSERT_TRUE(shown) << name.toStdString();
        EXPECT_EQ(shown->Title, QStringLiteral("安装完成"));
        EXPECT_EQ(shown->Text, u"模组已成功安装到：\n" + folder);
        EXPECT_EQ(shown->Size, QSize(460, 300));
        EXPECT_EQ(Text("MainContentText"), u"模组已成功解压到：\n" + folder);
        EXPECT_TRUE(QFileInfo(folder).isDir()) << name.toStdString();
        EXPECT_EQ(Tree(folder), c.mod) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(InDownloads(c.archive))) << name.toStdString();
        installed.append(name);
        // Every install adds one file manager call that shows pml/mods.
        EXPECT_EQ(WaitFileManagerFolders(installed.size()).last(), Program(QStringLiteral("pml/mods")));
    }
    installed.sort();
    // The listing includes hidden entries, so a leftover hidden working folder in mods would break
    // the match.
    EXPECT_EQ(
        QDir(Program(QStringLiteral("pml/mods"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), installed);
    EXPECT_TRUE(Log().filter(QStringLiteral("解压模组失败")).isEmpty());
}

TEST_F(Downloads, InstallingAgainReplacesTheWholeModAndLeavesItsDisabledCopy)
{
    const QString archive = QStringLiteral("重复 安装.zip");
    // Both entries sit under m/, so the first install drops that folder and the mod holds the two
    // files directly.
    ServeZip(Mods + u'/' + archive, ZipBuilder().File(QStringLiteral("m/kept.txt"), "old").File(QStringLiteral("m/only old.txt"), "old"));
    MakeModsFolder();
    TestInstallation::Write(Program(QStringLiteral("pml/mods_disabled/重复 安装/codepatches.json")), "disabled");
    OpenAndSettle();
    Enter(Mods);
    ASSERT_TRUE(OpenRow(archive));
    const QString mod = Program(QStringLiteral("pml/mods/重复 安装"));
    ASSERT_EQ(Tree(mod), QStringList({ QStringLiteral("kept.txt"), QStringLiteral("only old.txt") }));

    // Serving again replaces the archive's content under the same name for the second install.
    ServeZip(Mods + u'/' + archive, ZipBuilder().File(QStringLiteral("kept.txt"), "new").File(QStringLiteral("only new.txt"), "new"));
    const std::optional<Shown> shown = OpenRow(archive);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title, QStringLiteral("安装完成"));
    // only old.txt is gone, so the mod folder is replaced as a whole, not merged as the loader
    // install is.
    EXPECT_EQ(Tree(mod), QStringList({ QStringLiteral("kept.txt"), QStringLiteral("only new.txt") }));
    EXPECT_EQ(Read(mod + QStringLiteral("/kept.txt")), "new");
    EXPECT_EQ(Tree(Program(QStringLiteral("pml/mods"))),
        QStringList({ QStringLiteral("重复 安装"), QStringLiteral("重复 安装/kept.txt"), QStringLiteral("重复 安装/only new.txt") }));
    // The copy in mods_disabled is left untouched by the reinstall.
    EXPECT_EQ(Read(Program(QStringLiteral("pml/mods_disabled/重复 安装/codepatches.json"))), "disabled");
}

TEST_F(Downloads, FilesThatAreNotInstalledArePlainDownloads)
{
    struct Case {
        const char* name;
        QString served;
        bool makeMods;
    };
    const Case cases[] = {
        { "a mod archive without a mods folder", Mods + QStringLiteral("/无处 安装.zip"), false },
        { "a text file from the mod folder", Mods + QStringLiteral("/说明 文件.txt"), true },
        { "an archive outside both folders", QStringLiteral("其他/工具 包.zip"), true },
        { "a text file from the loader folder", Loader + QStringLiteral("/更新 说明.txt"), true },
    };
    for (const Case& c : cases) {
        if (c.served.endsWith(QStringLiteral(".zip")))
            ServeZip(c.served, SmallMod("m"));
        else
            ServeFile(c.served, "plain text");
    }
    // pml exists without mods, which is what the first case needs.
    QDir().mkpath(Program(QStringLiteral("pml")));
    OpenAndSettle();
    qsizetype calls = 0;
    for (const Case& c : cases) {
        // mods is created only when a case reaches its turn, so only the first case runs without
        // it; later cases find it still there.
        if (c.makeMods)
            MakeModsFolder();
        const QString name = c.served.section(u'/', -1);
        // The first segment of the served path is the folder whose row leads to the file.
        Enter(c.served.section(u'/', 0, 0));
        ExpectPlainCompletion(OpenRow(name), name, ++calls);
        // pml holds only mods, or nothing in the first case, so no case unpacked anything into it.
        EXPECT_EQ(Tree(Program(QStringLiteral("pml"))), c.makeMods ? QStringList({ QStringLiteral("mods") }) : QStringList()) << c.name;
        Enter(Back);
    }
}

TEST_F(Downloads, ALoaderArchiveMakesThePmlFolderWhenItIsMissing)
{
    ServeZip(Loader + QStringLiteral("/加载器.zip"),
        ZipBuilder().File(QStringLiteral("palewireModLoader.exe"), "loader").File(QStringLiteral("lib/核心.dll"), "core"));
    OpenAndSettle();
    Enter(Loader);
    const std::optional<Shown> shown = OpenRow(QStringLiteral("加载器.zip"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title, QStringLiteral("安装完成"));
    EXPECT_EQ(shown->Text, u"模组加载器已成功安装到：\n" + Program(QStringLiteral("pml")));
    EXPECT_EQ(Tree(Program(QStringLiteral("pml"))),
        QStringList({ QStringLiteral("lib"), QStringLiteral("lib/核心.dll"), QStringLiteral("palewireModLoader.exe") }));
    // After the install, Downloads holds nothing: the archive is not kept.
    EXPECT_EQ(Tree(Program(QStringLiteral("Downloads"))), QStringList());
    EXPECT_EQ(WaitFileManagerFolders(1), QStringList({ installation.ProgramDirectory() }));
}

TEST_F(Downloads, ADamagedArchiveIsLoggedAndKeptAndLeavesNoHalfModBehind)
{
    // The second entry's data is spoilt; the archive's directory still
    // describes it whole, so the marker file comes out before the failure.
    const QString scratch = installation.Path(QStringLiteral("scratch.zip"));
    // A fixed seed keeps the damage identical between runs. Random bytes stay about 5000 bytes
    // long in the archive, so the flipped bytes lie inside the second entry's data.
    QByteArray noise(5000, '\0');
    QRandomGenerator(3).generate(reinterpret_cast<quint32*>(noise.data()), reinterpret_cast<quint32*>(noise.data() + noise.size()));
    ASSERT_TRUE(ZipBuilder().File(QStringLiteral("codepatches.json"), "{}").File(QStringLiteral("second.txt"), noise).WriteTo(scratch));
    QByteArray damaged = Read(scratch);
    // The search starts at index 1, past the first local header at offset 0, so it finds the
    // second entry's header.
    const qsizetype second = damaged.indexOf(QByteArray("PK\x03\x04", 4), 1);
    ASSERT_GT(second, 0);
    // Reads a little-endian 16-bit field.
    const auto field = [&](qsizetype at) { return qsizetype(quint8(damaged[at])) | qsizetype(quint8(damaged[at + 1])) << 8; };
    // A ZIP local header is 30 bytes, with the name length at offset 26 and the extra-field length
    // at 28; the data follows them. With the 10-byte name second.txt and no extra field, data
    // would be second + 40.
    const qsizetype data = second + 30 + field(second + 26) + field(second + 28);
    // XOR with 0x5A spoils 100 data bytes and leaves every header and the central directory as
    // they were.
    for (qsizetype i = data + 100; i < data + 200; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);
    ServeFile(Mods + QStringLiteral("/损坏.zip"), damaged);
    // The same damaged bytes under the loader folder test a loader unpack that fails partway.
    ServeFile(Loader + QStringLiteral("/损坏.zip"), damaged);
    ServeFile(Mods + QStringLiteral("/不是压缩包.zip"), "plain text under a .zip name");
    MakeModsFolder();
    TestInstallation::Write(Program(QStringLiteral("pml/mods/已有 模组/codepatches.json")), "installed before");
    // A file named like the damaged entry; it must still read good afterwards, showing that the
    // failed loader unpack wrote nothing into pml.
    TestInstallation::Write(Program(QStringLiteral("pml/second.txt")), "good");
    OpenAndSettle();

    struct Case {
        QString folder;
        QString name;
        QString logged;
    };
    // Only the logged prefix is compared, so whatever follows the last colon is not checked.
    const Case cases[] = {
        { Mods, QStringLiteral("不是压缩包.zip"), QStringLiteral("解压模组失败：无法打开压缩包“不是压缩包.zip”：不是 ZIP 压缩包。") },
        { Mods, QStringLiteral("损坏.zip"), QStringLiteral("解压模组失败：无法解压条目“second.txt”：") },
        { Loader, QStringLiteral("损坏.zip"), QStringLiteral("解压模组加载器失败：无法解压条目“second.txt”：") },
    };
    qsizetype calls = 0;
    for (const Case& c : cases) {
        Enter(c.folder);
        // Each failure still ends as a plain completion: the archive is kept in Downloads and
        // shown in the file manager.
        ExpectPlainCompletion(OpenRow(c.name), c.name, ++calls);
        EXPECT_EQ(Log().filter(QStringLiteral("解压模组")).last().left(c.logged.size()), c.logged);
        Enter(Back);
    }
    // mods holds what it held before, and the manager finds only that mod.
    EXPECT_EQ(Tree(Program(QStringLiteral("pml/mods"))),
        QStringList({ QStringLiteral("已有 模组"), QStringLiteral("已有 模组/codepatches.json") }));
    EXPECT_EQ(Read(Program(QStringLiteral("pml/mods/已有 模组/codepatches.json"))), "installed before");
    // pml holds what it held: the loader archive's good first entry did not come in either.
    EXPECT_EQ(Tree(Program(QStringLiteral("pml"))).filter(QRegularExpression(QStringLiteral("^(?!mods)"))),
        QStringList({ QStringLiteral("second.txt") }));
    // Hidden entries are listed too, so a leftover working folder beside Downloads and pml would
    // show.
    EXPECT_EQ(QDir(installation.ProgramDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
        QStringList({ QStringLiteral("Downloads"), QStringLiteral("pml") }));
    EXPECT_EQ(Read(Program(QStringLiteral("pml/second.txt"))), "good");
    // The mod manager, pointed at pml/mods, finds only the mod that was there before.
    const ZEMClient::Views::ManageModsWindow manager(Program(QStringLiteral("pml/mods")));
    ASSERT_EQ(manager.ModItems().size(), 1U);
    EXPECT_EQ(manager.ModItems().front().Name, QStringLiteral("已有 模组"));
}

// Only a folder of the mod's name makes way for the new one. A file (or a
// link that leads to none) there is the user's: the install fails after
// unpacking, leaves it as it was, and keeps the archive for another attempt.
TEST_F(Downloads, SomethingThatIsNoFolderWhereTheModGoesFailsTheInstallAndStays)
{
    struct Case {
        const char* name;
        QString archive;
        ZipBuilder zip;
        bool link;
    };
    const Case cases[] = {
        { "a file, flat archive", QStringLiteral("挡路的 文件.zip"), SmallMod("flat"), false },
        { "a file, wrapped archive", QStringLiteral("挡路的 文件 2.zip"),
            ZipBuilder().File(QStringLiteral("顶层/codepatches.json"), "{}").File(QStringLiteral("顶层/a.txt"), "a"), false },
        { "a link to a file", QStringLiteral("挡路的 链接.zip"), SmallMod("link"), true },
    };
    for (const Case& c : cases)
        ServeZip(Mods + u'/' + c.archive, c.zip);
    MakeModsFolder();
    const QString outside = installation.Path(QStringLiteral("outside file.txt"));
    TestInstallation::Write(outside, "outside");
    QStringList before;
    for (const Case& c : cases) {
        // The place where the mod folder would go, filled below by a file or a link.
        const QString place = Program(QStringLiteral("pml/mods/") + c.archive.chopped(4));
        // The link points to a file outside the installation, whose content is checked afterwards
        // to show nothing was written through it.
        if (c.link)
            ASSERT_TRUE(QFile::link(outside, place));
        else
            TestInstallation::Write(place, "the user's own file");
        // Only the names recorded here may remain in mods at the end.
        before.append(c.archive.chopped(4));
    }
    before.sort();
    OpenAndSettle();
    Enter(Mods);

    qsizetype calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Native separators, because the logged message writes the path that way.
        const QString place = QDir::toNativeSeparators(Program(QStringLiteral("pml/mods/") + c.archive.chopped(4)));
        ExpectPlainCompletion(OpenRow(c.archive), c.archive, ++calls);
        const QStringList failures = Log().filter(QStringLiteral("解压模组失败"));
        ASSERT_FALSE(failures.isEmpty()) << "installed over it";
        EXPECT_EQ(failures.last(), u"解压模组失败：无法放入文件夹“" + place + u"”：那里已有一个同名的文件。");
        if (c.link)
            EXPECT_EQ(QFileInfo(place).symLinkTarget(), outside);
        else
            EXPECT_EQ(Read(place), "the user's own file");
    }
    // The file behind the link is unchanged.
    EXPECT_EQ(Read(outside), "outside");
    // Hidden and System widen the listing, so any leftover entry would show.
    EXPECT_EQ(QDir(Program(QStringLiteral("pml/mods")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name),
        before);
}

TEST_F(Downloads, EveryTraversalArchiveFailsItsInstallationAndWritesNothingOutside)
{
    const QString slip = QStringLiteral(ZEM_TESTDATA_DIR "/zip-slip");
    QStringList samples = { slip + QStringLiteral("/snyk/zip-slip.zip"), slip + QStringLiteral("/snyk/zip-slip-win.zip") };
    for (const QString& name :
        QDir(slip + QStringLiteral("/traversal-layouts")).entryList({ QStringLiteral("*.zip") }, QDir::Files, QDir::Name))
        samples.append(slip + QStringLiteral("/traversal-layouts/") + name);
    // Two fixed samples plus fourteen from traversal-layouts; a different count means the sample
    // set is not the one expected.
    ASSERT_EQ(samples.size(), 16);
    const QString benign = QStringLiteral("extra_benign_nested.zip");
    for (const QString& sample : samples)
        for (const QString& folder : { Mods, Loader }) {
            QDir().mkpath(Served(folder));
            // Each sample is served under both the mod and the loader folder.
            ASSERT_TRUE(QFile::copy(sample, Served(folder + u'/' + QFileInfo(sample).fileName())));
        }
    MakeModsFolder();
    // Everything beside the program folder but the file manager's record.
    const QRegularExpression outside(QStringLiteral("^(?!program|file manager record)"));
    const QStringList outsideBefore = Tree(installation.Path(QString())).filter(outside);
    // Two fixed paths outside the installation are checked before and after, so a sample that
    // wrote there is caught whatever the earlier state was.
    const bool mooBefore = QFileInfo::exists(QStringLiteral("/tmp/moo"));
    const bool evilBefore = QFileInfo::exists(QStringLiteral("/tmp/evil.txt"));
    OpenAndSettle();

    for (const QString& folder : { Mods, Loader }) {
        Enter(folder);
        for (const QString& sample : samples) {
            const QString name = QFileInfo(sample).fileName();
            const std::optional<Shown> shown = OpenRow(name);
            ASSERT_TRUE(shown) << name.toStdString();
            // The one sample whose entries stay inside installs normally in both folders.
            if (name == benign) {
                EXPECT_EQ(shown->Title, QStringLiteral("安装完成")) << name.toStdString();
                continue;
            }
            // Every other sample is refused and ends as a plain download.
            EXPECT_EQ(shown->Title, QStringLiteral("下载完成")) << name.toStdString() << '\n' << Log().join(u'\n').toStdString();
            // The prefix tells a refused mod unpack from a refused loader unpack.
            const QString prefix
                = folder == Mods ? QStringLiteral("解压模组失败：压缩包中的条目“") : QStringLiteral("解压模组加载器失败：压缩包中的条目“");
            EXPECT_TRUE(Log().filter(QStringLiteral("解压模组")).last().startsWith(prefix)) << name.toStdString();
        }
        Enter(Back);
    }

    // Inside the program folder: the refused archives kept, no temporary
    // folder left in mods, and the benign one installed twice.
    const QStringList program = Tree(installation.ProgramDirectory());
    QStringList kept;
    for (const QString& sample : samples)
        if (QFileInfo(sample).fileName() != benign)
            kept.append(u"Downloads/" + QFileInfo(sample).fileName());
    kept.sort();
    // Each refused archive is in Downloads once, though it was downloaded from both folders.
    EXPECT_EQ(program.filter(QRegularExpression(QStringLiteral("^Downloads/"))), kept);
    // mods holds nothing besides the benign mod, so no working folder was left behind.
    EXPECT_EQ(program.filter(QRegularExpression(QStringLiteral("^pml/mods/(?!extra_benign_nested)"))), QStringList());
    const QStringList nested = { QStringLiteral("dir"), QStringLiteral("dir/..hidden"), QStringLiteral("dir/a..b.txt"),
        QStringLiteral("dir/sub"), QStringLiteral("dir/sub/file.txt"), QStringLiteral("top.txt") };
    EXPECT_EQ(Tree(Program(QStringLiteral("pml/mods/extra_benign_nested"))), nested);
    QStringList pml = program.filter(QRegularExpression(QStringLiteral("^pml/(?!mods)")));
    pml.replaceInStrings(QRegularExpression(QStringLiteral("^pml/")), QString());
    // The loader install unpacked the same benign tree straight into pml, next to mods.
    EXPECT_EQ(pml, nested);

    // Nothing outside the program folder changed.
    EXPECT_EQ(Tree(installation.Path(QString())).filter(outside), outsideBefore);
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/tmp/moo")), mooBefore);
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/tmp/evil.txt")), evilBefore);
}
