/*
 * Exercises ManageModsWindow on real folders in a temporary program tree. The window lists mod
 * folders from mods and mods_disabled, moves them between the two, deletes them, and opens them in
 * a file manager. It also refuses changes while a process named palewire runs. The ModsWindow
 * fixture builds a tree whose path has blanks and non-ASCII names and shows an owner widget; Open
 * then builds the window for modsPath. Rows, Row and Shown read what each ModRow displays, and the
 * button property ModRow::TagProperty gives the ModItem a row acts on. Presses that should change
 * files go through PressWithoutGame, so a palewire process started elsewhere cannot turn them into
 * refusals.
 */
#include "views/mods/ManageModsWindow.h"
#include "ModsTestSupport.h"
#include "ShippedTheme.h"
#include "views/install/GameProcess.h"
#include "views/mods/ModListView.h"
#include "views/mods/ModRow.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/MessageDialog.h"
#include "views/widgets/WrappingText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace ZEMClient::Views;

// Declared in Qt's namespace so gtest finds them by argument-dependent lookup and prints QString
// and QStringList values readably when an assertion fails.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}
QT_END_NAMESPACE

namespace {

// A folder counts as a mod only when this file lies directly inside it.
const QString Marker = QStringLiteral("codepatches.json");
// Compared whole with the dialog's text, both in the refusal test and in PressWithoutGame, to tell
// a refusal apart from any other dialog.
const QString RefusalText = QStringLiteral("palewire 正在运行，此时有保护，不能安装/禁用/启用/删除模组。");

// What a row shows: the name, the state and the toggle button's caption.
struct Shown {
    QString Name;
    QString Status;
    QString Action;
    // The defaulted comparison lets vectors of rows be compared field by field.
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& row, std::ostream* out)
{
    *out << '{' << row.Name.toStdString() << ' ' << row.Status.toStdString() << ' ' << row.Action.toStdString() << '}';
}

// Uses the native separator, matching the native form given to modsPath and disabledPath, so
// joined paths compare equal to paths the window reports.
QString Join(const QString& folder, const QString& name)
{
    return folder + QDir::separator() + name;
}

// A mod folder whose marker file holds the given bytes, so a test can tell
// two mods of the same name apart.
void MakeMod(const QString& folder, const QString& name, const QByteArray& identity = "{}")
{
    // Nothing here makes the mod folder itself, so the test relies on WriteFile creating missing
    // parent folders.
    WriteFile(Join(Join(folder, name), Marker), identity);
}

}

class ModsWindow : public ::testing::Test {
protected:
    // Applied once per suite, so the sizes and fonts checked below are those of the shipped theme.
    static void SetUpTestSuite() { ApplyShippedThemeOnce(); }

    void SetUp() override
    {
        // Only mods is created. mods_disabled is left for the window to make, which
        // OpeningCreatesModsDisabledBesideMods checks.
        ASSERT_TRUE(root.isValid());
        // Blanks and non-ASCII characters in the program folder, as users have them.
        program = root.filePath(QStringLiteral("游戏 工具/ZEM Client"));
        modsPath = QDir::toNativeSeparators(program + u"/pml/mods");
        disabledPath = QDir::toNativeSeparators(program + u"/pml/mods_disabled");
        ASSERT_TRUE(QDir().mkpath(modsPath));
        // The owner is shown and exposed first, so the window can be centred on it and parented to
        // it.
        owner.resize(900, 600);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }

    // Destroys the window before the fixture's members, including its owner and the temporary
    // folder.
    void TearDown() override { window.reset(); }

