/*
 * Tests MainWindow's static settings helpers and its start-up work, each against its own
 * TestInstallation, so no state carries from one test to the next. The version cases check how
 * GetClientVersion chooses between an informational version string and a numeric version. The
 * offline-game-directory cases read and write one small text file under a settings folder. The
 * start-up cases build a MainWindow over the installation's environment, then check the log lines
 * and what happened to a temp-update folder in the program directory. Two local helpers read a
 * file whole and toggle the Linux immutable flag, so that one file cannot be deleted during
 * cleanup.
 */
#include "TestInstallation.h"

#include "BuildInfo.h"
#include "service/Errors.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace ZEMClient;
using namespace ZEMClient::Views;

namespace {

// Only the start of the failure line is fixed; the rest of it names the file and carries the
// system's error text, which the locked-file test checks separately.
const QString FailurePrefix = QStringLiteral("清理临时更新文件夹失败 (这不影响运行，可能是文件被占用)：");
// This is the exact line logged after a successful cleanup; one test requires it and the
// locked-file test requires its absence.
const QString CleanedLine = QStringLiteral("已成功清理更新产生的临时文件夹 (temp-update)。");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A failed open yields a marker byte string instead of empty data, so a missing file can never
    // compare equal to an expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Sets or clears the file system's immutable flag: such a file cannot be
// deleted, not even by root. False when the file system has no such flag.
bool SetImmutable(const QString& path, bool immutable)
{
    // Read-only access is enough for the flag ioctls. A negative descriptor means the path could
    // not be opened, and the helper reports false without touching anything.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first, so only the immutable bit changes and every other
    // attribute is written back as it was.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False also when either ioctl is refused; setting this flag normally needs elevated rights,
    // and the caller uses false to skip instead of fail.
    return done;
}

}

TEST(ClientVersion, FollowsTheInformationalVersionElseTheNumericOne)
{
    struct Case {
        std::optional<QString> informational;
        std::optional<QVersionNumber> numeric;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("1.0.7+0123456789abcdef0123456789abcdef01234567"), QVersionNumber(1, 0, 7), QStringLiteral("1.0.7") },
        { QStringLiteral("2.1.0+abc+def"), std::nullopt, QStringLiteral("2.1.0") },
        { QStringLiteral("2.1.0-beta.3"), QVersionNumber(9, 9, 9), QStringLiteral("2.1.0-beta.3") },
        { QStringLiteral(" 2.1.0 +abc"), std::nullopt, QStringLiteral(" 2.1.0 ") },
        { QStringLiteral("+abc"), QVersionNumber(1, 0, 7), QString() },
        { std::nullopt, QVersionNumber({ 1, 0, 7, 0 }), QStringLiteral("1.0.7") },
        { QStringLiteral(" \t"), QVersionNumber({ 3, 4, 5, 6 }), QStringLiteral("3.4.5") },
        { std::nullopt, QVersionNumber(4), QStringLiteral("4.0.0") },
        { std::nullopt, std::nullopt, QStringLiteral("0.0.0") },
    };
    // The informational string labels a failing case; cases without one print as (none).
    for (const Case& c : cases)
        EXPECT_EQ(MainWindow::GetClientVersion(c.informational, c.numeric), c.expected)
            << c.informational.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(ClientVersion, OfThisBuildIsItsVersionWithoutTheCommit)
{
    // The build's informational version must be its plain version followed by '+' and more, so
    // stripping from the '+' should give the plain version.
    const QString version = QString::fromLatin1(BuildInfo::Version);
    EXPECT_TRUE(QString::fromLatin1(BuildInfo::InformationalVersion).startsWith(version + u'+'));
    // The overload without arguments is compared with the build's own values, not with a fixed
    // string.
    EXPECT_EQ(MainWindow::GetClientVersion(), version);
}

