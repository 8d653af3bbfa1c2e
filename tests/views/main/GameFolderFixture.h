#pragma once

#include "ChildPrograms.h"
#include "ShippedTheme.h"
#include "TestInstallation.h"
#include "modloader/PipeServer.h"
#include "platform/NamedPipe.h"
#include "views/install/GameProcess.h"
#include "views/main/MainWindow.h"
#include "views/mods/ManageModsWindow.h"
#include "views/widgets/MessageDialog.h"
#include "views/widgets/WrappingText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

// The real main window in an installation of its own: a temporary program
// folder with the stand-in mod loader as pml/palewireModLoader.exe, a settings
// folder, a HOME whose ~/.steam/registry.vdf names a Steam folder of the test's
// making, a private runtime folder for the loader's pipe, and the stand-in file
// manager as the only program on PATH. Folder names hold blanks and CJK text.
class GameFolderFixture : public ::testing::Test {
protected:
    using MainWindow = ZEMClient::Views::MainWindow;
    using MessageDialog = ZEMClient::Views::MessageDialog;

    static constexpr int Bound = 15000;

    static void SetUpTestSuite() { ApplyShippedThemeOnce(); }

    void SetUp() override
    {
        ASSERT_TRUE(installation.IsValid());
        home = installation.Path(QStringLiteral("home 主目录"));
        bin = installation.Path(QStringLiteral("bin"));
        const QString runtime = installation.Path(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(bin) && QDir().mkpath(runtime));
        // The pipe lives here only in a folder private to the user.
        ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ZEMClient::Testing::InstallProgram(ZEMClient::Testing::RecorderProgram(), ToPath(bin), "xdg-open");
        Set("HOME", home);
        Set("XDG_RUNTIME_DIR", runtime);
        Set("PATH", bin);
        Set("ZEM_RECORD_FILE", installation.Path(QStringLiteral("file manager record")));
        Set("ZEM_LOADER_RECORD", LoaderRecordPath());
        Unset("DBUS_SESSION_BUS_ADDRESS");
        Unset("ZEM_LOADER_SCRIPT");
        using namespace std::chrono_literals;
        PMLCommunicate::PipeServer::Options() = { installation.ProgramDirectory(), 20s, 10s };
    }

    void TearDown() override
    {
        Settle();
        window.reset();
        // Every loader a test starts must have ended and left the pipe's name free.
        EXPECT_TRUE(WaitPipeFree());
        game.reset();
        environment.clear();
    }

    // Whether the pipe's name is free (no conversation holds it) within the bound.
    static bool WaitPipeFree()
    {
        return QTest::qWaitFor(
            [] {
                try {
                    Platform::NamedPipeServer::Create(PMLCommunicate::PipeServer::PipeName.toStdString());
                    return true;
                } catch (const std::system_error&) {
                    return false;
                }
            },
            Bound);
    }

    static std::filesystem::path ToPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

    void Set(const char* name, const QString& value)
    {
        environment.push_back(std::make_unique<ZEMClient::Testing::ScopedEnvironment>(name, value.toStdString()));
    }
    void Unset(const char* name) { environment.push_back(std::make_unique<ZEMClient::Testing::ScopedEnvironment>(name, std::nullopt)); }