    ManageModsWindow& Open()
    {
        // Each call replaces the previous window, so a loop can rebuild the window after changing
        // the folders.
        window = std::make_unique<ManageModsWindow>(modsPath, &owner);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    ModListView* List() const { return window->findChild<ModListView*>(QStringLiteral("ModsList")); }

    std::vector<Shown> Rows() const
    {
        std::vector<Shown> rows;
        for (const ModRow* row : List()->Rows())
            rows.push_back({ row->NameText()->text(), row->StatusText()->text(), row->ToggleButton()->text() });
        return rows;
    }

    // The row of the named mod; of the enabled or the disabled one when both exist.
    ModRow* Row(const QString& name, std::optional<bool> enabled = std::nullopt) const
    {
        for (ModRow* row : List()->Rows()) {
            // The tag names the item the row acts on. The optional enabled filter picks one of two
            // mods that share a name.
            const ModItem item = row->ToggleButton()->property(ModRow::TagProperty).value<ModItem>();
            if (item.Name == name && (!enabled || item.IsEnabled == *enabled))
                return row;
        }
        // Non-fatal, and returns null, so a caller that dereferences the result must ASSERT_NE
        // first.
        ADD_FAILURE() << "no row for " << name.toStdString();
        return nullptr;
    }

    // Presses a toggle or delete button while the game is not running. Other
    // tests on this machine start processes named palewire now and then; a press
    // refused for one of them changes nothing (the refusal test shows that), so
    // the refusal is answered and the press made again. Any other dialog fails.
    void PressWithoutGame(const std::function<void()>& press)
    {
        // Up to 10 tries. Each waits up to 30 s for no palewire process, then presses; no dialog
        // afterwards means the press took effect.
        for (int attempt = 0; attempt < 10; ++attempt) {
            ASSERT_TRUE(QTest::qWaitFor([] { return !IsGameRunning(); }, 30000)) << "a process named palewire keeps running";
            press();
            // QPointer, so the wait below can see the dialog being deleted after it closes.
            const QPointer<MessageDialog> dialog = window->findChild<MessageDialog*>();
            if (!dialog)
                return;
            // Any dialog other than the refusal ends the test here.
            ASSERT_EQ(dialog->MessageText()->text(), RefusalText) << "a dialog that is not the refusal";
            // The dialog's first push button dismisses it. The wait then requires the dialog to be
            // deleted, not only hidden, before pressing again.
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
        }
        FAIL() << "every press was refused";
    }

    void ClickWithoutGame(QPushButton* button)
    {
        PressWithoutGame([button] { QTest::mouseClick(button, Qt::LeftButton); });
    }

    // The dialog shown over the window, once it is visible; none after five seconds.
    MessageDialog* OpenDialog() const
    {
        MessageDialog* dialog = nullptr;
        // Polls for up to 5 s because the dialog appears after the click returns. Gives null if it
        // never becomes visible.
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = window->findChild<MessageDialog*>();
                return dialog && dialog->isVisible();
            },
            5000);
        return shown ? dialog : nullptr;
    }

    // Holds every file the tests write and is removed with the fixture.
    QTemporaryDir root;
    QString program;
    QString modsPath;
    QString disabledPath;
    QWidget owner;
    std::unique_ptr<ManageModsWindow> window;
};

