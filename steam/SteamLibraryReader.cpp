#include "steam/SteamLibraryReader.h"

#include "steam/PathRules.h"
#include "steam/SteamFailure.h"
#include "steam/TextRules.h"
#include "steam/VdfParser.h"

#include <QDir>
#include <QFile>

namespace SteamPathHelper {

namespace {

    QString ReadLibraryFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw LibraryFileError(u"无法读取文件：" + QDir::toNativeSeparators(path) + u"（" + file.errorString() + u"）");
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw LibraryFileError(u"无法读取文件：" + QDir::toNativeSeparators(path) + u"（" + file.errorString() + u"）");
        return SteamVDFParser::DecodeFileText(bytes);
    }

}

QStringList SteamLibraryReader::GetSteamLibraries(const QString& steamRoot)
{
    QStringList libraries;
    AddLibrary(libraries, steamRoot);

    const QString file = JoinPath(
        JoinPath(steamRoot, QStringLiteral(u"steamapps"), NativePathStyle), QStringLiteral(u"libraryfolders.vdf"), NativePathStyle);
    if (!FileExists(file))
        return libraries;

    const auto root = SteamVDFParser::VdfParser::Parse(ReadLibraryFile(file));
    const SteamVDFParser::VdfNode* folders = root->Children.Find(u"libraryfolders");
    if (folders == nullptr)
        return libraries;

    // Newer files give each library an object with its "path"; older ones map
    // a number straight to the path. Leaves that are no folder fail the test
    // in AddLibrary.
    for (const auto& entry : folders->Children) {
        const SteamVDFParser::VdfNode* path = entry.Node->Children.Find(u"path");
        if (path != nullptr && !SteamVDFParser::IsBlank(path->Value))
            AddLibrary(libraries, *path->Value);
        else if (!SteamVDFParser::IsBlank(entry.Node->Value))
            AddLibrary(libraries, *entry.Node->Value);
    }
    return libraries;
}

void SteamLibraryReader::AddLibrary(QStringList& libraries, const QString& candidate)
{
    if (SteamVDFParser::IsBlank(candidate))
        return;
    const QString normalized = NormalizePath(candidate);
    if (!FolderExists(JoinPath(normalized, QStringLiteral(u"steamapps"), NativePathStyle)))
        return;
    const QString library = RemoveTrailingSeparators(FullPath(normalized), NativePathStyle);
    // Listed entries are already full and trimmed. Making them full again would
    // turn a drive root kept as "D:" into the current folder of drive D.
    for (const QString& listed : libraries) {
        if (SteamVDFParser::EqualsIgnoreCase(listed, library))
            return;
    }
    libraries.append(library);
}

QString SteamLibraryReader::NormalizePath(const QString& path)
{
    return NormalizePathText(path, NativePathStyle);
}

}