    // Builds and shows the window, which reads the saved offline folder now.
    void Start()
    {
        window = std::make_unique<MainWindow>(installation.Environment());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <typename T> T* Child(const char* name) const { return NamedChild<T>(*window, name); }
    void Click(const char* button) const { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
    QString Caption() const { return Child<QPushButton>("SwitchGameVersion")->text(); }
    QStringList Log() const { return LogMessages(*window); }

    // The Steam folder the registry names, holding steam.exe and steamapps.
    QString SteamFolder() const { return installation.Path(QStringLiteral("Steam 游戏库")); }
    static QString GameIn(const QString& library) { return library + QStringLiteral("/steamapps/common/palewire"); }
    // Steam as the registry file knows it, with the game in its own library or in none.
    void InstallSteam(bool withGame)
    {
        ASSERT_TRUE(QDir().mkpath(SteamFolder() + QStringLiteral("/steamapps")));
        TestInstallation::Write(SteamFolder() + QStringLiteral("/steam.exe"), "MZ");
        if (withGame)
            ASSERT_TRUE(QDir().mkpath(GameIn(SteamFolder())));
        TestInstallation::Write(home + QStringLiteral("/.steam/registry.vdf"),
            QStringLiteral("\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\" { \"Valve\" { \"Steam\"\n\t\t{\n"
                           "\t\t\t\"SteamPath\"\t\t\"%1\"\n\t\t} } }\n\t}\n}\n")
                .arg(SteamFolder())
                .toUtf8());
    }
    void WriteLibraryFolders(const QByteArray& text) const
    {
        TestInstallation::Write(SteamFolder() + QStringLiteral("/steamapps/libraryfolders.vdf"), text);
    }

    QString SettingsFile() const { return installation.SettingsDirectory() + QStringLiteral("/offline-game-directory.txt"); }
    QByteArray SavedFolder() const { return ReadAll(SettingsFile()); }
    void SaveFolder(const QString& stored) const { TestInstallation::Write(SettingsFile(), stored.toUtf8()); }
    // A folder of the test's own, for the offline copy.
    QString MakeFolder(const QString& name) const
    {
        const QString path = installation.Path(name);
        EXPECT_TRUE(QDir().mkpath(path)) << name.toStdString();
        return path;
    }

    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The folders the file manager was asked to open, in order.
    QStringList FileManagerFolders() const
    {
        QStringList folders;
        for (const ZEMClient::Testing::Invocation& call :
            ZEMClient::Testing::ReadInvocations(ToPath(installation.Path(QStringLiteral("file manager record")))))
            folders.append(QString::fromStdString(call.Arguments.empty() ? std::string() : call.Arguments.front()));
        return folders;
    }

    // The open folder picker over the window, once it is there.
    QFileDialog* WaitPicker() const
    {
        QFileDialog* picker = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                picker = window->findChild<QFileDialog*>();
                return picker && picker->isVisible();
            },
            Bound);
        return picker && picker->isVisible() ? picker : nullptr;
    }
    // Chooses the folder in the picker, as a user does by selecting it and
    // pressing its accept button.
    void Pick(const QString& folder) const
    {
        QFileDialog* picker = WaitPicker();
        ASSERT_NE(picker, nullptr);
        // The user goes into the folder and chooses it.
        picker->setDirectory(folder);
        PressPickerButton(*picker, QDialogButtonBox::Open);
    }
    void CancelPicker() const
    {
        QFileDialog* picker = WaitPicker();
        ASSERT_NE(picker, nullptr);
        PressPickerButton(*picker, QDialogButtonBox::Cancel);
    }
    static void PressPickerButton(QFileDialog& picker, QDialogButtonBox::StandardButton which)
    {
        auto* buttons = picker.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QPushButton* button = buttons->button(which);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    bool PickerOpen() const
    {
        QFileDialog* picker = window->findChild<QFileDialog*>();
        return picker && picker->isVisible();
    }

    static MessageDialog* OpenDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<MessageDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // A message dialog as shown: the size it was given (height, then width)
    // grows only where its content needs more room than that.
    struct Shown {
        QString Title;
        QString Text;
        QSize Size;
        QSize Floor = QSize(0, 0); // the dialog's own minimum; zero for an expectation
        bool operator==(const Shown& other) const
        {
            return Title == other.Title && Text == other.Text
                && (Size == other.Size.expandedTo(Floor) || other.Size == Size.expandedTo(other.Floor));
        }
    };
    friend void PrintTo(const Shown& shown, std::ostream* out)
    {
        *out << shown.Title.toStdString() << " / " << shown.Text.toStdString() << " / " << shown.Size.height() << " x "
             << shown.Size.width();
    }
    // Closes the message dialog through its own button; none when none opened.
    static std::optional<Shown> CloseDialog()
    {
        MessageDialog* dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = OpenDialog()) != nullptr; }, Bound))
            return std::nullopt;
        Shown shown { dialog->windowTitle(), dialog->MessageText()->text(), dialog->size(), dialog->minimumSizeHint() };
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("确定"))
                QTest::mouseClick(button, Qt::LeftButton);
        (void)QTest::qWaitFor([] { return OpenDialog() == nullptr; }, Bound);
        // The command resumes after the dialog through the event queue.
        Settle();
        return shown;
    }
    // Size as the dialogs are given it: height, then width.
    static QSize HeightByWidth(int height, int width) { return QSize(width, height); }

    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // The stand-in loader, installed where the pipe server starts it, with its script.
    void InstallLoader(const QString& script)
    {
        const std::filesystem::path folder = ToPath(installation.ProgramDirectory()) / "pml";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(ZEM_STANDIN_LOADER, folder / "palewireModLoader.exe", std::filesystem::copy_options::overwrite_existing);
        Set("ZEM_LOADER_SCRIPT", script);
    }
    QString LoaderRecordPath() const { return installation.Path(QStringLiteral("loader record.txt")); }
    QStringList LoaderRecord() const { return QString::fromUtf8(ReadAll(LoaderRecordPath())).split(u'\n', Qt::SkipEmptyParts); }
    bool LoaderRecordHas(const QString& line) const
    {
        return QTest::qWaitFor([&] { return LoaderRecord().contains(line); }, Bound);
    }
    bool LogHas(const QString& line) const
    {
        return QTest::qWaitFor([&] { return Log().contains(line); }, Bound);
    }

    // Presses the mod-loader button. Whether the game runs is asked of the
    // whole machine: when this test runs no game and is refused all the same,
    // another program named palewire got in the way, and the press is made
    // again once it has gone.
    void PressLaunch()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Click("LaunchPMLAndInstallMods");
            Settle();
            MessageDialog* refusal = OpenDialog();
            if (game || !refusal || refusal->MessageText()->text() != GameRunningRefusal)
                return;
            (void)CloseDialog();
            (void)QTest::qWaitFor([] { return !ZEMClient::Views::IsGameRunning(); }, Bound);
        }
        ADD_FAILURE() << "another program named palewire kept running";
    }
    void StartGame() { game = std::make_unique<ZEMClient::Testing::NamedProcess>(ToPath(MakeFolder(QStringLiteral("game"))), "palewire"); }

    static inline const QString GameRunningRefusal = QStringLiteral("palewire 正在运行，此时有保护，不能在此刻安装模组。");
    static inline const QString NotConnected
        = QStringLiteral("palewireModLoader建立连接失败 请检查 ZEMClient运行目录\\pml\\ 下是否存放了palewireModLoader.exe");
    static inline const QString AlreadyRunning = QStringLiteral("palewireModLoader 已在运行或正在连接，本次未再启动。");
    static inline const QStringList Launched
        = { QStringLiteral("连接至PML成功"), QStringLiteral("正在发送游戏路径至PML..."), QStringLiteral("PML已启动，请等待PML安装完成") };

    TestInstallation installation;
    QString home;
    QString bin;
    std::vector<std::unique_ptr<ZEMClient::Testing::ScopedEnvironment>> environment;
    std::unique_ptr<ZEMClient::Testing::NamedProcess> game;
    std::unique_ptr<MainWindow> window;
};
