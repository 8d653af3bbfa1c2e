/*
 * Finds and removes what interrupted installs left in the program folder, in two passes.
 * FindInstallLeftovers walks the loader staging folders beside pml and the temporary folders in
 * pml/mods that no running install locks, undoes their renames (a journal roll-back, or a replaced
 * mod put back), and gathers each folder and pml into an InstallLeftovers. RemoveInstallLeftovers
 * later deletes those folders and sweeps pml for side files. InstallCleanupLine turns both results
 * into one log line.
 */
#include "views/install/InterruptedInstalls.h"

#include "platform/FileTree.h"
#include "platform/LongPath.h"
#include "service/Errors.h"
#include "views/install/FileErrorText.h"
#include "views/install/FolderReplacement.h"
#include "views/install/InstallLock.h"
#include "views/install/InstallNames.h"
#include "views/install/LoaderJournal.h"
#include "views/install/PathText.h"

#include <exception>
#include <system_error>

namespace ZEMClient::Views {

namespace fs = std::filesystem;
using Platform::LongPath;

namespace {

    bool IsRealFolder(const fs::path& path)
    {
        std::error_code code;
        // symlink_status keeps a link to a folder from counting as one, and Platform::IsLink is
        // checked too; an error leaves the status unknown, so the answer is false.
        return fs::is_directory(fs::symlink_status(LongPath(path), code)) && !Platform::IsLink(path);
    }

    bool Exists(const fs::path& path)
    {
        std::error_code code;
        return fs::exists(fs::symlink_status(LongPath(path), code));
    }

    // The folders directly in `folder` that bear one of our names and that no
    // install of a client running now holds.
    template <typename Test> std::vector<fs::path> OurFolders(const fs::path& folder, Test isOurs)
    {
        std::vector<fs::path> found;
        std::error_code code;
        // A folder that cannot be listed yields nothing; an error partway stops the walk with what
        // was found so far.
        for (fs::directory_iterator it(LongPath(folder), code), end; !code && it != end; it.increment(code)) {
            // The path is rebuilt from folder and the entry's name, so results keep the caller's
            // form rather than the one LongPath gave the listing.
            const fs::path path = folder / it->path().filename();
            if (isOurs(path) && IsRealFolder(path) && !InstallLock::IsHeld(path))
                found.push_back(path);
        }
        return found;
    }

    // A mod that was moved aside to make way for a new one waits alone in
    // the temporary folder's "replaced"; it goes back when the new one never
    // took its place.
    bool PutBackReplacedMod(const fs::path& temporary, const fs::path& mods)
    {
        const fs::path replaced = temporary / InstallNames::ReplacedFolder;
        if (!IsRealFolder(replaced))
            return false;
        std::error_code code;
        fs::directory_iterator it(LongPath(replaced), code);
        // Exactly one real folder must wait in replaced: an error, an empty folder or a second
        // entry means nothing is moved.
        if (code || it == fs::directory_iterator())
            return false;
        const fs::path mod = replaced / it->path().filename();
        if (it.increment(code); code || it != fs::directory_iterator() || !IsRealFolder(mod))
            return false;
        const fs::path place = mods / mod.filename();
        // When the place is taken, nothing is moved back, and the old copy goes with the temporary
        // folder when it is deleted.
        if (Exists(place))
            return false;
        // MoveFolder throws on failure; the caller then leaves the temporary folder off the
        // deletion list, so the old mod survives for the next start.
        MoveFolder(mod, place);
        return true;
    }

    QString Failed(const fs::path& leftover)
    {
        return u"“" + NativePath(leftover) + u"”：" + FailureMessage(std::current_exception());
    }

