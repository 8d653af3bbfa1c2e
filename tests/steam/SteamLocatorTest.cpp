/*
 * Runs the Steam lookup against real folders in a temporary directory, with HOME pointed at a
 * temporary home whose ~/.steam/registry.vdf is read as the registry. The fixture writes registry
 * values and libraryfolders.vdf in VDF text, and makes Steam folders with or without steam.exe and
 * steamapps, plus library and game folders. Tests call SteamPathFinder, SteamLibraryReader and
 * PathResolver directly on that layout. A parameterized suite fixes the order in which root
 * sources are tried; single tests cover library listing, duplicates, encodings, read and format
 * failures, and real registry files listed in a table.
 */
#include "steam/PathResolver.h"
#include "steam/SteamFailure.h"
#include "steam/SteamLibraryReader.h"
#include "steam/SteamPathFinder.h"

#include "tests/steam/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <map>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using Platform::RegistryHive;
using Platform::RegistryView;
using SteamPathHelper::SteamLibraryReader;
using SteamPathHelper::SteamPathFinder;
using ZEMClient::PathResolver;

namespace {

// Valid has both steam.exe and steamapps; each other kind leaves one out, which the root search
// must reject.
enum class Folder { Valid, NoExe, NoSteamapps };

using RegistryValues = std::map<QString, QString>;

// Backslashes are doubled before quotes are escaped; the other order would double the backslashes
// the quote escaping adds. Example: a\b"c becomes "a\\b\"c".
QString VdfQuoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
    return u'"' + escaped + u'"';
}

// Parent folders are made first; true only if the file opens and every byte is written, and
// Truncate makes a rewrite replace old content.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Real folders under a temporary folder, and a temporary HOME whose
// ~/.steam/registry.vdf stands in for the registry.
class SteamLocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // Whether HOME was set is kept apart from its value so TearDown can restore an unset HOME
        // as unset.
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_savedHome = qgetenv("HOME");
        m_home = Path(u"home"_s);
        ASSERT_TRUE(QDir().mkpath(m_home));
        qputenv("HOME", m_home.toUtf8());
    }

    void TearDown() override
    {
        // Restores HOME after each test so later tests and the process see the old value.
        if (m_hadHome)
            qputenv("HOME", m_savedHome);
        else
            qunsetenv("HOME");
    }

    // Joins with '/' whatever the platform.
    QString Path(const QString& name) const { return m_temp.path() + u'/' + name; }
    // The fixed default root the finder falls back to, as the fixed_default case shows.
    QString DefaultSteam() const { return m_home + u"/.local/share/Steam"; }

    // $T is the temporary folder, $B the same written with backslashes, $H the home folder.
    QString Expand(QString text) const
    {
        QString backslashed = m_temp.path();
        backslashed.replace(u'/', u'\\');
        return text.replace(u"$T"_s, m_temp.path()).replace(u"$B"_s, backslashed).replace(u"$H"_s, m_home);
    }

    // Each ASSERT here only ends this helper, not the test that called it.
    void MakeSteam(const QString& folder, Folder kind = Folder::Valid)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        if (kind != Folder::NoSteamapps) {
            ASSERT_TRUE(QDir().mkpath(folder + u"/steamapps"));
        }
        if (kind != Folder::NoExe) {
            ASSERT_TRUE(WriteFile(folder + u"/steam.exe", "MZ"));
        }
    }

    void MakeLibrary(const QString& folder) { ASSERT_TRUE(QDir().mkpath(folder + u"/steamapps")); }
    void MakeGame(const QString& library) { ASSERT_TRUE(QDir().mkpath(GameFolder(library))); }
    static QString GameFolder(const QString& library) { return library + u"/steamapps/common/palewire"; }

    void WriteRegistryText(const QString& text) { ASSERT_TRUE(WriteFile(m_home + u"/.steam/registry.vdf", text.toUtf8())); }

    // Both HKCU and HKLM get a Software/Valve/Steam block, written partly inline with braces on
    // one line, even when a map is empty.
    void WriteRegistry(const RegistryValues& user, const RegistryValues& machine = {})
    {
        QString text = u"\"Registry\"\n{\n"_s;
        // Pointers to the maps avoid copying them into the pairs.
        for (const auto& [hive, values] : { std::pair { u"HKCU"_s, &user }, std::pair { u"HKLM"_s, &machine } }) {
            text += u"\t\"" + hive + u"\"\n\t{\n\t\t\"Software\" { \"Valve\" { \"Steam\"\n\t\t{\n";
            for (const auto& [name, value] : *values)
                text += u"\t\t\t" + VdfQuoted(name) + u"\t\t" + VdfQuoted(value) + u'\n';
            text += u"\t\t} } }\n\t}\n"_s;
        }
        WriteRegistryText(text + u"}\n");
    }

    // A valid Steam folder that the registry names, as most scenarios need.
    QString RegisteredSteam()
    {
        // Names the folder as HKCU SteamPath, so later registry writes in the same test replace
        // this file.
        const QString steam = Path(u"Steam"_s);
        MakeSteam(steam);
        WriteRegistry({ { u"SteamPath"_s, steam } });
        return steam;
    }

    void WriteLibraryFolders(const QString& steam, const QByteArray& bytes)
    {
        ASSERT_TRUE(WriteFile(steam + u"/steamapps/libraryfolders.vdf", bytes));
    }

    // The nested form: entry i is a block keyed by the number i with a "path" and an empty
    // "label".
    QByteArray NestedLibraryFolders(const QStringList& paths) const
    {
        QString text = u"\"libraryfolders\"\n{\n"_s;
        for (qsizetype i = 0; i < paths.size(); ++i)
            text += u"\t\"" + QString::number(i) + u"\"\n\t{\n\t\t\"path\"\t\t" + VdfQuoted(paths[i]) + u"\n\t\t\"label\"\t\t\"\"\n\t}\n";
        return (text + u"}\n").toUtf8();
    }

    QTemporaryDir m_temp;
    QString m_home;
    bool m_hadHome = false;
    QByteArray m_savedHome;
};