TEST_F(ModsWindow, OpensModallyCentredOnItsOwnerWithItsLayout)
{
    MakeMod(modsPath, QStringLiteral("Faster Belts"));
    window = std::make_unique<ManageModsWindow>(modsPath, &owner);
    bool closed = false;
    // The completion of ShowAsync is tied to owner as context and sets closed once the window
    // closes.
    QCoro::connect(window->ShowAsync(), &owner, [&] { closed = true; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    EXPECT_EQ(window->windowTitle(), QStringLiteral("已安装的模组"));
    EXPECT_EQ(window->size(), QSize(550, 450));
    // Requires some modality, not a particular kind.
    EXPECT_NE(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(window->parentWidget(), &owner);
    // Centred within 4 pixels of summed horizontal and vertical offset.
    const QPoint offCentre = window->frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();

    auto* border = window->findChild<QFrame*>(QStringLiteral("ModsListBorder"));
    auto* close = window->findChild<QPushButton*>(QStringLiteral("CloseButton"));
    ASSERT_TRUE(border && close && List());
    // At 550 by 450 with 16 px margins, the border starts at (16,16) and ends at x 534. Close ends
    // at (534,434), with 16 px between the border and the button.
    EXPECT_EQ(border->geometry().topLeft(), QPoint(16, 16));
    EXPECT_EQ(border->geometry().right() + 1, 550 - 16);
    EXPECT_EQ(close->geometry().top() - border->geometry().bottom() - 1, 16);
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
    EXPECT_GE(close->width(), 80);
    EXPECT_EQ(close->geometry().bottomRight() + QPoint(1, 1), QPoint(550 - 16, 450 - 16));
    // The list sits inside the border's line of 1 and its padding of 8.
    EXPECT_EQ(List()->mapTo(border, QPoint(0, 0)), QPoint(9, 9));
    // The list's right edge plus the same 9 px equals the border's width, so the inset is even on
    // both sides.
    EXPECT_EQ(List()->geometry().right() + 1 + 9, border->width());

    // No minimum size: the user may shrink it to anything.
    window->resize(160, 120);
    QApplication::processEvents();
    // processEvents lets the resize apply before the size is read.
    EXPECT_EQ(window->size(), QSize(160, 120));

    EXPECT_FALSE(closed);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ModsWindow, OpeningCreatesModsDisabledBesideMods)
{
    struct Case {
        const char* name;
        bool modsExists;
    };
    // Both cases start with no program tree. One recreates an empty mods folder, the other leaves
    // it missing; mods_disabled must appear, empty, in both.
    for (const Case& c : { Case { "empty mods folder", true }, Case { "no mods folder yet", false } }) {
        QDir(program).removeRecursively();
        if (c.modsExists)
            ASSERT_TRUE(QDir().mkpath(modsPath));
        Open();
        EXPECT_TRUE(QFileInfo(disabledPath).isDir()) << c.name;
        EXPECT_EQ(window->DisabledPath(), disabledPath) << c.name;
        EXPECT_EQ(window->ModsPath(), modsPath) << c.name;
        EXPECT_TRUE(Rows().empty()) << c.name;
        EXPECT_EQ(QDir(disabledPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList()) << c.name;
    }

    // A file in the way of the folder: the window cannot be built, and says so to its caller.
    QDir(disabledPath).removeRecursively();
    WriteFile(disabledPath, "not a folder");
    // The constructor throws filesystem_error when a file stands where mods_disabled should be.
    EXPECT_THROW(ManageModsWindow(modsPath, &owner), std::filesystem::filesystem_error);
}

TEST_F(ModsWindow, ListsOnlyFoldersHoldingTheMarkerEnabledBeforeDisabledInFileSystemOrder)
{
    // Names mix ASCII, Chinese, dots and blanks, so the expected order below comes from the folder
    // listing, not from sorting here.
    for (const char* name : { "b 第二", "a 更快的传送带", "zz", "Mod.With.Dots", "c" })
        MakeMod(modsPath, QString::fromUtf8(name));
    for (const char* name : { "y 禁用的", "x" })
        MakeMod(disabledPath, QString::fromUtf8(name));
    // Not mods: no marker, a marker that is a folder, the marker one level down, a loose file.
    WriteFile(Join(modsPath, QStringLiteral("没有标记/readme.txt")), "keep me");
    ASSERT_TRUE(QDir().mkpath(Join(modsPath, QStringLiteral("marker folder/") + Marker)));
    WriteFile(Join(modsPath, QStringLiteral("nested/inner/") + Marker), "{}");
    WriteFile(Join(modsPath, Marker), "{}");
    WriteFile(Join(disabledPath, QStringLiteral("loose.zip")), "PK");

    Open();

    std::vector<Shown> expected;
    std::vector<ModItem> expectedItems;
    for (const auto& [folder, enabled] : { std::pair { modsPath, true }, std::pair { disabledPath, false } }) {
        // The expected rows are built from the same folder listing, filtered by the marker rule,
        // with enabled mods first and then disabled ones.
        for (const QString& name : ListedFolders(folder)) {
            if (!QFileInfo(Join(Join(folder, name), Marker)).isFile())
                continue;
            expected.push_back({ name, enabled ? QStringLiteral("(已启用)") : QStringLiteral("(已禁用)"),
                enabled ? QStringLiteral("禁用") : QStringLiteral("启用") });
            expectedItems.push_back({ name, Join(folder, name), enabled });
        }
    }
    // Five enabled plus two disabled mods. The four non-mods are dropped by the marker check
    // above.
    ASSERT_EQ(expected.size(), 7U);
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(window->ModItems(), expectedItems);

    // Acting on the listed mods leaves the others exactly as they were.
    ClickWithoutGame(Row(QStringLiteral("zz"))->ToggleButton());
    ClickWithoutGame(Row(QStringLiteral("x"))->DeleteButton());
    EXPECT_EQ(ReadFile(Join(modsPath, QStringLiteral("没有标记/readme.txt"))), "keep me");
    EXPECT_TRUE(QFileInfo(Join(modsPath, QStringLiteral("marker folder/") + Marker)).isDir());
    EXPECT_TRUE(QFileInfo(Join(modsPath, QStringLiteral("nested/inner/") + Marker)).isFile());
    EXPECT_TRUE(QFileInfo(Join(disabledPath, QStringLiteral("loose.zip"))).isFile());
}

TEST_F(ModsWindow, RowsShowEnabledModsPlainAndDisabledOnesGrayAndStruckThrough)
{
    MakeMod(modsPath, QStringLiteral("启用的 模组"));
    MakeMod(disabledPath, QStringLiteral("禁用的 模组"));
    Open();

    struct Case {
        QString name;
        bool enabled;
    };
    // One enabled and one disabled mod. Only strike-out, the grey name colour, the status text and
    // the toggle caption may differ between them.
    for (const Case& c : { Case { QStringLiteral("启用的 模组"), true }, Case { QStringLiteral("禁用的 模组"), false } }) {
        ModRow* row = Row(c.name);
        ASSERT_NE(row, nullptr);
        const QFont nameFont = row->NameText()->font();
        EXPECT_EQ(nameFont.pixelSize(), 16);
        EXPECT_EQ(nameFont.weight(), QFont::DemiBold);
        EXPECT_EQ(nameFont.strikeOut(), !c.enabled) << c.name.toStdString();
        const QColor nameColour = row->NameText()->palette().color(QPalette::WindowText);
        // Grey 0xFF808080 is expected only on disabled names. An enabled name must have any other
        // colour.
        EXPECT_EQ(nameColour == QColor::fromRgba(0xFF808080), !c.enabled) << c.name.toStdString();

        EXPECT_EQ(row->StatusText()->text(), c.enabled ? QStringLiteral("(已启用)") : QStringLiteral("(已禁用)"));
        EXPECT_EQ(row->StatusText()->font().pixelSize(), 12);
        EXPECT_EQ(row->StatusText()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF808080));
        // The state stands right after the name, its foot at the name's foot.
        EXPECT_EQ(row->StatusText()->x(), row->NameText()->geometry().right() + 1 + 8);
        // The status starts 8 px after the name's right edge, and its bottom may sit up to 4 px
        // above the name's bottom.
        EXPECT_GE(row->StatusText()->geometry().bottom(), row->NameText()->geometry().bottom() - 4);

        QStringList captions;
        for (QPushButton* button : row->Buttons()) {
            captions << button->text();
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
            // Each button's accessible name joins its caption and the mod's name, so buttons of
            // different rows have different names.
            EXPECT_EQ(button->accessibleName(), button->text() + u' ' + c.name);
            const ModItem tag = button->property(ModRow::TagProperty).value<ModItem>();
            EXPECT_EQ(tag.Name, c.name);
            EXPECT_EQ(tag.IsEnabled, c.enabled);
        }
        const QStringList expected { c.enabled ? QStringLiteral("禁用") : QStringLiteral("启用"), QStringLiteral("打开文件夹"),
            QStringLiteral("删除") };
        EXPECT_EQ(captions, expected);
        // Toggle, open and delete stand in that order with 8 px gaps.
        EXPECT_EQ(row->OpenButton()->x(), row->ToggleButton()->geometry().right() + 1 + 8);
        EXPECT_EQ(row->DeleteButton()->x(), row->OpenButton()->geometry().right() + 1 + 8);
    }
}

TEST_F(ModsWindow, ALongNameGivesWayToItsStateAndButtons)
{
    // Too long for the row, so the name must elide with a trailing ellipsis and keep the full text
    // in its tooltip, while the state and the buttons stay whole.
    const QString name
        = QStringLiteral("一个名字非常非常长的模组，用来检查省略号和按钮是否仍然完整可见 Extra Long Mod Name For Layout Checks");
    MakeMod(disabledPath, name);
    Open();
    ModRow* row = Row(name);
    ASSERT_NE(row, nullptr);
    const QRect viewport = List()->viewport()->rect();
    const QRect deleteButton(row->DeleteButton()->mapTo(List()->viewport(), QPoint(0, 0)), row->DeleteButton()->size());
    EXPECT_TRUE(viewport.contains(deleteButton));
    // The status label ends before the toggle button's left edge.
    EXPECT_LT(row->StatusText()->geometry().right(), row->ToggleButton()->mapTo(row, QPoint(0, 0)).x());
    EXPECT_TRUE(row->NameText()->DisplayedText().endsWith(u'…')) << row->NameText()->DisplayedText().toStdString();
    EXPECT_EQ(row->NameText()->toolTip(), name);
}

TEST_F(ModsWindow, ToggleMovesTheModAndReplacesASameNamedFolderThere)
{
    struct Case {
        const char* name;
        bool fromEnabled;
        bool twinInTarget;
    };
    // Each direction is run both with and without a same-named folder already in the target.
    const Case cases[] = {
        { "disable over a disabled twin", true, true },
        { "enable over an enabled twin", false, true },
        { "disable", true, false },
        { "enable", false, false },
    };
    const QString mod = QStringLiteral("共享 模组");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(program).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(modsPath));
        const QString from = c.fromEnabled ? modsPath : disabledPath;
        const QString to = c.fromEnabled ? disabledPath : modsPath;
        MakeMod(from, mod, "moved");
        MakeMod(from, QStringLiteral("其他"));
        // The twin holds a link to a folder outside the tree. Replacing the twin must remove the
        // link and leave the files behind it alone.
        const QString outside = root.filePath(QStringLiteral("outside ") + QString::fromLatin1(c.name));
        if (c.twinInTarget) {
            MakeMod(to, mod, "replaced");
            WriteFile(Join(Join(to, mod), QStringLiteral("only-in-twin.txt")), "old");
            WriteFile(Join(outside, QStringLiteral("keep.txt")), "outside");
            ASSERT_TRUE(QFile::link(outside, Join(Join(to, mod), QStringLiteral("link to outside"))));
        }
        Open();

        ClickWithoutGame(Row(mod, c.fromEnabled)->ToggleButton());

        EXPECT_FALSE(QFileInfo::exists(Join(from, mod)));
        // The marker's bytes tell which copy survived: "moved" means the source replaced the twin.
        EXPECT_EQ(ReadFile(Join(Join(to, mod), Marker)), "moved");
        EXPECT_EQ(
            QDir(Join(to, mod)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList { Marker });
        if (c.twinInTarget)
            EXPECT_EQ(ReadFile(Join(outside, QStringLiteral("keep.txt"))), "outside") << "the link was followed";

        const bool nowEnabled = !c.fromEnabled;
        std::vector<Shown> rows = Rows();
        // Two rows, one for this mod and one for 其他, with no row left for the mod's old place.
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const Shown& r) { return r.Name == mod; }), 1);
        EXPECT_EQ(rows.size(), 2U);
        ModRow* row = Row(mod);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->StatusText()->text(), nowEnabled ? QStringLiteral("(已启用)") : QStringLiteral("(已禁用)"));
        EXPECT_EQ(row->ToggleButton()->text(), nowEnabled ? QStringLiteral("禁用") : QStringLiteral("启用"));
        EXPECT_EQ(row->NameText()->font().strikeOut(), !nowEnabled);
        EXPECT_EQ(row->NameText()->palette().color(QPalette::WindowText) == QColor::fromRgba(0xFF808080), !nowEnabled);
        // Enabled mods come first, so the moved mod's place follows its new state.
        EXPECT_EQ(List()->Rows().indexOf(row), nowEnabled ? 0 : 1);
    }
}

