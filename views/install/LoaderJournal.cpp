#include "views/install/LoaderJournal.h"

#include "platform/LongPath.h"
#include "service/Errors.h"
#include "views/install/FileErrorText.h"
#include "views/install/InstallNames.h"
#include "views/install/PathText.h"

#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace ZEMClient::Views {

namespace fs = std::filesystem;

namespace {

    // A record is a kind letter, the path's length in bytes, ":", the path as
    // UTF-8 with "/" between its parts, and a line end, so that any name fits
    // and a record cut short by a kill shows as such.
    struct Step {
        char Kind;
        fs::path Relative;
    };

    // Every step names a place below pml; a record that does not is not ours
    // to follow.
    bool IsInside(const Step& step)
    {
        if (step.Relative.has_root_name() || step.Relative.has_root_directory())
            return false;
        for (const fs::path& part : step.Relative)
            if (part == "..")
                return false;
        return step.Kind == 'd' || !step.Relative.empty();
    }

    std::vector<Step> ReadJournal(const fs::path& journal)
    {
        std::ifstream file(Platform::LongPath(journal), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<Step> steps;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t colon = text.find(':', at);
            if (colon == std::string::npos || colon == at + 1 || (text[at] != 'd' && text[at] != 'f'))
                break;
            std::size_t length = 0;
            bool digits = colon - at - 1 <= 9;
            for (std::size_t i = at + 1; digits && i < colon; ++i) {
                digits = text[i] >= '0' && text[i] <= '9';
                length = length * 10 + std::size_t(text[i] - '0');
            }
            // The last record may have been cut short: its step was never taken.
            if (!digits || colon + 1 + length >= text.size() || text[colon + 1 + length] != '\n')
                break;
            const std::string bytes = text.substr(colon + 1, length);
            Step step { text[at], fs::path(std::u8string(bytes.begin(), bytes.end())) };
            if (IsInside(step))
                steps.push_back(std::move(step));
            at = colon + 2 + length;
        }
        return steps;
    }

    bool Exists(const fs::path& path)
    {
        std::error_code code;
        return fs::exists(fs::symlink_status(Platform::LongPath(path), code));
    }

    // Puts one file's place back. The new file goes back to new before the
    // old one returns, so that a second run, after a kill in between, sees
    // the same state as the first.
    void RollBackFile(const fs::path& staging, const fs::path& pml, const fs::path& relative)
    {
        const fs::path fresh = staging / InstallNames::NewFiles / relative;
        const fs::path old = staging / InstallNames::OldFiles / relative;
        const fs::path place = pml / relative;
        if (!Exists(fresh) && Exists(place))
            MoveLoaderPath(place, fresh, QStringLiteral("放回"));
        if (Exists(old))
            MoveLoaderPath(old, place, QStringLiteral("放回"));
    }

    // Only an empty folder goes: anything in it is not ours.
    void RollBackFolder(const fs::path& pml, const fs::path& relative)
    {
        const fs::path folder = Under(pml, relative);
        std::error_code code;
        const fs::file_status status = fs::symlink_status(Platform::LongPath(folder), code);
        if (fs::is_directory(status) && fs::is_empty(Platform::LongPath(folder), code))
            fs::remove(Platform::LongPath(folder), code);
    }

}

LoaderJournal::LoaderJournal(const fs::path& staging)
    : m_path(staging / InstallNames::Journal)
    , m_file(Platform::LongPath(m_path), std::ios::binary | std::ios::trunc)
{
    if (!m_file)
        throw FileSystemError(u"无法创建文件“" + NativePath(m_path) + u"”。");
}

void LoaderJournal::Folder(const fs::path& relative)
{
    Append('d', relative);
}

void LoaderJournal::File(const fs::path& relative)
{
    Append('f', relative);
}

void LoaderJournal::Append(char kind, const fs::path& relative)
{
    const std::u8string path = relative.generic_u8string();
    std::string record(1, kind);
    record += std::to_string(path.size()) + ':';
    record.append(path.begin(), path.end());
    record += '\n';
    if (!m_file.write(record.data(), std::streamsize(record.size())))
        throw FileSystemError(u"无法写入文件“" + NativePath(m_path) + u"”。");
}

void LoaderJournal::Flush()
{
    if (!m_file.flush())
        throw FileSystemError(u"无法写入文件“" + NativePath(m_path) + u"”。");
}

void LoaderJournal::Commit()
{
    m_file.close();
    if (!m_file)
        throw FileSystemError(u"无法写入文件“" + NativePath(m_path) + u"”。");
    std::error_code code;
    if (!fs::remove(Platform::LongPath(m_path), code) || code)
        throw FileSystemError(u"无法删除文件“" + NativePath(m_path) + u"”："
            + FileErrorText(code ? code : std::make_error_code(std::errc::no_such_file_or_directory)) + u'。');
}

fs::path Under(const fs::path& root, const fs::path& relative)
{
    return relative.empty() ? root : root / relative;
}

void MoveLoaderPath(const fs::path& from, const fs::path& to, const QString& how)
{
    std::error_code code;
    fs::rename(Platform::LongPath(from), Platform::LongPath(to), code);
    if (code)
        throw FileSystemError(u"无法把“" + NativePath(from) + u"”" + how + u"“" + NativePath(to) + u"”：" + FileErrorText(code) + u'。');
}

bool HasLoaderJournal(const fs::path& staging)
{
    return Exists(staging / InstallNames::Journal);
}

void RollBackLoaderInstall(const fs::path& staging, const fs::path& pml)
{
    const fs::path journal = staging / InstallNames::Journal;
    if (!Exists(journal))
        return;
    const std::vector<Step> steps = ReadJournal(journal);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->Kind == 'f')
            RollBackFile(staging, pml, step->Relative);
        else
            RollBackFolder(pml, step->Relative);
    }
    std::error_code code;
    fs::remove(Platform::LongPath(journal), code);
    if (code)
        throw FileSystemError(u"无法删除文件“" + NativePath(journal) + u"”：" + FileErrorText(code) + u'。');
}

}
