/*
 * Moves, replaces and deletes folders, with Chinese error messages. ReplaceFolder swaps a source
 * folder into a target through the supplied move: an existing target goes first into a newly
 * created aside folder, then the source moves in. If that fails, the old copy is moved back. The
 * aside folder is removed after success or after a rollback, and a failure to remove it is only
 * logged. MoveFolder is a single rename that throws FileSystemError, and DeleteFolder rewraps
 * removal errors the same way.
 */
#include "views/install/FolderReplacement.h"

#include "platform/FileTree.h"
#include "platform/LongPath.h"
#include "service/Errors.h"
#include "views/install/FileErrorText.h"
#include "views/install/Logging.h"
#include "views/install/PathText.h"

#include <QDir>
#include <QUuid>

#include <system_error>

namespace ZEMClient::Views {

namespace fs = std::filesystem;

namespace {

    // The old copy is already out of the way, so a folder aside that cannot be
    // deleted must not turn a finished swap into a failure.
    void RemoveAside(const fs::path& aside) noexcept
    {
        try {
            Platform::RemoveTree(aside);
        } catch (const std::exception& e) {
            qCWarning(lcViews).noquote() << "could not delete" << NativePath(aside) << ':' << e.what();
        } catch (...) {
            qCWarning(lcViews).noquote() << "could not delete" << NativePath(aside);
        }
    }

}

QString NewTemporaryFolderName()
{
    // Gives ".temp_" followed by 32 hex digits of a random UUID, so siblings do not collide.
    return u".temp_" + QUuid::createUuid().toString(QUuid::Id128);
}

void MoveFolder(const fs::path& from, const fs::path& to)
{
    std::error_code code;
    // A rename cannot cross volumes; that case fails with cross_device_link, which has its own
    // message.
    fs::rename(Platform::LongPath(from), Platform::LongPath(to), code);
    if (code)
        throw FileSystemError(u"无法把文件夹“" + NativePath(from) + u"”移动到“" + NativePath(to) + u"”：" + FileErrorText(code) + u'。');
}

void ReplaceFolder(const fs::path& source, const fs::path& target, const fs::path& aside, const FolderMove& move)
{
    std::error_code code;
    const fs::path place = Platform::LongPath(target);
    // symlink_status sees a dangling link too, so anything at all in the place counts as present.
    const bool replacing = fs::exists(fs::symlink_status(place, code));
    // Only a folder (or a link to one) makes way; anything else in the place
    // is the user's, and the swap fails with it untouched.
    if (replacing && !fs::is_directory(fs::status(place, code)))
        throw FileSystemError(u"无法放入文件夹“" + NativePath(target) + u"”：那里已有一个同名的文件。");
    const fs::path backup = aside / target.filename();
    if (replacing) {
        // create_directory returns false without an error when the folder already exists. That
        // case is reported as file_exists, so an existing aside folder is never reused.
        if (!fs::create_directory(Platform::LongPath(aside), code))
            throw FileSystemError(u"无法创建文件夹“" + NativePath(aside) + u"”："
                + FileErrorText(code ? code : std::make_error_code(std::errc::file_exists)) + u'。');
        try {
            move(target, backup);
        } catch (...) {
            // The aside folder, still empty, is removed and the original error is rethrown.
            RemoveAside(aside);
            throw;
        }
    }
    try {
        move(source, target);
    } catch (...) {
        if (replacing) {
            try {
                // The old copy goes back before the aside folder is removed, so removing the
                // folder does not delete it.
                move(backup, target);
            } catch (...) {
                // The aside folder is kept here, since it holds the only old copy, and the
                // original error is nested inside the new one.
                std::throw_with_nested(
                    FileSystemError(u"新的文件夹无法移入，旧的文件夹也无法移回，它现在位于“" + NativePath(backup) + u"”。"));
            }
            RemoveAside(aside);
        }
        throw;
    }
    // On success, removing the aside folder also deletes the old copy.
    if (replacing)
        RemoveAside(aside);
}

void DeleteFolder(const fs::path& folder)
{
    try {
        Platform::RemoveTree(folder);
    } catch (const fs::filesystem_error& e) {
        // Only filesystem_error is rewrapped with its path; other exceptions from RemoveTree pass
        // through unchanged.
        throw FileSystemError(FileErrorText(QStringLiteral("无法删除"), e));
    }
}

}