// An absent registry value is not written; folders are made under $T, defaultFolder makes the
// default root, and an absent expected means no root is found. registryText, when set, is written
// verbatim instead of the values, and an empty one means no registry file.
struct SourceCase {
    const char* name;
    std::optional<QString> steamPath;
    std::optional<QString> steamExe;
    std::optional<QString> installPath;
    std::vector<std::pair<QString, Folder>> folders; // under $T
    std::optional<Folder> defaultFolder;
    std::optional<QString> expected;
    std::optional<QString> registryText = std::nullopt; // written instead of the values; "" for no file at all
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const SourceCase& c, std::ostream* out)
{
    *out << c.name;
}

class SteamRootSources : public SteamLocatorTest, public ::testing::WithParamInterface<SourceCase> { };

TEST_P(SteamRootSources, FirstValidSourceWins)
{
    const SourceCase& c = GetParam();
    for (const auto& [name, kind] : c.folders)
        MakeSteam(Path(name), kind);
    if (c.defaultFolder)
        MakeSteam(DefaultSteam(), *c.defaultFolder);
    if (c.registryText) {
        if (!c.registryText->isEmpty())
            WriteRegistryText(*c.registryText);
    } else {
        RegistryValues user;
        RegistryValues machine;
        if (c.steamPath)
            user[u"SteamPath"_s] = Expand(*c.steamPath);
        if (c.steamExe)
            user[u"SteamExe"_s] = Expand(*c.steamExe);
        if (c.installPath)
            machine[u"InstallPath"_s] = Expand(*c.installPath);
        // An unrelated value is always present so the reader must pick values by name.
        user[u"language"_s] = u"schinese"_s;
        WriteRegistry(user, machine);
    }

    const auto expected = c.expected ? std::optional(Expand(*c.expected)) : std::nullopt;
    // Both entry points are checked: the finder gives nullopt when nothing is found, the resolver
    // the text "empty".
    EXPECT_EQ(SteamPathFinder::GetSteamRoot(), expected);
    EXPECT_EQ(PathResolver().ResolveSteamPath(), expected.value_or(u"empty"_s));
}

