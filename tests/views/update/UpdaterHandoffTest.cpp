/*
 * Tests the handoff record that MainWindow writes for the updater. They cover equality across
 * every member, the exact bytes of the JSON file for several fractional-second times, owner-only
 * permissions, replacement of an older and longer file, and the FileSystemError raised when the
 * folder is missing. Sample builds one record whose paths hold spaces, non-ASCII characters and a
 * character outside the BMP. Expected builds the matching file text around a given created_utc
 * string, and ReadAll returns a marker instead of throwing. Each test works in its own
 * QTemporaryDir.
 */
#include "TestInstallation.h"

#include "service/Errors.h"
#include "views/main/MainWindow.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <type_traits>

using ZEMClient::DateTimeOffset;
using ZEMClient::TicksPerSecond;
using ZEMClient::UnixEpochTicks;
using ZEMClient::Views::MainWindow;
using ZEMClient::Views::UpdaterHandoff;

namespace {

// 2026-12-16T09:30:00Z; in the file the offset's plus sign is escaped like every other.
constexpr qint64 SampleTicks = UnixEpochTicks + 1797413400LL * TicksPerSecond;

// Only the creation time varies between samples, so a one-tick change alone must break equality
// and must show up in the file's created_utc.
UpdaterHandoff Sample(qint64 ticks)
{
    return {
        .Token = QStringLiteral("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"),
        .PackagePath = QStringLiteral("C:\\游戏 客户端\\temp-update\\ZEMClient-2.0.0.zip"),
        .PackageSha256 = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
        .TargetDirectory = QStringLiteral("C:\\游戏 客户端"),
        .RestartExePath = QStringLiteral("C:\\C++ 😀\\ZEMClient.exe"),
        .ParentProcessId = 4242,
        .CreatedUtc = DateTimeOffset { ticks, 0 },
    };
}

QByteArray Expected(const char* createdUtc)
{
    return QByteArray("{\r\n"
                      "  \"token\": \"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\",\r\n"
                      "  \"package_path\": \"C:\\\\\\u6E38\\u620F \\u5BA2\\u6237\\u7AEF\\\\temp-update\\\\ZEMClient-2.0.0.zip\",\r\n"
                      "  \"package_sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\r\n"
                      "  \"target_directory\": \"C:\\\\\\u6E38\\u620F \\u5BA2\\u6237\\u7AEF\",\r\n"
                      "  \"restart_exe_path\": \"C:\\\\C\\u002B\\u002B \\uD83D\\uDE00\\\\ZEMClient.exe\",\r\n"
                      "  \"parent_process_id\": 4242,\r\n"
                      "  \"created_utc\": \"")
        + createdUtc + "\"\r\n}";
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // It returns a marker rather than throwing, so a missing or unreadable file fails the byte
    // comparison with readable output.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}

// This is checked at compile time: assigning one handoff over another must not compile.
static_assert(!std::is_copy_assignable_v<UpdaterHandoff>, "a handoff is made once and never changed");

TEST(UpdaterHandoff, EqualWhenEveryMemberIsEqual)
{
    const UpdaterHandoff sample = Sample(SampleTicks);
    EXPECT_EQ(Sample(SampleTicks), sample);
    // One tick later, the smallest step CreatedUtc can take, must already compare unequal.
    EXPECT_NE(Sample(SampleTicks + 1), sample);
    // This record differs from sample only in ParentProcessId, so an equality that skipped that
    // member would let this test fail.
    UpdaterHandoff other { .Token = sample.Token,
        .PackagePath = sample.PackagePath,
        .PackageSha256 = sample.PackageSha256,
        .TargetDirectory = sample.TargetDirectory,
        .RestartExePath = sample.RestartExePath,
        .ParentProcessId = 4243,
        .CreatedUtc = sample.CreatedUtc };
    EXPECT_NE(other, sample);
}

TEST(UpdaterHandoff, FileHoldsTheIndentedAsciiLayoutByteForByte)
{
    // Each case pairs a tick count with the created_utc text it must produce. Trailing zeros of
    // the seven-digit fraction are dropped: half a second gives .5, 1,234,500 ticks give .12345, a
    // single tick gives .0000001, and a whole second has no fraction at all.
    const struct {
        qint64 ticks;
        const char* createdUtc;
    } cases[] = {
        { SampleTicks, "2026-12-16T09:30:00\\u002B00:00" },
        { SampleTicks + TicksPerSecond / 2, "2026-12-16T09:30:00.5\\u002B00:00" },
        { SampleTicks + 1, "2026-12-16T09:30:00.0000001\\u002B00:00" },
        { SampleTicks + 1'234'500, "2026-12-16T09:30:00.12345\\u002B00:00" },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A space and non-ASCII characters in the folder name check that the path reaches the file
    // system intact.
    const QString path = folder.filePath(QStringLiteral("交接 文件/handoff-0123456789abcdef0123456789abcdef.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Every case writes to the same path, so each write must also replace the previous case's
    // content completely.
    for (const auto& c : cases) {
        MainWindow::WriteUpdaterHandoff(path, Sample(c.ticks));
        const QByteArray bytes = ReadAll(path);
        EXPECT_EQ(bytes.toStdString(), Expected(c.createdUtc).toStdString()) << c.createdUtc;
        // Each byte must lie in 1..126, so no NUL, no DEL and no byte of a multi-byte encoding may
        // appear.
        for (const char byte : bytes)
            ASSERT_TRUE(byte > 0 && byte < 0x7F) << "not plain ASCII: " << int(static_cast<unsigned char>(byte));
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    }
}

TEST(UpdaterHandoff, FileIsPrivateToTheUserAndReplacesWhatWasThere)
{
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const QString fresh = folder.filePath(QStringLiteral("fresh.json"));
    MainWindow::WriteUpdaterHandoff(fresh, Sample(SampleTicks));
    // ReadUser and WriteUser describe the current user, who owns the file here, so they are masked
    // out; what remains must be exactly owner read and write.
    EXPECT_EQ(QFile::permissions(fresh) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);

    // A longer file readable by everyone: emptied first, and no longer readable by others.
    const QString old = folder.filePath(QStringLiteral("old.json"));
    // The 4096 bytes are longer than the handoff, so stale bytes left after the new content would
    // show if the file were not truncated.
    TestInstallation::Write(old, QByteArray(4096, 'x'));
    ASSERT_TRUE(QFile::setPermissions(old, ownerOnly | QFile::ReadGroup | QFile::ReadOther));
    MainWindow::WriteUpdaterHandoff(old, Sample(SampleTicks));
    EXPECT_EQ(ReadAll(old).toStdString(), Expected("2026-12-16T09:30:00\\u002B00:00").toStdString());
    EXPECT_EQ(QFile::permissions(old) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);
}

TEST(UpdaterHandoff, FileThatCannotBeCreatedFailsNamingIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The parent folder is never created, so the write has to fail.
    const QString path = folder.filePath(QStringLiteral("missing folder/handoff.json"));
    try {
        MainWindow::WriteUpdaterHandoff(path, Sample(SampleTicks));
        // This is reached only when no exception was thrown.
        ADD_FAILURE() << "no failure";
    } catch (const ZEMClient::FileSystemError& e) {
        EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
    }
    // A failed write must leave nothing behind at the path.
    EXPECT_FALSE(QFileInfo::exists(path));
}
