/*
 * Tests LockForWriting on descriptors opened with the platform's own open call. A second
 * descriptor on the same file is refused while the first holds the lock, and it succeeds once that
 * first descriptor is closed. Locks on two different files never conflict.
 */
#include "platform/FileLock.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Opens or creates the file read-write for the owner only, giving the descriptor or a negative
// value on failure; on Windows the wide open takes the non-ASCII name as it is.
int OpenForWriting(const std::filesystem::path& path)
{
#ifdef _WIN32
    return ::_wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, 0600);
#else
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
#endif
}

void Close(int descriptor)
{
#ifdef _WIN32
    ::_close(descriptor);
#else
    ::close(descriptor);
#endif
}

}

TEST(FileLock, ASecondWriterOfTheSameFileIsRefusedUntilTheFirstCloses)
{
    ZEMClient::Testing::TempFolder folder("file-lock");
    const std::filesystem::path path = folder.Path() / std::filesystem::path(u8"下载 中.zip");
    const int first = OpenForWriting(path);
    const int second = OpenForWriting(path);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    EXPECT_TRUE(Platform::LockForWriting(first));
    EXPECT_FALSE(Platform::LockForWriting(second));

    // Closing the first descriptor is what releases its lock, since no unlock call is made.
    Close(first);
    EXPECT_TRUE(Platform::LockForWriting(second));
    Close(second);
}

TEST(FileLock, AnotherFileIsNotHeld)
{
    ZEMClient::Testing::TempFolder folder("file-lock");
    const int first = OpenForWriting(folder.Path() / "a.bin");
    const int other = OpenForWriting(folder.Path() / "b.bin");
    ASSERT_GE(first, 0);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(Platform::LockForWriting(first));
    EXPECT_TRUE(Platform::LockForWriting(other));
    Close(first);
    Close(other);
}
