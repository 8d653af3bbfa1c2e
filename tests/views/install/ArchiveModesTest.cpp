/*
 * Checks that zip extraction sets each file's permission bits from the Unix mode stored in the
 * entry's external attributes. That mode is filtered through the process umask, and the
 * set-user-id, set-group-id and sticky bits are dropped. Entries made on other systems, or with a
 * blank mode, get a default instead. Archives are built with libzip through WriteArchive, unpacked
 * by ExtractZipToDirectory into a temporary folder and read back with stat. The Umask guard must
 * exist before extraction so its mask applies to the files being created.
 */
#include "views/install/ZipExtraction.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using namespace ZEMClient::Views;

namespace {

// One file entry with the system and external attributes its maker wrote.
struct ModeEntry {
    std::string Name;
    std::string Data;
    zip_uint8_t System;
    zip_uint32_t Attributes;
};

// Builds an archive with one entry per ModeEntry, with UTF-8 names and the given system and
// attributes. libzip does not free the buffer and reads it when zip_close writes the archive, so
// entries must outlive that call.
bool WriteArchive(const QString& path, const std::vector<ModeEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ModeEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.Data.data(), entry.Data.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.Name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, entry.System, entry.Attributes) != 0) {
            // If zip_file_add failed, the source still belongs to the caller and is freed here.
            // Once added, the archive owns it and zip_discard releases it.
            if (index < 0 && source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// Returns the permission and special bits (mask 07777) of path, following links. When stat fails
// it returns 01000000, a value outside that mask, so it never matches an expected mode.
unsigned Permissions(const QString& path)
{
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? unsigned(status.st_mode) & 07777 : 01000000;
}

// Sets the process's umask for one test and puts the old one back.
class Umask final {
public:
    // ::umask returns the previous mask, which is kept for the destructor. Copying is deleted so
    // the old mask is restored exactly once.
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};

// Puts mode, with the regular-file type bits 0100000, into the high 16 bits of the external
// attributes, where Unix makers store st_mode. For example, 0755 gives 0100755 << 16.
constexpr zip_uint32_t UnixFile(zip_uint32_t mode)
{
    return (0100000 | mode) << 16;
}

}

TEST(ArchiveModes, UnixEntriesKeepTheirPermissionsThroughTheUmaskAndNoSpecialBits)
{
    // Umask 027 removes group write and all bits for others: 0755 becomes 0750, 0644 becomes 0640,
    // 0444 becomes 0440, and 07777 loses its special bits to 0777 and then becomes 0750.
    const Umask mask(027);
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    struct Case {
        std::string Name;
        zip_uint8_t System;
        zip_uint32_t Attributes;
        unsigned Expected;
    };
    const std::vector<Case> cases = {
        { "pml/palewireModLoader 加载器", ZIP_OPSYS_UNIX, UnixFile(0755), 0750 },
        { "pml/set-user-id 程序", ZIP_OPSYS_UNIX, UnixFile(04755), 0750 },
        { "pml/every special bit", ZIP_OPSYS_UNIX, UnixFile(07777), 0750 },
        { "pml/配置 a.cfg", ZIP_OPSYS_UNIX, UnixFile(0644), 0640 },
        { "pml/private.key", ZIP_OPSYS_UNIX, UnixFile(0600), 0600 },
        { "pml/read only.txt", ZIP_OPSYS_UNIX, UnixFile(0444), 0440 },
        // Made on Windows: the read-only and archive bits mean nothing here.
        { "pml/windows 文件.dll", ZIP_OPSYS_DOS, 0x21, 0640 },
        // A maker that leaves the Unix half blank gave no mode.
        { "pml/blank.txt", ZIP_OPSYS_UNIX, 0, 0640 },
    };
    std::vector<ModeEntry> entries;
    for (const Case& c : cases)
        entries.push_back({ c.Name, "bytes of " + c.Name, c.System, c.Attributes });
    const QString archive = temp.filePath(QStringLiteral("加载器 loader.zip"));
    ASSERT_TRUE(WriteArchive(archive, entries));

    const QString target = temp.filePath(QStringLiteral("游戏 目录"));
    ExtractZipToDirectory(archive, target);

    for (const Case& c : cases) {
        const QString path = QDir(target).filePath(QString::fromStdString(c.Name));
        // On failure, prints the stored mode in octal by shifting the Unix half down 16 bits.
        EXPECT_EQ(Permissions(path), c.Expected) << c.Name << std::oct << " from " << (c.Attributes >> 16);
    }
}

TEST(ArchiveModes, AnExecutableEntryStartsWhereItLandsAndReplacesAFileWithoutTheBit)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString target = temp.filePath(QStringLiteral("程序 folder/pml"));
    const QString program = QDir(target).filePath(QStringLiteral("start 加载器.sh"));
    ASSERT_TRUE(QDir().mkpath(target));
    QFile old(program);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The old file lacks the execute bit. The check below therefore passes only if extraction over
    // an existing file applies the entry's mode rather than keeping the old one.
    ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    const QString archive = temp.filePath(QStringLiteral("loader.zip"));
    ASSERT_TRUE(WriteArchive(archive, { { "start 加载器.sh", "#!/bin/sh\nexit 7\n", ZIP_OPSYS_UNIX, UnixFile(0755) } }));
    ExtractZipToDirectory(archive, target);

    EXPECT_EQ(Permissions(program) & 0100, 0100u);
    // The script exits with 7, so 7 shows it really ran from its new place; QProcess::execute
    // returns a negative value when the program cannot start.
    EXPECT_EQ(QProcess::execute(program, {}), 7);
}