TEST_F(ModsWindow, DeleteRemovesTheModAtOnceAndOnlyTheLinksInsideIt)
{
    // Files outside the mods tree, reached through links inside each mod. They must survive the
    // deletes.
    const QString outside = root.filePath(QStringLiteral("别处 的文件夹"));
    WriteFile(Join(outside, QStringLiteral("data.bin")), "precious");
    WriteFile(root.filePath(QStringLiteral("single file.txt")), "precious too");
    for (const QString& folder : { modsPath, disabledPath }) {
        const QString mod = Join(folder, QStringLiteral("要删除的 模组"));
        MakeMod(folder, QStringLiteral("要删除的 模组"));
        WriteFile(Join(mod, QStringLiteral("子目录/深处/file.txt")), "x");
        ASSERT_TRUE(QFile::link(outside, Join(mod, QStringLiteral("folder link"))));
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("single file.txt")), Join(mod, QStringLiteral("子目录/file link"))));
    }
    MakeMod(modsPath, QStringLiteral("留下"));
    // A mod that is itself a link to a folder elsewhere: deleting it removes the link.
    const QString linkedTarget = root.filePath(QStringLiteral("linked mod source"));
    // A mod folder outside the tree, reached from mods through a link named 链接的 模组.
    MakeMod(root.path(), QStringLiteral("linked mod source"), "linked");
    ASSERT_TRUE(QFile::link(linkedTarget, Join(modsPath, QStringLiteral("链接的 模组"))));
    Open();
    ASSERT_NE(Row(QStringLiteral("链接的 模组")), nullptr);

    for (const auto& [folder, enabled] : { std::pair { modsPath, true }, std::pair { disabledPath, false } }) {
        // The enabled filter picks which of the two same-named mods is deleted.
        ClickWithoutGame(Row(QStringLiteral("要删除的 模组"), enabled)->DeleteButton());
        EXPECT_FALSE(QFileInfo::exists(Join(folder, QStringLiteral("要删除的 模组"))));
    }
    ClickWithoutGame(Row(QStringLiteral("链接的 模组"))->DeleteButton());
    // A false isSymLink means the link itself is gone. The folder it pointed at is checked as
    // intact below.
    EXPECT_FALSE(QFileInfo(Join(modsPath, QStringLiteral("链接的 模组"))).isSymLink());
    EXPECT_EQ(Rows(), (std::vector<Shown> { { QStringLiteral("留下"), QStringLiteral("(已启用)"), QStringLiteral("禁用") } }));
    EXPECT_EQ(ReadFile(Join(outside, QStringLiteral("data.bin"))), "precious");
    EXPECT_EQ(ReadFile(root.filePath(QStringLiteral("single file.txt"))), "precious too");
    EXPECT_EQ(ReadFile(Join(linkedTarget, Marker)), "linked");
}

