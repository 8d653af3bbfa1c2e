/*
 * Checks how the window chooses and switches between the Steam copy of the game and an offline
 * copy whose folder is kept in a settings file, and how it opens the current copy's folder.
 * GameFolderFixture lays out a Steam install, a saved folder and a file-manager command whose
 * opened folders are recorded. Each test drives SwitchGameVersion, ReselectOfflineGame or
 * OpenGameInstallDirectoryButton. It then reads back the caption, the current game folder, the
 * saved folder, the dialog shown, the log and the folders handed to the file manager.
 */
#include "GameFolderFixture.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace {

// Each caption names the copy a switch would move to, so the Steam caption is the one shown while
// the Steam copy is in use.
const QString SteamCaption = u"切换至离线版游戏目录"_s;
const QString OfflineCaption = u"切换至 Steam 版游戏目录"_s;

class GameFolderChoiceTest : public GameFolderFixture { };

TEST_F(GameFolderChoiceTest, ASavedFolderThatExistsIsTakenWithoutThePickerAndTheSwitchGoesBackAtOnce)
{
    InstallSteam(true);
    const QString offline = MakeFolder(u"离线 游戏 pale wire"_s);
    // The saved folder ends in a backslash, the form the window stores, and it exists, so the
    // switch needs no picker.
    SaveFolder(offline + u'\\');
    Start();
    // Every start begins with the Steam copy.
    EXPECT_EQ(Caption(), SteamCaption);
    EXPECT_EQ(window->GetCurrentGameDirectory(), GameIn(SteamFolder()));
    const qsizetype before = Log().size();

    Click("SwitchGameVersion");
    EXPECT_FALSE(PickerOpen());
    // The dialog shows the folder as saved, trailing backslash included.
    EXPECT_EQ(CloseDialog(), (Shown { u"游戏目录已切换"_s, u"当前使用：离线版游戏目录\n\n"_s + offline + u'\\', HeightByWidth(155, 460) }));
    EXPECT_EQ(Caption(), OfflineCaption);
    EXPECT_EQ(window->GetCurrentGameDirectory(), offline + u'\\');

    Click("SwitchGameVersion");
    EXPECT_EQ(CloseDialog(), (Shown { u"游戏目录已切换"_s, u"当前使用：Steam 版游戏目录。"_s, HeightByWidth(120, 460) }));
    EXPECT_EQ(Caption(), SteamCaption);
    EXPECT_EQ(window->GetCurrentGameDirectory(), GameIn(SteamFolder()));
    // Each switch writes exactly one log line.
    EXPECT_EQ(Log().mid(before), (QStringList { u"已切换至离线版游戏目录："_s + offline + u'\\', u"已切换至 Steam 版游戏目录。"_s }));
    // The mode is never saved; the folder stays as it was.
    EXPECT_EQ(SavedFolder(), (offline + u'\\').toUtf8());
}

TEST_F(GameFolderChoiceTest, TheFolderPickerOverTheWindowChoosesOneFolder)
{
    Start();
    Click("SwitchGameVersion");
    QFileDialog* picker = WaitPicker();
    ASSERT_NE(picker, nullptr);
    // The picker must be a modal, directory-only dialog parented to the window.
    EXPECT_EQ(picker->windowTitle(), u"请选择离线版 pale/wire 游戏目录"_s);
    EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(picker->parentWidget(), window.get());
    EXPECT_TRUE(picker->isModal());
    CancelPicker();
}

// One picker case: what was saved before the start, and the folder made and picked.
struct PickCase {
    const char* name;
    QString saved; // the settings file's content before the start, $T for the installation; empty for no file
    QString folder; // made and picked, under the installation
};

// Prints only the case name, so gtest shows that instead of the struct's raw bytes.
void PrintTo(const PickCase& c, std::ostream* out)
{
    *out << c.name;
}

class PickedFolders : public GameFolderChoiceTest, public ::testing::WithParamInterface<PickCase> { };

// The picked folder is stored with one backslash appended, also when its path
// already ends in one, as a drive root does.
TEST_P(PickedFolders, ThePickedFolderIsStoredWithOneBackslashAppended)
{
    const PickCase& c = GetParam();
    // $T stands for the installation root, so a saved path can point inside it.
    if (!c.saved.isEmpty())
        SaveFolder(QString(c.saved).replace(u"$T"_s, installation.Path(QString())));
    const QString folder = MakeFolder(c.folder);
    Start();
    const qsizetype before = Log().size();

    Click("SwitchGameVersion");
    Pick(folder);
    const QString stored = folder + u'\\';
    EXPECT_EQ(CloseDialog(), (Shown { u"游戏目录已切换"_s, u"当前使用：离线版游戏目录\n\n"_s + stored, HeightByWidth(155, 460) }));
    EXPECT_EQ(SavedFolder(), stored.toUtf8());
    EXPECT_EQ(window->OfflineGameDirectory(), stored);
    EXPECT_EQ(window->GetCurrentGameDirectory(), stored);
    EXPECT_EQ(Caption(), OfflineCaption);
    EXPECT_EQ(Log().mid(before), QStringList { u"已切换至离线版游戏目录："_s + stored });
}