// Sources are tried in order: HKCU SteamPath, the folder of HKCU SteamExe (quotes removed), HKLM
// InstallPath (trimmed, trailing slash kept), then the fixed default; the first that has both
// steam.exe and steamapps wins, and a malformed or absent registry file counts as no values.
INSTANTIATE_TEST_SUITE_P(Cases, SteamRootSources,
    ::testing::Values(SourceCase { "steam_path_with_foreign_separators", u"$B\\steam-a"_s, {}, {}, { { u"steam-a"_s, Folder::Valid } }, {},
                          u"$T/steam-a"_s },
        SourceCase { "steam_path_first", u"$T/steam-a"_s, u"$T/steam-b/steam.exe"_s, u"$T/steam-c"_s,
            { { u"steam-a"_s, Folder::Valid }, { u"steam-b"_s, Folder::Valid }, { u"steam-c"_s, Folder::Valid } }, Folder::Valid,
            u"$T/steam-a"_s },
        SourceCase { "quoted_steam_exe_when_steam_path_has_no_exe", u"$T/steam-a"_s, u"\"$T/steam-b/steam.exe\""_s, u"$T/steam-c"_s,
            { { u"steam-a"_s, Folder::NoExe }, { u"steam-b"_s, Folder::Valid }, { u"steam-c"_s, Folder::Valid } }, {}, u"$T/steam-b"_s },
        SourceCase { "install_path_when_user_values_unusable", u"$T/missing"_s, u" \t"_s, u"$T/steam-c"_s,
            { { u"steam-c"_s, Folder::Valid } }, Folder::Valid, u"$T/steam-c"_s },
        SourceCase { "install_path_when_steam_exe_folder_has_no_steamapps", {}, u"$T/steam-b/steam.exe"_s, u" $T/steam-c/ "_s,
            { { u"steam-b"_s, Folder::NoSteamapps }, { u"steam-c"_s, Folder::Valid } }, {}, u"$T/steam-c/"_s },
        SourceCase { "fixed_default", {}, {}, {}, {}, Folder::Valid, u"$H/.local/share/Steam"_s },
        SourceCase { "default_after_invalid_registry_values", u"$T/steam-a"_s, u"$T/steam-b/steam.exe"_s, u"$T/steam-c"_s,
            { { u"steam-a"_s, Folder::NoExe }, { u"steam-b"_s, Folder::NoSteamapps } }, Folder::Valid, u"$H/.local/share/Steam"_s },
        SourceCase { "nothing_found", u"$T/steam-a"_s, {}, u"$T/steam-c"_s,
            { { u"steam-a"_s, Folder::NoSteamapps }, { u"steam-c"_s, Folder::NoExe } }, Folder::NoExe, {} },
        SourceCase { "malformed_registry_file_is_no_value", {}, {}, {}, {}, Folder::Valid, u"$H/.local/share/Steam"_s,
            u"\"Registry\" { \"HKCU\""_s },
        SourceCase { "no_registry_file", {}, {}, {}, {}, Folder::Valid, u"$H/.local/share/Steam"_s, u""_s }),
    [](const auto& info) { return std::string(info.param.name); });

// The registry names a folder that does not exist and no default is made, so both results fall
// back to "empty".
TEST_F(SteamLocatorTest, NothingFoundGivesEmptyForBothResults)
{
    WriteRegistry({ { u"SteamPath"_s, Path(u"nowhere"_s) } });
    EXPECT_EQ(PathResolver().ResolveSteamPath(), u"empty"_s);
    EXPECT_EQ(PathResolver().ResolveSteamLibraryPath(), u"empty"_s);
}

// The lookup runs afresh on every call: a game folder that appears between two
// calls is found by the second.
TEST_F(SteamLocatorTest, WithoutLibraryFileTheSteamFolderIsTheOnlyLibrary)
{
    const QString steam = RegisteredSteam();
    // Without libraryfolders.vdf the Steam folder is the only library; with no game folder the
    // library result is "" rather than "empty", because a root was found.
    EXPECT_EQ(SteamLibraryReader::GetSteamLibraries(steam), QStringList { steam });
    EXPECT_EQ(PathResolver().ResolveSteamLibraryPath(), u""_s);
    MakeGame(steam);
    EXPECT_EQ(PathResolver().ResolveSteamLibraryPath(), GameFolder(steam));
}