TEST_F(ModsWindow, WhileTheGameRunsChangesAreRefusedAndOpeningStillWorks)
{
    // Records the folders handed to it, so opening can be checked while the game runs.
    const FileManagerStandIn fileManager;
    MakeMod(modsPath, QStringLiteral("启用的"));
    MakeMod(disabledPath, QStringLiteral("禁用的"));
    // A disabled twin of 启用的, so a refused enable or delete can be shown to leave the twin's
    // marker as written.
    MakeMod(disabledPath, QStringLiteral("启用的"), "twin");
    Open();
    const std::vector<Shown> before = Rows();
    const QStringList modsBefore = ListedFolders(modsPath);
    const QStringList disabledBefore = ListedFolders(disabledPath);

    const ZEMClient::Testing::TempFolder gameFolder("mods-game");
    // A process named palewire runs for as long as game exists.
    const ZEMClient::Testing::NamedProcess game(gameFolder.Path(), "palewire");
    ASSERT_TRUE(QTest::qWaitFor([] { return IsGameRunning(); }, 5000)) << "the game process does not show as running";

    struct Case {
        const char* name;
        std::function<QPushButton*()> button;
    };
    const Case cases[] = {
        { "禁用", [&] { return Row(QStringLiteral("启用的"))->ToggleButton(); } },
        { "启用", [&] { return Row(QStringLiteral("禁用的"))->ToggleButton(); } },
        { "删除", [&] { return Row(QStringLiteral("启用的"))->DeleteButton(); } },
    };
    // Each change button must raise the refusal dialog, 400 by 150, modal and parented to the
    // window. Folders and rows must be unchanged once it closes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = c.button();
        ASSERT_EQ(button->text(), QString::fromUtf8(c.name));
        QTest::mouseClick(button, Qt::LeftButton);
        MessageDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("错误"));
        EXPECT_EQ(dialog->MessageText()->text(), RefusalText);
        EXPECT_EQ(dialog->size(), QSize(400, 150));
        EXPECT_EQ(dialog->parentWidget(), window.get());
        EXPECT_NE(dialog->windowModality(), Qt::NonModal);
        // Folders are already unchanged while the dialog is still open.
        EXPECT_EQ(ListedFolders(modsPath), modsBefore);

        QPointer<MessageDialog> watch(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000)) << "the dialog is discarded after it closes";
        EXPECT_EQ(ListedFolders(modsPath), modsBefore);
        EXPECT_EQ(ListedFolders(disabledPath), disabledBefore);
        EXPECT_EQ(ReadFile(Join(Join(disabledPath, QStringLiteral("启用的")), Marker)), "twin");
        EXPECT_EQ(Rows(), before);
    }

    // Opening a folder is not a change, so it works while palewire runs and raises no dialog.
    QTest::mouseClick(Row(QStringLiteral("禁用的"))->OpenButton(), Qt::LeftButton);
    EXPECT_EQ(fileManager.WaitForCalls(1), QStringList { Join(disabledPath, QStringLiteral("禁用的")) });
    EXPECT_EQ(window->findChild<MessageDialog*>(), nullptr);

    // A window that goes while its refusal is open closes it, and the waiting
    // click then ends and discards the dialog.
    QTest::mouseClick(Row(QStringLiteral("启用的"))->DeleteButton(), Qt::LeftButton);
    const QPointer<MessageDialog> refusal = OpenDialog();
    ASSERT_FALSE(refusal.isNull());
    // The window goes while its refusal is open. The dialog must not stay visible, must then be
    // deleted, and the mod must stay in place.
    window.reset();
    // Passes if the dialog is already deleted or is at least hidden.
    EXPECT_FALSE(!refusal.isNull() && refusal->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return refusal.isNull(); }, 5000));
    EXPECT_EQ(ReadFile(Join(Join(modsPath, QStringLiteral("启用的")), Marker)), "{}");
}

