/*
 * Checks ComputeSha256Hex as reached through MainWindow. It covers fixed messages with known
 * digests, agreement with sha256sum on a multi-megabyte random file with a long non-ASCII name,
 * and a FileSystemError naming the path for a missing file and for a folder. It also checks that
 * no descriptor stays open after repeated digests and failures. Every file lives in the fixture's
 * own temporary folder.
 */
#include "TestInstallation.h"

#include "service/Errors.h"
#include "views/main/MainWindow.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ZEMClient::Views::MainWindow;

namespace {

class Sha256 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The default name has a blank and non-ASCII characters. Write makes any folders it needs and
    // replaces an existing file of that name.
    QString FileWith(const QByteArray& bytes, const QString& name = QStringLiteral("更新 包.zip")) const
    {
        const QString path = folder.filePath(name);
        TestInstallation::Write(path, bytes);
        return path;
    }

    QTemporaryDir folder;
};

}

// The example messages of FIPS 180-2, and the empty message.
TEST_F(Sha256, DigestOfTheStandardExampleMessages)
{
    const struct {
        QByteArray message;
        const char* digest;
    } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    // Every case writes to the same default path, replacing the previous message before it is
    // hashed.
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::ComputeSha256Hex(FileWith(c.message)), QLatin1String(c.digest)) << c.message.size() << " bytes";
}

TEST_F(Sha256, DigestOfARandomFileMatchesSha256sum)
{
    // Several read blocks and a part of one more.
    QByteArray bytes(5 * (1 << 20) + 12345, '\0');
    QRandomGenerator::global()->generate(bytes.begin(), bytes.end());
    // The 80 x's make the file name long, alongside the blanks and non-ASCII characters.
    const QString path
        = FileWith(bytes, QStringLiteral("a long package name with blanks and 汉字 ") + QString(80, u'x') + QStringLiteral(".zip"));

    QProcess tool;
    // sha256sum prints the 64 hex characters of the digest first, so only that prefix is compared.
    tool.start(QStringLiteral("sha256sum"), { QStringLiteral("-b"), path });
    // The tool gets up to 60 s for about 5 MiB.
    ASSERT_TRUE(tool.waitForFinished(60000)) << tool.errorString().toStdString();
    ASSERT_EQ(tool.exitCode(), 0);
    const QString expected = QString::fromLatin1(tool.readAllStandardOutput().left(64));

    EXPECT_EQ(MainWindow::ComputeSha256Hex(path), expected);
}

TEST_F(Sha256, FileThatCannotBeReadFailsNamingIt)
{
    const QString folderPath = folder.filePath(QStringLiteral("a folder.zip"));
    ASSERT_TRUE(QDir().mkpath(folderPath));
    // Two unreadable cases: a path that does not exist, and a folder named like a package. An
    // exception of any other type escapes the catch and fails the test.
    for (const QString& path : { folder.filePath(QStringLiteral("gone.zip")), folderPath }) {
        try {
            MainWindow::ComputeSha256Hex(path);
            ADD_FAILURE() << "no failure for " << path.toStdString();
        } catch (const ZEMClient::FileSystemError& e) {
            EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
        }
    }
}

TEST_F(Sha256, FileIsClosedAfterEveryDigestAndEveryFailure)
{
    // Counts the entries in /proc/self/fd, which exists only on Linux. Both counts are taken the
    // same way, so the descriptor this listing itself may open cancels out.
    const auto openFiles = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size(); };
    // A 3 MiB file, so the read spans several blocks.
    const QString good = FileWith(QByteArray(3 << 20, 'z'));
    const QString unreadable = folder.filePath(QStringLiteral("folder.zip"));
    ASSERT_TRUE(QDir().mkpath(unreadable));
    const auto before = openFiles();
    // Twenty rounds of one digest and one failure each; leaking one descriptor per call would
    // raise the count by up to 40.
    for (int i = 0; i < 20; ++i) {
        MainWindow::ComputeSha256Hex(good);
        EXPECT_THROW(MainWindow::ComputeSha256Hex(unreadable), ZEMClient::FileSystemError);
    }
    EXPECT_EQ(openFiles(), before);
}
