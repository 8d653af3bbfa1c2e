/*
 * Installs one zip archive as a folder in mods. Run first makes a new temporary folder inside mods
 * and refuses to reuse one that already exists. It then takes the install lock on that folder and
 * unpacks the archive into it. Finally it swaps the result in over any same-named mod, which is
 * parked in the temporary folder until the swap is done. A throw leaves the temporary folder for
 * the caller to remove.
 */
#include "views/install/ModInstallation.h"

#include "platform/LongPath.h"
#include "service/Errors.h"
#include "views/install/FileErrorText.h"
#include "views/install/FolderReplacement.h"
#include "views/install/InstallLock.h"
#include "views/install/InstallNames.h"
#include "views/install/PathText.h"
#include "views/install/ZipExtraction.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <optional>
#include <system_error>

namespace ZEMClient::Views {

namespace {

    namespace fs = std::filesystem;

    const QString ArchiveSuffix = QStringLiteral(".zip");

    // The one folder at the top of an unpacked archive that holds nothing else.
    std::optional<fs::path> SingleTopFolder(const fs::path& folder)
    {
        std::error_code code;
        // The error_code overloads make an unreadable folder give nullopt instead of throwing.
        fs::directory_iterator it(Platform::LongPath(folder), code);
        if (code || it == fs::directory_iterator())
            return std::nullopt;
        const fs::directory_entry only = *it;
        // A second entry after the first means the archive has several top-level items, so no
        // single folder is taken.
        if (it.increment(code); code || it != fs::directory_iterator())
            return std::nullopt;
        // is_directory follows links, so the symlink test comes first: only a real folder is
        // unwrapped.
        if (only.is_symlink(code) || !only.is_directory(code))
            return std::nullopt;
        // Built from the caller's folder and not from the long-path form that LongPath produced.
        return folder / only.path().filename();
    }

}

ModInstallation::ModInstallation(const QString& archive, const QString& modsDirectory)
    : m_archive(archive)
    , m_mods(modsDirectory)
    , m_temporary(NativePath(QDir(modsDirectory).filePath(NewTemporaryFolderName())))
{
}

QString ModInstallation::Run()
{
    // For example, "Foo.zip" gives "Foo".
    const QString name = QFileInfo(m_archive).fileName().chopped(ArchiveSuffix.size());
    // Such a name would put the mod in place of mods itself, or above it.
    if (IsOnlyDotsAndBlanks(name))
        throw InvalidOperationError(u"压缩包名称“" + QFileInfo(m_archive).fileName() + u"”不能用作模组文件夹的名称。");
    const QString target = NativePath(QDir(m_mods).filePath(name));

    const fs::path temporary = PathFromQString(m_temporary);
    std::error_code code;
    // create_directory returns false with no error when the folder already exists; that case is
    // reported as file_exists, so an existing folder is never reused.
    if (!fs::create_directory(Platform::LongPath(temporary), code))
        throw FileSystemError(
            u"无法创建文件夹“" + m_temporary + u"”：" + FileErrorText(code ? code : std::make_error_code(std::errc::file_exists)) + u'。');
    InstallLock lock(temporary);
    const fs::path unpacked = temporary / InstallNames::UnpackedFolder;
    ExtractZipToDirectory(m_archive, QStringFromPath(unpacked));
    // The swap and the removal take the paths as the user's messages name
    // them and lengthen them themselves.
    const fs::path source = SingleTopFolder(unpacked).value_or(unpacked);
    ReplaceFolder(source, PathFromQString(target), temporary / InstallNames::ReplacedFolder);
    // Released before DeleteFolder removes the folder the lock was taken on.
    lock.Release();
    DeleteFolder(temporary);
    return target;
}

}