TEST_F(ModsWindow, OpenFolderHandsTheModsFolderToTheFileManager)
{
    const FileManagerStandIn fileManager;
    MakeMod(modsPath, QStringLiteral("第一个 mod"));
    MakeMod(disabledPath, QStringLiteral("第二个 mod"));
    MakeMod(modsPath, QStringLiteral("已被移走"));
    Open();

    QTest::mouseClick(Row(QStringLiteral("第一个 mod"))->OpenButton(), Qt::LeftButton);
    EXPECT_EQ(fileManager.WaitForCalls(1), QStringList { Join(modsPath, QStringLiteral("第一个 mod")) });
    QTest::mouseClick(Row(QStringLiteral("第二个 mod"))->OpenButton(), Qt::LeftButton);
    // value(1) is the second call, the disabled mod's path.
    EXPECT_EQ(fileManager.WaitForCalls(2).value(1), Join(disabledPath, QStringLiteral("第二个 mod")));

    // A folder gone since the list was built opens nothing.
    ASSERT_TRUE(QDir(Join(modsPath, QStringLiteral("已被移走"))).removeRecursively());
    QTest::mouseClick(Row(QStringLiteral("已被移走"))->OpenButton(), Qt::LeftButton);
    // A working open after the missing one. Three calls in all shows the missing folder added
    // none.
    QTest::mouseClick(Row(QStringLiteral("第一个 mod"))->OpenButton(), Qt::LeftButton);
    EXPECT_EQ(fileManager.WaitForCalls(3).value(2), Join(modsPath, QStringLiteral("第一个 mod")));
    EXPECT_EQ(fileManager.Calls().size(), 3);
}