TEST(OfflineGameDirectory, ReadsTheTrimmedUtf8TextOrNone)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // none: no file
        std::optional<QString> expected;
    };
    // Blanks and line ends around the path are trimmed, while slashes or backslashes inside it
    // stay. A leading UTF-8 byte-order mark is dropped. Text that is empty after trimming, or that
    // is not valid UTF-8, gives none instead of a partial path.
    const Case cases[] = {
        { "no file", std::nullopt, std::nullopt },
        { "empty", QByteArray(), std::nullopt },
        { "white space and line ends only", QByteArray(" \t\r\n \n"), std::nullopt },
        { "blanks around and a final line end", QByteArray("  /games/pale wire/  \r\n"), QStringLiteral("/games/pale wire/") },
        { "trailing backslash stays", QByteArray("D:\\游戏\\palewire\\\n"), QStringLiteral("D:\\游戏\\palewire\\") },
        { "byte-order mark", QByteArray("\xEF\xBB\xBF/games/palewire"), QStringLiteral("/games/palewire") },
        { "not UTF-8", QByteArray("/games/\xFF\xFEpalewire"), std::nullopt },
    };
    for (const Case& c : cases) {
        // Each case gets a fresh installation, so a file written for one case cannot be seen by
        // the next.
        const TestInstallation installation;
        // Cases without content leave the file absent, which the code must handle apart from an
        // empty file.
        if (c.content)
            TestInstallation::Write(installation.SettingsDirectory() + u"/offline-game-directory.txt", *c.content);
        EXPECT_EQ(MainWindow::LoadOfflineGameDirectory(installation.SettingsDirectory()), c.expected) << c.name;
    }
}

TEST(OfflineGameDirectory, AFolderInPlaceOfTheFileOrNoSettingsFolderGivesNone)
{
    const TestInstallation installation;
    // mkpath makes a folder at the file's path, so reading hits a directory and must give none
    // instead of throwing.
    QDir().mkpath(installation.SettingsDirectory() + u"/offline-game-directory.txt");
    EXPECT_EQ(MainWindow::LoadOfflineGameDirectory(installation.SettingsDirectory()), std::nullopt);
    EXPECT_EQ(MainWindow::LoadOfflineGameDirectory(QString()), std::nullopt);
}

TEST(OfflineGameDirectory, SavingMakesTheFolderAndWritesExactlyThePath)
{
    const TestInstallation installation;
    // This settings folder is two levels below one that exists, so saving has to create the
    // missing parents.
    const QString settings = installation.SettingsDirectory() + u"/deeper/ZEMClient";
    const QString file = settings + u"/offline-game-directory.txt";
    MainWindow::SaveOfflineGameDirectory(settings, QStringLiteral("D:\\游戏\\palewire\\"));
    // The file holds exactly the UTF-8 bytes of the path, with no trimming, line end or byte-order
    // mark; the trailing backslash survives.
    EXPECT_EQ(ReadAll(file), QStringLiteral("D:\\游戏\\palewire\\").toUtf8());

    // Saving a shorter path must replace the file completely, leaving none of the longer earlier
    // bytes behind.
    MainWindow::SaveOfflineGameDirectory(settings, QStringLiteral("/games/palewire"));
    EXPECT_EQ(ReadAll(file), QByteArray("/games/palewire"));
    EXPECT_EQ(MainWindow::LoadOfflineGameDirectory(settings), QStringLiteral("/games/palewire"));
}

TEST(OfflineGameDirectory, SavingReportsWhatCannotBeWritten)
{
    const TestInstallation installation;
    // A file where the settings folder should be.
    TestInstallation::Write(installation.SettingsDirectory(), "x");
    // A regular file sits where the folder must be made, so creating it fails and must surface as
    // FileSystemError.
    EXPECT_THROW(MainWindow::SaveOfflineGameDirectory(installation.SettingsDirectory(), QStringLiteral("/games")), FileSystemError);
    // An empty settings path is also reported as FileSystemError.
    EXPECT_THROW(MainWindow::SaveOfflineGameDirectory(QString(), QStringLiteral("/games")), FileSystemError);
}