// No folder saved, a saved folder since deleted, a saved value of blanks, and a picked path
// already ending in a backslash all reach the picker and are stored the same way.
INSTANTIATE_TEST_SUITE_P(Cases, PickedFolders,
    ::testing::Values(PickCase { "nothing_saved", QString(), u"Games/pw"_s },
        PickCase { "saved_folder_deleted", u"$T已删除的 游戏\\"_s, u"新的 游戏 目录 with a rather long name of its own 游戏"_s },
        PickCase { "saved_blank", u"   "_s, u"Games/pw"_s }, PickCase { "path_ending_in_a_backslash", QString(), u"根\\"_s }));

TEST_F(GameFolderChoiceTest, CancellingThePickerOfASwitchLogsOnceAndChangesNothing)
{
    InstallSteam(true);
    Start();
    const qsizetype before = Log().size();
    Click("SwitchGameVersion");
    CancelPicker();
    Settle();
    // Cancelling a switch writes one line and creates no settings file.
    EXPECT_EQ(Log().mid(before), QStringList { u"用户取消选择离线版游戏目录。"_s });
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_EQ(Caption(), SteamCaption);
    EXPECT_EQ(window->GetCurrentGameDirectory(), GameIn(SteamFolder()));
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
}

TEST_F(GameFolderChoiceTest, CancellingThePickerOfAReselectDoesNothingAtAll)
{
    const QString offline = MakeFolder(u"离线 游戏"_s);
    SaveFolder(offline + u'\\');
    Start();
    Click("SwitchGameVersion");
    ASSERT_TRUE(CloseDialog());
    // The log after the switch; a cancelled reselect must add nothing to it.
    const QStringList log = Log();

    Click("ReselectOfflineGame");
    CancelPicker();
    Settle();
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_EQ(SavedFolder(), (offline + u'\\').toUtf8());
    EXPECT_EQ(window->GetCurrentGameDirectory(), offline + u'\\');
}

TEST_F(GameFolderChoiceTest, AReselectInSteamModeSavesTheFolderForTheNextSwitch)
{
    InstallSteam(true);
    SaveFolder(MakeFolder(u"旧的 游戏"_s) + u'\\');
    const QString picked = MakeFolder(u"新的 游戏"_s);
    Start();
    const qsizetype before = Log().size();

    Click("ReselectOfflineGame");
    Pick(picked);
    EXPECT_EQ(CloseDialog(), (Shown { u"目录已更新"_s, u"当前离线版游戏目录已更新为：\n\n"_s + picked + u'\\', HeightByWidth(155, 460) }));
    EXPECT_EQ(SavedFolder(), (picked + u'\\').toUtf8());
    EXPECT_EQ(Caption(), SteamCaption);
    EXPECT_EQ(window->GetCurrentGameDirectory(), GameIn(SteamFolder()));
    // Reselecting while on Steam saves the folder without a log line, and the caption and the
    // current copy stay on Steam.
    EXPECT_EQ(Log().size(), before);

    Click("SwitchGameVersion");
    EXPECT_FALSE(PickerOpen());
    ASSERT_TRUE(CloseDialog());
    EXPECT_EQ(window->GetCurrentGameDirectory(), picked + u'\\');
}

TEST_F(GameFolderChoiceTest, ASettingsFolderThatCannotBeWrittenIsReportedAndTheModeStays)
{
    // A file where the settings folder should be: the folder cannot be made.
    TestInstallation::Write(installation.SettingsDirectory(), "not a folder");
    const QString picked = MakeFolder(u"游戏 pw"_s);
    Start();
    const qsizetype before = Log().size();

    Click("SwitchGameVersion");
    Pick(picked);
    // The test waits until the failed save has written its line, which is logged as an unhandled
    // error rather than shown in a dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().size() > before; }, Bound));
    EXPECT_TRUE(Log().at(before).startsWith(u"未处理的错误："_s)) << Log().join(u'|').toStdString();
    EXPECT_EQ(OpenDialog(), nullptr);
    EXPECT_EQ(Caption(), SteamCaption);
    // The new folder was taken in memory before the save failed.
    EXPECT_EQ(window->OfflineGameDirectory(), picked + u'\\');
    // The window goes on: the next switch takes the folder without asking.
    Click("SwitchGameVersion");
    EXPECT_FALSE(PickerOpen());
    ASSERT_TRUE(CloseDialog());
    EXPECT_EQ(Caption(), OfflineCaption);
}

// Which copy is in use when the folder is opened, and how much of Steam is installed.
enum class Copy { Steam, Offline };
enum class Steam { Missing, WithoutGame, WithGame };