TEST_F(SteamLocatorTest, DuplicatesInAnotherCaseOrWithTrailingSeparatorsAreListedOnce)
{
    const QString steam = RegisteredSteam();
    // A link named STEAM makes the upper-case entry a real library on a case-sensitive file
    // system, so only case-blind matching can fold it into the Steam folder.
    ASSERT_TRUE(QFile::link(steam, Path(u"STEAM"_s)));
    const QString library = Path(u"lib1"_s);
    MakeLibrary(library);
    // Five entries give two libraries: the Steam folder first, then lib1 once, with case and
    // trailing separators ignored.
    WriteLibraryFolders(steam, NestedLibraryFolders({ Path(u"STEAM"_s), steam + u"//", library + u'/', Path(u"LIB1"_s), library }));
    EXPECT_EQ(SteamLibraryReader::GetSteamLibraries(steam), (QStringList { steam, library }));
}

TEST_F(SteamLocatorTest, EntriesWithoutSteamappsAndBlankPathsAreSkipped)
{
    const QString steam = RegisteredSteam();
    const QString library = Path(u"lib1"_s);
    MakeLibrary(library);
    ASSERT_TRUE(QDir().mkpath(Path(u"plain-folder"_s)));
    // Skipped: a non-block value, an entry whose folder lacks steamapps, a blank path and an entry
    // with no path at all.
    WriteLibraryFolders(steam,
        "\"libraryfolders\" { \"contentstatsid\" \"-123\" \"0\" { \"path\" " + VdfQuoted(Path(u"plain-folder"_s)).toUtf8()
            + " } \"1\" { \"path\" \"  \" } \"2\" { \"label\" \"x\" } \"3\" { \"path\" " + VdfQuoted(library).toUtf8() + " } }");
    EXPECT_EQ(SteamLibraryReader::GetSteamLibraries(steam), (QStringList { steam, library }));
}

TEST_F(SteamLocatorTest, FlatFormListsEachValueThatIsALibrary)
{
    const QString steam = RegisteredSteam();
    MakeLibrary(Path(u"lib1"_s));
    MakeLibrary(Path(u"rel-lib"_s));
    ASSERT_TRUE(QDir().mkpath(Path(u"sub"_s)));
    // A relative path counts from the current folder and is listed made full.
    const QString savedCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_temp.path()));
    // The flat form lists each value that is a library; the stats values and the empty value name
    // no folder with steamapps.
    WriteLibraryFolders(steam,
        "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"123456\"\n\t\"ContentStatsID\"\t\t\"123456\"\n\t\"1\"\t\t"
            + VdfQuoted(Path(u"lib1"_s)).toUtf8() + "\n\t\"2\"\t\t\"\"\n\t\"3\"\t\t\"./sub/../rel-lib\"\n}\n");
    const QStringList libraries = SteamLibraryReader::GetSteamLibraries(steam);
    // The current folder is restored before the checks so a failure cannot leave it changed for
    // later tests.
    QDir::setCurrent(savedCurrent);
    // "./sub/../rel-lib" is listed as the full, cleaned path of rel-lib.
    EXPECT_EQ(libraries, (QStringList { steam, Path(u"lib1"_s), Path(u"rel-lib"_s) }));
}

TEST_F(SteamLocatorTest, GameInSecondAndThirdLibraryGivesTheSecond)
{
    const QString steam = RegisteredSteam();
    const QStringList libraries { Path(u"lib1"_s), Path(u"lib2"_s), Path(u"lib3"_s) };
    for (const QString& library : libraries)
        MakeLibrary(library);
    MakeGame(libraries[1]);
    MakeGame(libraries[2]);
    WriteLibraryFolders(steam, NestedLibraryFolders({ steam, libraries[0], libraries[1], libraries[2] }));
    // Libraries are searched in file order, so the first one holding the game wins over the third.
    EXPECT_EQ(PathResolver().ResolveSteamLibraryPath(), GameFolder(libraries[1]));
}

TEST_F(SteamLocatorTest, LibraryFileWithUtf16MarkIsRead)
{
    const QString steam = RegisteredSteam();
    // Non-ASCII letters in the folder name mean a wrong decode would miss the folder.
    const QString library = Path(u"lib-\u00E9\u4E2D"_s);
    MakeLibrary(library);
    MakeGame(library);
    const QString text = QString::fromUtf8(NestedLibraryFolders({ library }));
    QByteArray bytes("\xFF\xFE", 2);
    // The QString's UTF-16 units are copied after the mark as they lie in memory.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    WriteLibraryFolders(steam, bytes);
    EXPECT_EQ(PathResolver().ResolveSteamLibraryPath(), GameFolder(library));
}

