#include "TestInstallation.h"
#include "ZipBuilder.h"
#include "views/mods/ManageModsWindow.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

#include <zlib.h>

namespace {

const QString ModName = QStringLiteral("大型 模组");
const QString CleanupLine = QStringLiteral("已清理上次中断的安装留下的临时文件（1 项）。");

// A ZIP archive of stored entries with UTF-8 names, written at once: libzip
// takes most of a minute for twenty thousand entries.
class StoredZip {
public:
    void Add(const QByteArray& name, const QByteArray& data)
    {
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const auto header = [&](QByteArray& out, bool central) {
            Put(out, central ? 0x02014b50 : 0x04034b50, 4);
            if (central)
                Put(out, 20, 2);
            Put(out, 20, 2); // version needed
            Put(out, 0x0800, 2); // UTF-8 names
            Put(out, 0, 2); // stored
            Put(out, 0, 4); // time and date
            Put(out, crc, 4);
            Put(out, quint32(data.size()), 4);
            Put(out, quint32(data.size()), 4);
            Put(out, quint32(name.size()), 2);
            Put(out, 0, 2);
            if (central) {
                Put(out, 0, 4); // comment length, disk
                Put(out, 0, 2 + 4); // attributes
                Put(out, quint32(m_local.size()), 4);
            }
            out += name;
        };
        header(m_central, true);
        header(m_local, false);
        m_local += data;
        ++m_count;
    }

    bool WriteTo(const QString& path) const
    {
        QByteArray end;
        Put(end, 0x06054b50, 4);
        Put(end, 0, 4);
        Put(end, m_count, 2);
        Put(end, m_count, 2);
        Put(end, quint32(m_central.size()), 4);
        Put(end, quint32(m_local.size()), 4);
        Put(end, 0, 2);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(m_local + m_central + end) == m_local.size() + m_central.size() + end.size();
    }

private:
    static void Put(QByteArray& out, quint64 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xff);
    }

    QByteArray m_local;
    QByteArray m_central;
    quint32 m_count = 0;
};

// Files below a folder, counted as they are seen; links are not followed.
int FilesBelow(const QString& folder)
{
    int files = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

// The folders in mods that hold "codepatches.json" at their top: what the
// mod manager and the loader take for mods.
QStringList FoldersThatCountAsMods(const QString& mods)
{
    QStringList found;
    for (const QFileInfo& entry : QDir(mods).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
        if (QFileInfo::exists(entry.filePath() + QStringLiteral("/codepatches.json")))
            found.append(entry.fileName());
    return found;
}

}

class InterruptedInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installation.IsValid());
        environment = installation.Environment();
        environment.ProgramDirectory = installation.Path(QStringLiteral("程序 文件夹"));
        mods = QDir(environment.ProgramDirectory).filePath(QStringLiteral("pml/mods"));
        ASSERT_TRUE(QDir().mkpath(mods));
    }

    // The temporary folder the install unpacks into, once there is one.
    QString TemporaryFolder() const
    {
        static const QRegularExpression ours(QStringLiteral("^\\.temp_[0-9a-f]{32}$"));
        const QStringList found = QDir(mods).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).filter(ours);
        return found.isEmpty() ? QString() : QDir(mods).filePath(found.first());
    }

    TestInstallation installation;
    ZEMClient::Views::MainWindowEnvironment environment;
    QString mods;
};

// Ended by force in the middle of unpacking a large mod over its installed
// copy: nothing in mods but the old copy counts as a mod, and the next start
// of the window removes what the install left and says so once.
TEST_F(InterruptedInstall, AKillWhileUnpackingLeavesNoHalfModAndTheNextStartClearsIt)
{
    StoredZip zip;
    zip.Add("codepatches.json", "{\"version\": 2}");
    constexpr int Files = 20000;
    for (int i = 0; i < Files; ++i)
        zip.Add(QStringLiteral("资源 %1/文件 %2.dat").arg(i / 100).arg(i).toUtf8(), QByteArray(600, char('a' + i % 26)));
    const QString archive = installation.Path(ModName + QStringLiteral(".zip"));
    ASSERT_TRUE(zip.WriteTo(archive));
    const QString installed = QDir(mods).filePath(ModName);
    TestInstallation::Write(installed + QStringLiteral("/codepatches.json"), "{\"version\": 1}");
    TestInstallation::Write(installed + QStringLiteral("/旧 文件.txt"), "old");
    const QStringList oldTree = Tree(installed);
    // Names that look like ours but are not, and must stay.
    const QString notOurs = QDir(mods).filePath(QStringLiteral(".temp_0123456789abcdef0123456789abcde"));
    TestInstallation::Write(notOurs + QStringLiteral("/codepatches.json"), "{}");
    const QString fileOfOurName = QDir(mods).filePath(QStringLiteral(".temp_0123456789abcdef0123456789abcdef"));
    TestInstallation::Write(fileOfOurName, "a file");

    QProcess child;
    child.start(QStringLiteral(ZEM_INSTALL_MOD_CHILD), { archive, mods });
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    // Ended once a few hundred files are out (entries unpack in their
    // order, a hundred to a folder, at the top of the temporary folder or a
    // level below it), well before the last.
    QString temporary;
    const auto fourthFolderIsOut = [&] {
        if (temporary.isEmpty())
            temporary = TemporaryFolder();
        if (temporary.isEmpty())
            return false;
        for (const QString& level : QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (level == u"资源 3" || QFileInfo::exists(temporary + u'/' + level + u"/资源 3"))
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return fourthFolderIsOut() || child.state() == QProcess::NotRunning; }, 120000));
    ASSERT_EQ(child.state(), QProcess::Running) << "the install ended before it was killed: " << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(TemporaryFolder(), temporary);
    EXPECT_LT(FilesBelow(temporary), Files);

    EXPECT_EQ(FoldersThatCountAsMods(mods), QStringList({ notOurs.section(u'/', -1), ModName }));
    EXPECT_EQ(Tree(installed), oldTree);
    QFile codepatches(installed + QStringLiteral("/codepatches.json"));
    ASSERT_TRUE(codepatches.open(QIODevice::ReadOnly));
    EXPECT_EQ(codepatches.readAll(), "{\"version\": 1}");
    {
        const ZEMClient::Views::ManageModsWindow manager(mods);
        QStringList listed;
        for (const auto& item : manager.ModItems())
            listed.append(item.Name);
        listed.sort();
        EXPECT_EQ(listed, QStringList({ notOurs.section(u'/', -1), ModName }));
    }

    auto window = std::make_unique<ZEMClient::Views::MainWindow>(environment);
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return LogMessages(*window).contains(CleanupLine); }, 60000))
        << LogMessages(*window).join(u'\n').toStdString();
    EXPECT_EQ(LogMessages(*window).filter(QStringLiteral("中断")), QStringList({ CleanupLine }));
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_EQ(Tree(installed), oldTree);
    EXPECT_TRUE(QFileInfo(notOurs).isDir());
    EXPECT_TRUE(QFileInfo(fileOfOurName).isFile());
}

// The clean-up's line comes back from the thread pool; a window closed
// before it arrives is not written to, and the leftovers go all the same.
TEST_F(InterruptedInstall, AWindowGoneBeforeTheCleanUpEndsIsLeftAlone)
{
    const QString leftover = QDir(mods).filePath(QStringLiteral(".temp_00000000000000000000000000000001"));
    for (int i = 0; i < 200; ++i)
        TestInstallation::Write(leftover + QStringLiteral("/unpacked/文件 %1.txt").arg(i), "half");
    std::make_unique<ZEMClient::Views::MainWindow>(environment).reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(leftover));
}
