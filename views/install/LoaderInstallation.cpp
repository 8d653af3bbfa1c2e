#include "views/install/LoaderInstallation.h"

#include "platform/FileTree.h"
#include "platform/LongPath.h"
#include "service/Errors.h"
#include "views/install/FileErrorText.h"
#include "views/install/FolderReplacement.h"
#include "views/install/InstallLock.h"
#include "views/install/InstallNames.h"
#include "views/install/LoaderJournal.h"
#include "views/install/Logging.h"
#include "views/install/PathText.h"
#include "views/install/ZipExtraction.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ZEMClient::Views {

namespace fs = std::filesystem;
using Platform::LongPath;

namespace {

    // One step of the move phase: a folder to make in pml, or a file to move
    // in (its place relative to pml; empty for pml itself), and whether a
    // file is there to be kept aside.
    struct Step {
        bool Folder;
        fs::path Relative;
        bool Replaces = false;
    };

    fs::file_status StatusOf(const fs::path& path)
    {
        std::error_code code;
        return fs::symlink_status(LongPath(path), code);
    }

    [[noreturn]] void Throw(const QString& action, const fs::path& path, const std::error_code& code)
    {
        throw FileSystemError(action + u"“" + NativePath(path) + u"”：" + FileErrorText(code) + u'。');
    }

    // Path order, with each folder right before what it holds, makes the
    // moves the same on every system, whatever order a folder lists in.
    std::string OrderKey(const fs::path& relative)
    {
        const std::u8string text = relative.generic_u8string();
        std::string key(text.begin(), text.end());
        std::replace(key.begin(), key.end(), '/', '\x01');
        return key;
    }

    // What the move phase will do, decided from the unpacked files and pml
    // before anything in pml changes, so that what can be refused is refused
    // while pml is untouched. Nothing is written through a link in pml; a
    // folder's place that is already a folder (or a link to one, with nothing
    // below it) needs nothing made.
    std::vector<Step> PlanMoves(const fs::path& fresh, const fs::path& pml)
    {
        std::vector<std::pair<std::string, Step>> planned;
        std::error_code code;
        const fs::file_status top = fs::status(LongPath(pml), code);
        if (!fs::exists(top))
            planned.push_back({ std::string(), { true, {} } });
        else if (!fs::is_directory(top))
            throw FileSystemError(u"无法创建文件夹“" + NativePath(pml) + u"”：那里已有一个同名的文件。");
        const fs::path root = LongPath(fresh);
        fs::path checkedFolder;
        for (fs::recursive_directory_iterator it(root, code), end; it != end; it.increment(code)) {
            const fs::path relative = it->path().lexically_relative(root);
            const fs::path place = pml / relative;
            // Entries of one folder mostly follow each other.
            if (relative.has_parent_path() && relative.parent_path() != checkedFolder) {
                if (Platform::IsLink(LongPath(place.parent_path())))
                    throw ArchiveError(
                        u"“" + NativePath(relative) + u"”要写入的文件夹“" + NativePath(place.parent_path()) + u"”是符号链接，已拒绝解压。");
                checkedFolder = relative.parent_path();
            }
            const fs::file_status status = StatusOf(place);
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                if (!fs::exists(status))
                    planned.push_back({ OrderKey(relative), { true, relative } });
                else if (!fs::is_directory(fs::status(LongPath(place), ignored)))
                    throw FileSystemError(u"无法创建文件夹“" + NativePath(place) + u"”：那里已有一个同名的文件。");
            } else {
                if (fs::is_directory(status) && !Platform::IsLink(LongPath(place)))
                    throw FileSystemError(u"无法放入文件“" + NativePath(place) + u"”：那里已有一个同名的文件夹。");
                planned.push_back({ OrderKey(relative), { false, relative, fs::exists(status) } });
            }
        }
        if (code)
            Throw(QStringLiteral("无法读取文件夹"), fresh, code);
        std::sort(planned.begin(), planned.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Step> steps;
        steps.reserve(planned.size());
        for (auto& [key, step] : planned)
            steps.push_back(std::move(step));
        return steps;
    }