TEST_F(SteamLocatorTest, MalformedLibraryFileFailsWithTheParserMessage)
{
    const QString steam = RegisteredSteam();
    MakeGame(steam);
    // The file stops after a key, so the VDF error escapes ResolveSteamLibraryPath instead of
    // becoming an empty result, and its message is checked word for word.
    WriteLibraryFolders(steam, "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"");
    try {
        PathResolver().ResolveSteamLibraryPath();
        FAIL() << "no failure";
    } catch (const SteamVDFParser::VdfFormatError& e) {
        EXPECT_EQ(e.Message(), u"VDF 格式错误：key 后面没有 value 或 {，key=path"_s);
    }
}

TEST_F(SteamLocatorTest, UnreadableLibraryFileFailsWithAReadError)
{
    const QString steam = RegisteredSteam();
    MakeGame(steam);
    // The process's own memory file exists as a file but reading it from the
    // start fails, for any user, root included.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_s, steam + u"/steamapps/libraryfolders.vdf"));
    try {
        PathResolver().ResolveSteamLibraryPath();
        FAIL() << "no failure";
    } catch (const SteamPathHelper::LibraryFileError& e) {
        // Only the message's fixed start and the file name are checked, since the rest depends on
        // the system error.
        EXPECT_TRUE(e.Message().startsWith(u"无法读取文件："_s)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(u"libraryfolders.vdf"_s)) << e.Message().toStdString();
    }
}

// Steam for Linux's own registry files: every view reads the same tree, keys
// compare without regard to case, and an unknown escape such as "\s" is kept.
TEST_F(SteamLocatorTest, RealRegistryFilesAreReadAsTheRegistry)
{
    // Each table row names a registry file and then its expected SteamPath, SourceModInstallPath
    // and SteamPID; "(absent)" means nullopt and a doubled backslash in the table is one
    // backslash.
    QFile tableFile(QStringLiteral(ZEM_TESTDATA_DIR "/vdf/registry/EXPECTED.tsv"));
    ASSERT_TRUE(tableFile.open(QIODevice::ReadOnly));
    const auto valueOf = [](const QString& column) -> std::optional<QString> {
        if (column == u"(absent)")
            return std::nullopt;
        QString value = column;
        return value.replace(u"\\\\"_s, u"\\"_s);
    };
    const QString key = u"Software\\Valve\\Steam"_s;
    ASSERT_TRUE(QDir().mkpath(m_home + u"/.steam"));
    int rows = 0;
    for (const QString& line : QString::fromUtf8(tableFile.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        const QStringList columns = line.split(u'\t');
        ASSERT_EQ(columns.size(), 5);
        SCOPED_TRACE(columns[0].toStdString());
        // QFile::copy does not overwrite an existing file, so the last row's copy is removed
        // first.
        QFile::remove(m_home + u"/.steam/registry.vdf");
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZEM_TESTDATA_DIR "/vdf/registry/") + columns[0], m_home + u"/.steam/registry.vdf"));

        EXPECT_EQ(SteamPathFinder::ReadReg(RegistryHive::CurrentUser, RegistryView::Default, key, u"SteamPath"_s), valueOf(columns[2]));
        // The key is given in other cases to check that keys match without regard to case.
        EXPECT_EQ(SteamPathFinder::ReadReg(
                      RegistryHive::CurrentUser, RegistryView::Default, u"software\\VALVE\\steam"_s, u"SourceModInstallPath"_s),
            valueOf(columns[3]));
        // All three views must give the same value.
        for (const RegistryView view : { RegistryView::Default, RegistryView::Registry32, RegistryView::Registry64 })
            EXPECT_EQ(SteamPathFinder::ReadReg(RegistryHive::LocalMachine, view, key, u"SteamPID"_s), valueOf(columns[4]));
        // A key is no value.
        EXPECT_EQ(
            SteamPathFinder::ReadReg(RegistryHive::CurrentUser, RegistryView::Default, u"Software\\Valve"_s, u"Steam"_s), std::nullopt);
        ++rows;
    }
    // The row count catches a table that lost rows or whose lines were all skipped.
    EXPECT_EQ(rows, 7);
}

}
