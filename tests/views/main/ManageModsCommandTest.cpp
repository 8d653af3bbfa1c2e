/*
 * Tests the ManageModsButton command against mod folders laid out under the program directory.
 * Each parameterised case makes its files and folders, starts the window and clicks the button. It
 * then expects either an information dialog with the case's title and text, or a visible modal
 * manager window parented to the main window, which it closes through its close button. Every case
 * also checks that the command adds nothing to the log. A separate test blocks the manager's
 * disabled-mods folder with a file, checking that the failure is logged and that the command works
 * once the block is removed.
 */
#include "GameFolderFixture.h"

using namespace Qt::StringLiterals;

namespace {

struct ModsCase {
    const char* name;
    QStringList files; // made under the program folder; a name ending in "/" is a folder
    // The dialog shown instead of the manager; none when the manager opens.
    std::optional<QString> title;
    QString text;
};

// gtest labels each parameter with PrintTo, so failures show only the case name instead of the
// whole struct.
void PrintTo(const ModsCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManageModsCommand : public GameFolderFixture, public ::testing::WithParamInterface<ModsCase> {
protected:
    // Scans the top-level widgets for a visible ManageModsWindow; a hidden or closed manager
    // counts as absent.
    static ZEMClient::Views::ManageModsWindow* OpenManager()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* manager = qobject_cast<ZEMClient::Views::ManageModsWindow*>(widget); manager && manager->isVisible())
                return manager;
        return nullptr;
    }
};

TEST_P(ManageModsCommand, OpensTheManagerOnlyWhenAModIsInstalled)
{
    const ModsCase& c = GetParam();
    const QDir program(installation.ProgramDirectory());
    for (const QString& file : c.files) {
        // A trailing slash makes a folder through mkpath; any other entry becomes a file
        // containing "{}".
        if (file.endsWith(u'/'))
            ASSERT_TRUE(program.mkpath(file));
        else
            TestInstallation::Write(program.filePath(file), "{}");
    }
    Start();
    // The log size after start is the baseline, since clicking must add no lines in either branch.
    const qsizetype before = Log().size();

    Click("ManageModsButton");
    if (c.title) {
        EXPECT_EQ(CloseDialog(), (Shown { *c.title, c.text, HeightByWidth(300, 460) }));
        EXPECT_EQ(OpenManager(), nullptr);
    } else {
        ZEMClient::Views::ManageModsWindow* manager = nullptr;
        // The manager can appear after the click returns, so it is polled for up to Bound.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (manager = OpenManager()) != nullptr; }, Bound));
        // The manager works on "mods", also when only "mods_disabled" holds a mod.
        EXPECT_EQ(manager->ModsPath(), program.filePath(u"pml/mods"_s));
        EXPECT_EQ(manager->parentWidget(), window.get());
        EXPECT_TRUE(manager->isModal());
        EXPECT_FALSE(manager->ModItems().empty());
        QPushButton* close = nullptr;
        for (QPushButton* button : manager->findChildren<QPushButton*>())
            if (button->text() == u"关闭"_s)
                close = button;
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return OpenManager() == nullptr; }, Bound));
    }
    Settle();
    EXPECT_EQ(Log().size(), before);
}

// A mod is a folder holding codepatches.json directly under pml/mods or pml/mods_disabled. A
// folder without that file, the file at the folder's root, an empty folder, or a folder named
// codepatches.json does not count. Without a pml folder the error dialog appears even when mods
// exist outside it.
INSTANTIATE_TEST_SUITE_P(Cases, ManageModsCommand,
    ::testing::Values(ModsCase { "pml_missing", { u"mods/some mod/codepatches.json"_s }, u"错误"_s,
                          u"PML路径不存在。请确保程序运行目录下有 pml 文件夹。"_s },
        ModsCase { "no_mod_in_either_folder",
            { u"pml/mods/没有 标记/readme.txt"_s, u"pml/mods/codepatches.json"_s, u"pml/mods_disabled/空的/"_s,
                u"pml/mods_disabled/codepatches.json/"_s },
            u"提示"_s, u"未安装任何mod。"_s },
        ModsCase { "pml_without_mod_folders", { u"pml/"_s }, u"提示"_s, u"未安装任何mod。"_s },
        ModsCase { "only_mod_disabled_and_mods_missing", { u"pml/mods_disabled/禁用的 模组/codepatches.json"_s }, std::nullopt, {} },
        ModsCase { "enabled_mod", { u"pml/mods/启用的 模组 with a long name/codepatches.json"_s }, std::nullopt, {} }));

TEST_F(ManageModsCommand, AManagerThatCannotBeBuiltIsReportedAndTheWindowGoesOn)
{
    const QDir program(installation.ProgramDirectory());
    TestInstallation::Write(program.filePath(u"pml/mods/更快的传送带/codepatches.json"_s), "{}");
    // A file where the manager makes its folder for disabled mods.
    TestInstallation::Write(program.filePath(u"pml/mods_disabled"_s), "not a folder");
    Start();
    const qsizetype before = Log().size();

    Click("ManageModsButton");
    // The failure reaches the log asynchronously, so the test waits for the first new line and
    // then checks its prefix.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log().size() > before; }, Bound));
    EXPECT_TRUE(Log().at(before).startsWith(u"未处理的错误："_s)) << Log().join(u'|').toStdString();
    Settle();
    // After the failure, neither a manager nor an information dialog is left open.
    EXPECT_EQ(OpenManager(), nullptr);
    EXPECT_EQ(OpenDialog(), nullptr);
    // The window goes on: the command works once the folder can be made.
    ASSERT_TRUE(QFile::remove(program.filePath(u"pml/mods_disabled"_s)));
    Click("ManageModsButton");
    ZEMClient::Views::ManageModsWindow* manager = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (manager = OpenManager()) != nullptr; }, Bound));
    manager->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenManager() == nullptr; }, Bound));
    Settle();
}

}
