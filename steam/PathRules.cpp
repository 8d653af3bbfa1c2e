/*
 * Implements the Steam path text rules on plain strings for either separator style, so they touch
 * the file system only in FullPath and the existence tests. NormalizePathText cleans registry and
 * library text, and JoinPath, RemoveTrailingSeparators and ParentFolder then assemble and take
 * apart that cleaned text.
 */
#include "steam/PathRules.h"

#include "steam/TextRules.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace SteamPathHelper {

namespace {

    bool IsSeparator(QChar c, PathStyle style)
    {
        // POSIX counts only the slash, since a backslash is an ordinary name character there;
        // Windows accepts both.
        return c == u'/' || (style == PathStyle::Windows && c == u'\\');
    }

    // The length of the root that a parent never goes above: "X:\" and a
    // leading separator on Windows, the leading slash on POSIX.
    qsizetype RootLength(const QString& path, PathStyle style)
    {
        // Example: "C:\x" gives 3, the drive-relative "C:x" gives 2, and "\x" in Windows style
        // gives 1.
        if (style == PathStyle::Windows && path.size() >= 2 && path[1] == u':' && path[0].isLetter())
            return path.size() >= 3 && IsSeparator(path[2], style) ? 3 : 2;
        return !path.isEmpty() && IsSeparator(path[0], style) ? 1 : 0;
    }

}

QChar Separator(PathStyle style)
{
    return style == PathStyle::Windows ? QChar(u'\\') : QChar(u'/');
}

QString NormalizePathText(const QString& path, PathStyle style)
{
    QString text = path;
    if (style == PathStyle::Windows)
        text.replace(u'/', u'\\');
    else
        text.replace(u'\\', u'/');
    // Trimming comes before quote removal, so spaces outside the quotes go; spaces inside the
    // quotes stay, because nothing trims again.
    text = SteamVDFParser::TrimWhiteSpace(text);
    // A quote at either end starts the strip; each end then loses every quote it has, so a run of
    // several leading quotes goes as well.
    if (!text.isEmpty() && (text.front() == u'"' || text.back() == u'"')) {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && text[begin] == u'"')
            ++begin;
        while (end > begin && text[end - 1] == u'"')
            --end;
        text = text.sliced(begin, end - begin);
    }
    return text;
}

QString JoinPath(const QString& left, const QString& right, PathStyle style)
{
    // An empty left part gives the right part unchanged, with no leading separator.
    if (left.isEmpty())
        return right;
    if (IsSeparator(left.back(), style))
        return left + right;
    return left + Separator(style) + right;
}

QString RemoveTrailingSeparators(const QString& path, PathStyle style)
{
    const QChar separator = Separator(style);
    qsizetype end = path.size();
    // Only the style's own separator is stripped, so in Windows style a trailing slash stays
    // unless the text was normalised first.
    while (end > 0 && path[end - 1] == separator)
        --end;
    // In POSIX style a text of separators only keeps the root "/"; in Windows style it becomes the
    // empty text.
    if (style == PathStyle::Posix && end == 0 && !path.isEmpty())
        return QString(separator);
    return path.first(end);
}

std::optional<QString> ParentFolder(const QString& path, PathStyle style)
{
    const qsizetype root = RootLength(path, style);
    qsizetype last = path.size() - 1;
    // Scans back to the last separator past the root; for "C:\a\b" with root 3 it stops at index 4
    // and the parent is "C:\a".
    while (last >= root && !IsSeparator(path[last], style))
        --last;
    if (last < root)
        return root == path.size() ? std::nullopt : std::optional<QString>(path.first(root));
    // Separators that run together end the parent as one.
    qsizetype end = last;
    // Example "/a//b" in POSIX style: last is 3, end backs up to 2, giving "/a"; the loop stops at
    // the root, so "//b" gives "/".
    while (end > root && IsSeparator(path[end - 1], style))
        --end;
    return path.first(end);
}

QString FullPath(const QString& path)
{
    try {
        std::error_code error;
        // The error_code overload reports its own failure without throwing, and lexically_normal
        // resolves "." and ".." by text alone, without looking at the disk.
        const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path.toStdU16String()), error);
        if (error)
            return path;
        return QString::fromStdU16String(absolute.lexically_normal().u16string());
    } catch (const std::exception&) {
        // A text that is no path of this system (a lone surrogate) stays as it is.
        return path;
    }
}

bool FolderExists(const QString& path)
{
    // The empty text is refused up front, and a file at the path counts as no folder.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool FileExists(const QString& path)
{
    // A folder at the path counts as no file.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

}