    void FindLeftovers(const fs::path& program, InstallLeftovers& leftovers)
    {
        const fs::path pml = program / "pml";
        for (const fs::path& staging : OurFolders(program, InstallNames::IsLoaderStaging)) {
            try {
                if (HasLoaderJournal(staging)) {
                    RollBackLoaderInstall(staging, pml);
                    ++leftovers.Restored;
                }
                // A folder joins the deletion list only after its roll-back succeeded; one that
                // threw stays on disk, its journal with it.
                leftovers.Folders.push_back(staging);
            } catch (...) {
                leftovers.Failures.append(Failed(staging));
            }
        }
        const fs::path mods = pml / "mods";
        for (const fs::path& temporary : OurFolders(mods, InstallNames::IsTemporaryFolder)) {
            try {
                if (PutBackReplacedMod(temporary, mods))
                    ++leftovers.Restored;
                leftovers.Folders.push_back(temporary);
            } catch (...) {
                leftovers.Failures.append(Failed(temporary));
            }
        }
        std::error_code code;
        // fs::status follows links here; Pml stays empty unless pml is a folder, which skips the
        // side-file sweep.
        if (fs::is_directory(fs::status(LongPath(pml), code)))
            leftovers.Pml = pml;
    }

    // Our folders below pml are skipped: a temporary folder of an install
    // that runs now holds side files that are still being written.
    void RemoveSideFiles(const fs::path& pml, LeftoverRemoval& removal)
    {
        const fs::path root = LongPath(pml);
        std::error_code code;
        // skip_permission_denied leaves unreadable folders out instead of ending the walk; any
        // other error ends it.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, code);
        for (const fs::recursive_directory_iterator end; !code && it != end; it.increment(code)) {
            const fs::path& path = it->path();
            std::error_code unknown;
            const fs::file_status status = it->symlink_status(unknown);
            if (fs::is_directory(status)) {
                // Not descending into our folders or linked folders means nothing is deleted
                // through a link or under a running install.
                if (InstallNames::IsTemporaryFolder(path) || InstallNames::IsLoaderStaging(path) || Platform::IsLink(path))
                    it.disable_recursion_pending();
                continue;
            }
            if (!fs::is_regular_file(status) || !InstallNames::IsSideFile(path))
                continue;
            std::error_code removed;
            // remove returns false without an error when the file is already gone, which counts as
            // neither removed nor failed.
            if (fs::remove(path, removed))
                ++removal.Removed;
            else if (removed)
                removal.Failures.append(u"“" + NativePath(pml / path.lexically_relative(root)) + u"”：" + FileErrorText(removed));
        }
    }

}

InstallLeftovers FindInstallLeftovers(const QString& programDirectory) noexcept
{
    InstallLeftovers leftovers;
    try {
        // Each leftover has its own catch, so one bad folder never stops the others; this outer
        // catch covers the rest, such as the path conversion.
        FindLeftovers(PathFromQString(NativePath(programDirectory)), leftovers);
    } catch (...) {
        leftovers.Failures.append(FailureMessage(std::current_exception()));
    }
    return leftovers;
}

LeftoverRemoval RemoveInstallLeftovers(const InstallLeftovers& leftovers) noexcept
{
    LeftoverRemoval removal;
    try {
        for (const fs::path& folder : leftovers.Folders) {
            try {
                DeleteFolder(folder);
                ++removal.Removed;
            } catch (...) {
                removal.Failures.append(Failed(folder));
            }
        }
        if (!leftovers.Pml.empty())
            RemoveSideFiles(leftovers.Pml, removal);
    } catch (...) {
        removal.Failures.append(FailureMessage(std::current_exception()));
    }
    return removal;
}

std::optional<QString> InstallCleanupLine(const InstallLeftovers& leftovers, const LeftoverRemoval& removal)
{
    const QStringList failures = leftovers.Failures + removal.Failures;
    // Example: Removed 3, Restored 1 and no failures give the cleaned line with 3 items, the
    // put-back clause with 1 install, and a full stop.
    if (leftovers.Restored == 0 && removal.Removed == 0 && failures.isEmpty())
        return std::nullopt;
    QString line = QStringLiteral("已清理上次中断的安装留下的临时文件（") + QString::number(removal.Removed) + u" 项）";
    if (leftovers.Restored > 0)
        line += u"，并把它移走的原有文件放回了原处（" + QString::number(leftovers.Restored) + u" 次安装）";
    line += u'。';
    if (!failures.isEmpty())
        line += u"以下内容未能清理，这不影响运行：" + failures.join(QStringLiteral("；"));
    return line;
}

}