// One case of opening the game folder. offlineDeletedAfterSwitch removes the offline folder once
// it has become the current copy.
struct OpenCase {
    const char* name;
    Copy copy;
    Steam steam;
    bool offlineDeletedAfterSwitch;
    // The text of the "未找到安装目录" dialog, $O standing for the offline
    // folder; none when the file manager opens the game folder.
    std::optional<QString> notFound;
};

void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpenGameFolder : public GameFolderChoiceTest, public ::testing::WithParamInterface<OpenCase> { };

TEST_P(OpenGameFolder, OpensTheFolderOrSaysWhyNot)
{
    const OpenCase& c = GetParam();
    const QString offline = MakeFolder(u"离线 游戏"_s);
    SaveFolder(offline + u'\\');
    // With Steam missing nothing is installed; otherwise Steam is installed with or without the
    // game.
    if (c.steam != Steam::Missing)
        InstallSteam(c.steam == Steam::WithGame);
    Start();
    if (c.copy == Copy::Offline) {
        Click("SwitchGameVersion");
        ASSERT_TRUE(CloseDialog());
    }
    if (c.offlineDeletedAfterSwitch)
        ASSERT_TRUE(QDir(offline).removeRecursively());
    const qsizetype before = Log().size();

    Click("OpenGameInstallDirectoryButton");
    if (c.notFound) {
        QString text = *c.notFound;
        // The dialog names the copy and its path, and a deleted offline folder is shown as saved,
        // with its backslash.
        EXPECT_EQ(CloseDialog(), (Shown { u"未找到安装目录"_s, text.replace(u"$O"_s, offline), HeightByWidth(300, 460) }));
        EXPECT_TRUE(FileManagerFolders().isEmpty());
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !FileManagerFolders().isEmpty(); }, Bound));
        // The file manager gets the Steam game folder, or the offline folder as made, without the
        // stored backslash.
        EXPECT_EQ(FileManagerFolders(), QStringList { c.copy == Copy::Steam ? GameIn(SteamFolder()) : offline });
        Settle();
        EXPECT_EQ(OpenDialog(), nullptr);
    }
    // Neither an opened folder nor a not-found dialog writes to the log.
    EXPECT_EQ(Log().size(), before);
}

// With Steam absent the path line reads empty; with Steam present but the game in no library, the
// line is blank.
INSTANTIATE_TEST_SUITE_P(Cases, OpenGameFolder,
    ::testing::Values(OpenCase { "steam_game", Copy::Steam, Steam::WithGame, false, std::nullopt },
        OpenCase { "offline_folder", Copy::Offline, Steam::Missing, false, std::nullopt },
        OpenCase {
            "steam_not_installed", Copy::Steam, Steam::Missing, false, u"没有找到 Steam 版 pale/wire 的安装目录。\n\n当前路径：\nempty"_s },
        OpenCase {
            "game_in_no_library", Copy::Steam, Steam::WithoutGame, false, u"没有找到 Steam 版 pale/wire 的安装目录。\n\n当前路径：\n"_s },
        OpenCase { "offline_folder_deleted", Copy::Offline, Steam::WithGame, true,
            u"没有找到 离线版 pale/wire 的安装目录。\n\n当前路径：\n$O\\"_s }));

TEST_F(GameFolderChoiceTest, AFailedSteamLookupIsLoggedAndShown)
{
    InstallSteam(true);
    // Ends right after a key.
    WriteLibraryFolders("\"libraryfolders\"\n{\n\t\"0\"\n");
    Start();
    const qsizetype before = Log().size();

    Click("OpenGameInstallDirectoryButton");
    const std::optional<Shown> shown = CloseDialog();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title, u"错误"_s);
    EXPECT_EQ(shown->Size, HeightByWidth(300, 460));
    EXPECT_FALSE(shown->Text.isEmpty());
    const QStringList log = Log().mid(before);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().startsWith(u"打开 pale/wire 安装目录失败："_s)) << log.join(u'|').toStdString();
    // The full description carries the message the dialog shows.
    EXPECT_TRUE(log.join(u'\n').contains(shown->Text)) << log.join(u'|').toStdString();
    EXPECT_TRUE(FileManagerFolders().isEmpty());
}

TEST_F(GameFolderChoiceTest, AFileManagerThatCannotStartIsLoggedByTheOpenerAlone)
{
    InstallSteam(true);
    // Removing xdg-open from the fixture's bin folder leaves the file manager unable to start.
    QFile::remove(bin + u"/xdg-open"_s);
    Start();
    const qsizetype before = Log().size();

    Click("OpenGameInstallDirectoryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().size() > before; }, Bound));
    // Only the opener's failure line is expected, and no dialog follows it.
    EXPECT_TRUE(Log().at(before).startsWith(u"打开下载目录失败："_s)) << Log().join(u'|').toStdString();
    Settle();
    EXPECT_EQ(OpenDialog(), nullptr);
}

}
