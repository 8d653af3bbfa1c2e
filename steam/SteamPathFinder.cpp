/*
 * Locates Steam's folder by trying sources in a fixed order: the user's SteamPath value, the
 * folder of the user's SteamExe value, the machine-wide InstallPath in the 32-bit then the 64-bit
 * view, and last the default install folder. Each candidate must pass IsValidSteamPath, and the
 * winner comes back through NormalizePathText. Registry reads go through
 * Platform::ReadRegistryValue, which is handed FindInRegistryFile to walk a VDF registry file
 * where the system keeps its registry as one.
 */
#include "steam/SteamPathFinder.h"

#include "steam/PathRules.h"
#include "steam/TextRules.h"
#include "steam/VdfParser.h"

#include <QByteArrayView>
#include <QDir>

namespace SteamPathHelper {

namespace {

    const QString SteamKey = QStringLiteral(u"Software\\Valve\\Steam");

    // Where Steam installs itself when the user does not choose a folder.
    QString DefaultSteamFolder()
    {
#ifdef Q_OS_WIN
        return QStringLiteral(u"C:\\Program Files (x86)\\Steam");
#else
        return QDir::homePath() + u"/.local/share/Steam";
#endif
    }

    // Where the system keeps its registry in a file (Steam for Linux's
    // registry.vdf), the value is the leaf at the end of the path through the
    // file's tree; keys compare without regard to case, as registry keys do.
    std::optional<std::string> FindInRegistryFile(const std::string& fileBytes, const std::vector<std::string>& valuePath)
    {
        const auto root = SteamVDFParser::VdfParser::Parse(SteamVDFParser::DecodeFileText(QByteArrayView(fileBytes.data(), qsizetype(fileBytes.size()))));
        const SteamVDFParser::VdfNode* node = root.get();
        // Each segment descends one level with a Find that ignores case; a key missing at any
        // level means no value.
        for (const std::string& segment : valuePath) {
            node = node->Children.Find(QString::fromStdString(segment));
            if (node == nullptr)
                return std::nullopt;
        }
        // A path that ends on an object node, which holds no text, also gives none.
        if (!node->Value)
            return std::nullopt;
        // toStdString gives UTF-8 and ReadReg reads it back with fromStdString, so a non-ASCII
        // path comes through unchanged.
        return node->Value->toStdString();
    }

}

std::optional<QString> SteamPathFinder::GetSteamRoot()
{
    using Platform::RegistryHive;
    using Platform::RegistryView;

    const auto steamPath = ReadReg(RegistryHive::CurrentUser, RegistryView::Default, SteamKey, QStringLiteral(u"SteamPath"));
    if (IsValidSteamPath(steamPath))
        return Normalize(steamPath);

    const auto steamExe = ReadReg(RegistryHive::CurrentUser, RegistryView::Default, SteamKey, QStringLiteral(u"SteamExe"));
    if (!SteamVDFParser::IsBlank(steamExe)) {
        // SteamExe names the executable, so its parent folder is the candidate; it is normalised
        // first, so a quoted path loses its quotes before the last segment is cut off.
        const auto folder = ParentFolder(*Normalize(steamExe), NativePathStyle);
        if (IsValidSteamPath(folder))
            return Normalize(folder);
    }

    // The 32-bit view is asked before the 64-bit one, and the first view that holds a valid folder
    // wins.
    for (const RegistryView view : { RegistryView::Registry32, RegistryView::Registry64 }) {
        const auto installPath = ReadReg(RegistryHive::LocalMachine, view, SteamKey, QStringLiteral(u"InstallPath"));
        if (IsValidSteamPath(installPath))
            return Normalize(installPath);
    }

    // The default folder faces the same test, so a missing or incomplete install there still gives
    // none.
    const QString fallback = DefaultSteamFolder();
    if (IsValidSteamPath(fallback))
        return Normalize(fallback);
    return std::nullopt;
}

std::optional<QString> SteamPathFinder::ReadReg(
    Platform::RegistryHive hive, Platform::RegistryView view, const QString& subKey, const QString& valueName)
{
    // The key and the value name go to the platform layer as UTF-8 std::string.
    const auto value = Platform::ReadRegistryValue(hive, view, subKey.toStdString(), valueName.toStdString(), FindInRegistryFile);
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

bool SteamPathFinder::IsValidSteamPath(const std::optional<QString>& path)
{
    if (SteamVDFParser::IsBlank(path))
        return false;
    const QString folder = *Normalize(path);
    // All three tests must pass: the folder itself, "steam.exe" directly inside it, and its
    // steamapps folder; "steam.exe" is required on every system.
    return FolderExists(folder) && FileExists(JoinPath(folder, QStringLiteral(u"steam.exe"), NativePathStyle))
        && FolderExists(JoinPath(folder, QStringLiteral(u"steamapps"), NativePathStyle));
}

std::optional<QString> SteamPathFinder::Normalize(const std::optional<QString>& path)
{
    // Only an absent value passes through as none; any text that is present, even a blank one, is
    // normalised.
    if (!path)
        return std::nullopt;
    return NormalizePathText(*path, NativePathStyle);
}

}