TEST(MainWindowStart, LogsItsThreeLinesAndNoCleanupWithoutATempUpdateFolder)
{
    const TestInstallation installation;
    // Constructing the window runs its start-up work. Without a temp-update folder the log holds
    // only the start, version and server lines, in that order.
    const MainWindow window(installation.Environment());
    EXPECT_EQ(LogMessages(window),
        QStringList({ QStringLiteral("ZEM 客户端已启动。"), QStringLiteral("客户端版本：1.0.7"),
            QStringLiteral("已成功连接至默认 ZEM 服务器。") }));
}

TEST(MainWindowStart, RemovesTheTempUpdateFolderAndSaysSo)
{
    const TestInstallation installation;
    const QString temp = installation.ProgramDirectory() + u"/temp-update";
    // The folder holds a file, a nested tree and a symbolic link to a folder outside it, so
    // removal must recurse and must not follow the link.
    TestInstallation::Write(temp + u"/ZEMClient-1.0.8.zip", "package");
    TestInstallation::Write(temp + u"/nested/deeper/file.txt", "x");
    // A link to a folder outside is removed as a link; what it points to stays.
    TestInstallation::Write(installation.Path(QStringLiteral("outside/keep.txt")), "keep");
    // This is an ASSERT because, without the link, the test would not exercise link handling at
    // all.
    ASSERT_TRUE(QFile::link(installation.Path(QStringLiteral("outside")), temp + u"/link"));

    const MainWindow window(installation.Environment());
    // Construction alone removed the whole tree; the outside file surviving shows that the link
    // itself was removed and not followed.
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(QFileInfo::exists(installation.Path(QStringLiteral("outside/keep.txt"))));
    const QStringList log = LogMessages(window);
    // There must be exactly one line beyond the three start lines; the joined log is printed when
    // the count differs.
    ASSERT_EQ(log.size(), 4) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[2], QStringLiteral("已成功连接至默认 ZEM 服务器。"));
    EXPECT_EQ(log[3], CleanedLine);
}

TEST(MainWindowStart, ATempUpdateFolderThatIsALinkLosesOnlyTheLink)
{
    const TestInstallation installation;
    const QString temp = installation.ProgramDirectory() + u"/temp-update";
    TestInstallation::Write(installation.Path(QStringLiteral("precious/save.dat")), "keep");
    // Here temp-update itself is a link to a folder that holds data.
    ASSERT_TRUE(QFile::link(installation.Path(QStringLiteral("precious")), temp));

    const MainWindow window(installation.Environment());
    // isSymLink being false means the link is gone, while the target's file remains, so only the
    // link was removed.
    EXPECT_FALSE(QFileInfo(temp).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(installation.Path(QStringLiteral("precious/save.dat"))));
    EXPECT_EQ(LogMessages(window).last(), CleanedLine);
}

TEST(MainWindowStart, AFileThatCannotBeDeletedIsLoggedAndTheWindowStillStarts)
{
    const TestInstallation installation;
    const QString temp = installation.ProgramDirectory() + u"/temp-update";
    const QString locked = temp + u"/locked/in-use.dll";
    TestInstallation::Write(locked, "in use");
    TestInstallation::Write(temp + u"/other.txt", "x");
    // The immutable flag keeps this file from being deleted during cleanup; when the flag cannot
    // be set, the test is skipped instead of failed.
    if (!SetImmutable(locked, true))
        GTEST_SKIP() << "this file system cannot mark a file immutable";

    const MainWindow window(installation.Environment());
    // The flag is cleared right after construction, before any expectation, so the installation's
    // folder can still be removed whatever the checks find.
    SetImmutable(locked, false);

    EXPECT_TRUE(QFileInfo::exists(locked));
    const QStringList log = LogMessages(window);
    ASSERT_EQ(log.size(), 4) << log.join(u'\n').toStdString();
    // The fourth line reports the failure with the fixed prefix, the file's name and the system
    // error text. Construction did not throw, and the success line never appears.
    EXPECT_TRUE(log[3].startsWith(FailurePrefix)) << log[3].toStdString();
    EXPECT_TRUE(log[3].contains(QStringLiteral("in-use.dll"))) << log[3].toStdString();
    EXPECT_TRUE(log[3].contains(QStringLiteral("Operation not permitted"))) << log[3].toStdString();
    EXPECT_FALSE(log.contains(CleanedLine));
}
