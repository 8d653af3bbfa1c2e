#include "views/install/EntryPaths.h"

#include "service/FileNames.h"

#include <algorithm>

namespace ZEMClient::Views {

namespace {

    // Characters that no Windows file name holds; ':' is the stream of a file.
    bool IsRefusedOnWindows(QChar c)
    {
        return c.unicode() < 32 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*' || c == u':';
    }

    bool IsDriveLetter(QStringView path)
    {
        return path.size() >= 2 && path[1] == u':' && ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
    }

}

std::optional<EntryNameFault> PlaceEntry(QStringView name, QStringList& segments)
{
    QString path = name.toString();
    path.replace(u'\\', u'/');
    if (path.startsWith(u'/') || IsDriveLetter(path))
        return EntryNameFault::Outside;
    segments.clear();
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u".")
            continue;
        if (segment == u"..") {
            if (segments.isEmpty())
                return EntryNameFault::Outside;
            segments.removeLast();
            continue;
        }
        // Windows drops a final dot or blank ("foo. " is written as
        // "foo"), so two entries could meet in one file, and ".. " could
        // climb.
        if (IsOnlyDotsAndBlanks(segment))
            return EntryNameFault::Outside;
        if (segment.endsWith(u'.') || segment.endsWith(u' ') || FileNames::IsWindowsDeviceName(segment)
            || std::any_of(segment.begin(), segment.end(), IsRefusedOnWindows))
            return EntryNameFault::NotForWindows;
        segments.append(segment);
    }
    return std::nullopt;
}

bool IsOnlyDotsAndBlanks(QStringView name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.' || c == u' '; });
}

std::optional<QStringList> EntryPathSegments(QStringView name)
{
    QStringList segments;
    if (PlaceEntry(name, segments))
        return std::nullopt;
    return segments;
}

}