TEST_F(ModsWindow, AFileManagerThatCannotStartIsReportedAndTheWindowCarriesOn)
{
    // With noFileManager in scope, the open fails only as a captured log message. No dialog
    // appears and the window stays usable.
    const PathWithout noFileManager;
    MessageCapture messages;
    MakeMod(modsPath, QStringLiteral("模组 A"));
    Open();

    QTest::mouseClick(Row(QStringLiteral("模组 A"))->OpenButton(), Qt::LeftButton);

    EXPECT_TRUE(QTest::qWaitFor([&] { return messages.Contains(QStringLiteral("Unhandled failure in the mod manager")); }, 5000))
        << messages.All().join(u'\n').toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->findChild<MessageDialog*>(), nullptr);
    // The window still works afterwards: the toggle moves the mod into mods_disabled.
    ClickWithoutGame(Row(QStringLiteral("模组 A"))->ToggleButton());
    EXPECT_TRUE(QFileInfo(Join(Join(disabledPath, QStringLiteral("模组 A")), Marker)).isFile());
}

TEST_F(ModsWindow, AFolderRemovedBehindTheListFailsToToggleSilently)
{
    MakeMod(modsPath, QStringLiteral("消失的 模组"));
    MakeMod(modsPath, QStringLiteral("还在"));
    Open();
    const std::vector<Shown> before = Rows();
    // Removed after the list was built, so the row still offers this mod.
    ASSERT_TRUE(QDir(Join(modsPath, QStringLiteral("消失的 模组"))).removeRecursively());

    ClickWithoutGame(Row(QStringLiteral("消失的 模组"))->ToggleButton());

    // The failed toggle leaves the rows unchanged and creates nothing in mods_disabled.
    EXPECT_EQ(Rows(), before);
    EXPECT_FALSE(QFileInfo::exists(Join(disabledPath, QStringLiteral("消失的 模组"))));
    EXPECT_TRUE(QFileInfo(Join(Join(modsPath, QStringLiteral("还在")), Marker)).isFile());
}

TEST_F(ModsWindow, ALockedModStaysWhereItIsAndSoDoesTheList)
{
    struct Case {
        const char* name;
        // A pointer to a ModRow member function picks the button, so both cases share one body.
        QPushButton* (ModRow::*button)() const;
    };
    for (const Case& c : { Case { "toggle", &ModRow::ToggleButton }, Case { "delete", &ModRow::DeleteButton } }) {
        SCOPED_TRACE(c.name);
        QDir(program).removeRecursively();
        MakeMod(modsPath, QStringLiteral("锁住的 模组"));
        WriteFile(Join(modsPath, QStringLiteral("锁住的 模组/data/part.bin")), "data");
        Open();
        const std::vector<Shown> before = Rows();
        // Locks the mod folder while lock exists. Where the system cannot lock it, the move could
        // succeed, so the test is skipped.
        const FolderLock lock(Join(modsPath, QStringLiteral("锁住的 模组")));
        if (!lock.IsLocked())
            GTEST_SKIP() << "this system cannot lock a folder against its owner";

        QTest::mouseClick((Row(QStringLiteral("锁住的 模组"))->*c.button)(), Qt::LeftButton);

        EXPECT_EQ(Rows(), before);
        EXPECT_EQ(ReadFile(Join(modsPath, QStringLiteral("锁住的 模组/data/part.bin"))), "data");
        EXPECT_FALSE(QFileInfo::exists(Join(disabledPath, QStringLiteral("锁住的 模组"))));
    }
}