    // Takes the steps in order; the folders for the old files are made as
    // they are first needed.
    class Mover final {
    public:
        Mover(const fs::path& staging, const fs::path& pml)
            : m_staging(staging)
            , m_pml(pml)
        {
        }

        void Take(const Step& step)
        {
            std::error_code code;
            if (step.Folder) {
                const fs::path folder = Under(m_pml, step.Relative);
                if (!fs::create_directory(LongPath(folder), code))
                    Throw(QStringLiteral("无法创建文件夹"), folder, code ? code : std::make_error_code(std::errc::file_exists));
                return;
            }
            const fs::path place = m_pml / step.Relative;
            if (step.Replaces) {
                const fs::path old = m_staging / InstallNames::OldFiles / step.Relative;
                if (old.parent_path() != m_asideFolder) {
                    fs::create_directories(LongPath(old.parent_path()), code);
                    if (code)
                        Throw(QStringLiteral("无法创建文件夹"), old.parent_path(), code);
                    m_asideFolder = old.parent_path();
                }
                MoveLoaderPath(place, old, QStringLiteral("移动到"));
            }
            MoveLoaderPath(m_staging / InstallNames::NewFiles / step.Relative, place, QStringLiteral("移动到"));
        }

    private:
        fs::path m_staging;
        fs::path m_pml;
        fs::path m_asideFolder;
    };

    void MoveIn(const std::vector<Step>& steps, const fs::path& staging, const fs::path& pml)
    {
        // Every step is in the journal before the first is taken; one not yet
        // taken needs nothing undone. The journal is closed before a
        // roll-back reads and removes it.
        try {
            LoaderJournal journal(staging);
            for (const Step& step : steps) {
                if (step.Folder)
                    journal.Folder(step.Relative);
                else
                    journal.File(step.Relative);
            }
            journal.Flush();
            Mover mover(staging, pml);
            for (const Step& step : steps)
                mover.Take(step);
            journal.Commit();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            try {
                RollBackLoaderInstall(staging, pml);
            } catch (...) {
                // The journal stays, and the next start tries again.
                throw FileSystemError(FailureMessage(failure) + u"模组加载器的旧文件也未能全部放回“" + NativePath(pml) + u"”："
                    + FailureMessage(std::current_exception()) + u"下次启动时会再次尝试放回。");
            }
            std::rethrow_exception(failure);
        }
    }

}

QString NewLoaderStagingName()
{
    return QString::fromLatin1(InstallNames::LoaderStagingPrefix.data(), qsizetype(InstallNames::LoaderStagingPrefix.size()))
        + QUuid::createUuid().toString(QUuid::Id128);
}

void RemoveLoaderStaging(const fs::path& staging) noexcept
{
    try {
        DeleteFolder(staging);
    } catch (const std::exception& e) {
        qCWarning(lcViews).noquote() << "could not delete" << NativePath(staging) << ':' << e.what();
    } catch (...) {
        qCWarning(lcViews).noquote() << "could not delete" << NativePath(staging);
    }
}

InstalledLoader InstallModLoader(const QString& archive, const QString& programDirectory)
{
    const QDir program(programDirectory);
    const fs::path pml = PathFromQString(NativePath(program.filePath(QStringLiteral("pml"))));
    const fs::path staging = PathFromQString(NativePath(program.filePath(NewLoaderStagingName())));
    std::error_code code;
    if (!fs::create_directory(LongPath(staging), code))
        Throw(QStringLiteral("无法创建文件夹"), staging, code ? code : std::make_error_code(std::errc::file_exists));
    std::optional<InstallLock> lock;
    try {
        lock.emplace(staging);
        ExtractZipToDirectory(archive, QStringFromPath(staging / InstallNames::NewFiles));
        MoveIn(PlanMoves(staging / InstallNames::NewFiles, pml), staging, pml);
    } catch (...) {
        lock.reset();
        // A journal left after a failed roll-back keeps the staging folder
        // for the next start.
        if (!HasLoaderJournal(staging))
            RemoveLoaderStaging(staging);
        throw;
    }
    return { QStringFromPath(pml), staging };
}

}
