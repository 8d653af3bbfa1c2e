/*
 * Moves, replaces and deletes folders, turning errors into FileSystemError with messages in the
 * user's language. ReplaceFolder takes its mover as a parameter, MoveFolder by default, and relies
 * on DeleteFolder only after the new folder is in place.
 */
#include "views/FolderReplacement.h"

#include "platform/FileTree.h"
#include "service/Errors.h"
#include "views/FileErrorText.h"

#include <QDir>

#include <system_error>

namespace ZEMClient::Views {

namespace fs = std::filesystem;

namespace {

    QString Native(const fs::path& path)
    {
        return QDir::toNativeSeparators(QStringFromPath(path));
    }

}

void MoveFolder(const fs::path& from, const fs::path& to)
{
    std::error_code code;
    fs::rename(from, to, code);
    if (code)
        throw FileSystemError(u"无法把文件夹“" + Native(from) + u"”移动到“" + Native(to) + u"”：" + FileErrorText(code) + u'。');
}

void ReplaceFolder(const fs::path& source, const fs::path& target, const fs::path& backup, const FolderMove& move)
{
    std::error_code code;
    // symlink_status makes a link at target count as present without following it; a status that
    // cannot be read counts as absent.
    const bool replacing = fs::exists(fs::symlink_status(target, code));
    if (replacing)
        move(target, backup);
    try {
        move(source, target);
    } catch (...) {
        if (replacing) {
            try {
                move(backup, target);
            } catch (...) {
                // The nested exception keeps the move's own error, and the message names backup,
                // where the old folder now lies.
                std::throw_with_nested(FileSystemError(u"新的文件夹无法移入，旧的文件夹也无法移回，它现在位于“" + Native(backup) + u"”。"));
            }
        }
        // The original failure is rethrown once the old folder is back in place.
        throw;
    }
    if (replacing)
        DeleteFolder(backup);
}

void DeleteFolder(const fs::path& folder)
{
    try {
        Platform::RemoveTree(folder);
    } catch (const fs::filesystem_error& e) {
        throw FileSystemError(FileErrorText(QStringLiteral("无法删除"), e));
    }
}

}