TEST_F(ModsWindow, ASameNamedTwinSurvivesAToggleWhoseMoveFails)
{
    const QString mod = QStringLiteral("锁住的 模组");
    // The markers "locked" and "twin" tell the two copies apart after the failed move.
    MakeMod(modsPath, mod, "locked");
    MakeMod(disabledPath, mod, "twin");
    WriteFile(Join(disabledPath, mod + QStringLiteral("/only-in-twin.txt")), "old");
    Open();
    const std::vector<Shown> before = Rows();
    const FolderLock lock(Join(modsPath, mod));
    if (!lock.IsLocked())
        GTEST_SKIP() << "this system cannot lock a folder against its owner";

    ClickWithoutGame(Row(mod, true)->ToggleButton());

    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(ReadFile(Join(Join(modsPath, mod), Marker)), "locked");
    EXPECT_EQ(ReadFile(Join(Join(disabledPath, mod), Marker)), "twin");
    EXPECT_EQ(ReadFile(Join(disabledPath, mod + QStringLiteral("/only-in-twin.txt"))), "old");
    // mods_disabled still holds only the twin, with its marker and extra file, so the twin
    // survives the failed move whole.
    EXPECT_EQ(QDir(disabledPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList { mod });
}

TEST_F(ModsWindow, EveryRowIsReachableByKeyboard)
{
    // 40 mods split between mods and mods_disabled by parity, numbered with two digits.
    for (int i = 0; i < 40; ++i)
        MakeMod(i % 2 ? disabledPath : modsPath, QStringLiteral("模组 %1").arg(i, 2, 10, QLatin1Char('0')));
    Open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    std::vector<QPushButton*> expected;
    for (ModRow* row : List()->Rows())
        expected.insert(expected.end(), row->Buttons().begin(), row->Buttons().end());
    expected.push_back(window->findChild<QPushButton*>(QStringLiteral("CloseButton")));
    // 121 is 40 rows of three buttons plus Close.
    ASSERT_EQ(expected.size(), 121U);

    // Tab from the first row's first button must visit every button in row order and then Close.
    // Each button except Close must be fully scrolled into view when it has focus.
    expected.front()->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(QApplication::focusWidget(), expected[i]) << "step " << i;
        if (i + 1 < expected.size()) {
            const QRect shown(expected[i]->mapTo(List()->viewport(), QPoint(0, 0)), expected[i]->size());
            EXPECT_TRUE(List()->viewport()->rect().contains(shown)) << "step " << i << " is scrolled out of view";
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The list has scrolled, so focus brought the later rows into view.
    EXPECT_GT(List()->verticalScrollBar()->value(), 0);

    // Space on a focused button acts on its row; the focus stays on the list's buttons.
    ModRow* last = List()->Rows().back();
    const QString name = last->NameText()->text();
    last->ToggleButton()->setFocus(Qt::TabFocusReason);
    // Disabled rows come last, so the last row is a disabled mod and Space enables it, putting its
    // marker under mods.
    PressWithoutGame([last] { QTest::keyClick(last->ToggleButton(), Qt::Key_Space); });
    EXPECT_TRUE(QFileInfo(Join(Join(modsPath, name), Marker)).isFile());
    // After the toggle, focus rests on a button named ToggleModButton.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("ToggleModButton"));
}

TEST_F(ModsWindow, AWindowBuiltWithoutFoldersListsNothing)
{
    // Built with only an owner: no paths and no items, and LoadMods on it lists nothing.
    ManageModsWindow empty(&owner);
    EXPECT_EQ(empty.ModsPath(), QString());
    EXPECT_EQ(empty.DisabledPath(), QString());
    EXPECT_TRUE(empty.ModItems().empty());
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("已安装的模组"));
    empty.LoadMods();
    EXPECT_TRUE(empty.findChild<ModListView*>(QStringLiteral("ModsList"))->Rows().isEmpty());
}
