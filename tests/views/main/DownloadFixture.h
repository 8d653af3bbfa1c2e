#pragma once

#include "ChildPrograms.h"
#include "ServiceWindowFixture.h"
#include "ZipBuilder.h"
#include "views/install/GameProcess.h"
#include "views/widgets/ProgressBar.h"

#include <QFile>

#include <filesystem>
#include <memory>
#include <optional>

// The main window against the test service, with the stand-in file manager
// as the only program on PATH and no desktop bus, so every "show in the file
// manager" ends as one recorded xdg-open call on a folder.
class DownloadFixture : public ServiceWindowFixture {
protected:
    void SetUp() override
    {
        ServiceWindowFixture::SetUp();
        bin = installation.Path(QStringLiteral("bin"));
        QDir().mkpath(bin);
        ZEMClient::Testing::InstallProgram(ZEMClient::Testing::RecorderProgram(), ToPath(bin), "xdg-open");
        record = installation.Path(QStringLiteral("file manager record"));
        environment.push_back(std::make_unique<ZEMClient::Testing::ScopedEnvironment>("PATH", bin.toStdString()));
        environment.push_back(std::make_unique<ZEMClient::Testing::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", std::nullopt));
        environment.push_back(std::make_unique<ZEMClient::Testing::ScopedEnvironment>("ZEM_RECORD_FILE", record.toStdString()));
    }

    void TearDown() override
    {
        ServiceWindowFixture::TearDown();
        game.reset();
        environment.clear();
    }

    static std::filesystem::path ToPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

    void StartGame()
    {
        game = std::make_unique<ZEMClient::Testing::NamedProcess>(ToPath(installation.Path(QStringLiteral("game"))), "palewire");
    }

    QString Program(const QString& relative) const { return QDir(installation.ProgramDirectory()).filePath(relative); }
    QString InDownloads(const QString& name) const { return Program(QStringLiteral("Downloads/") + name); }

    void ServeZip(const QString& relative, const ZipBuilder& zip) const
    {
        QDir().mkpath(QFileInfo(Served(relative)).absolutePath());
        ASSERT_TRUE(zip.WriteTo(Served(relative))) << relative.toStdString();
    }

    // The folders the file manager was asked to show, in order.
    QStringList FileManagerFolders() const
    {
        QStringList folders;
        for (const ZEMClient::Testing::Invocation& call : ZEMClient::Testing::ReadInvocations(ToPath(record)))
            folders.append(QString::fromStdString(call.Arguments.empty() ? std::string() : call.Arguments.front()));
        return folders;
    }
    // Waits until the file manager has been asked at least that often.
    QStringList WaitFileManagerFolders(qsizetype count) const
    {
        (void)QTest::qWaitFor([&] { return FileManagerFolders().size() >= count; }, 8000);
        return FileManagerFolders();
    }

    struct Shown {
        QString Title;
        QString Text;
        QSize Size;
    };
    // Answers the dialog that ends the command and waits for the command to end.
    std::optional<Shown> CloseDialog()
    {
        MessageDialog* dialog = WaitDialog();
        if (!dialog)
            return std::nullopt;
        Shown shown { dialog->windowTitle(), dialog->MessageText()->text(), dialog->size() };
        Press(dialog, QStringLiteral("确定"));
        if (!WaitIdle())
            return std::nullopt;
        return shown;
    }
    // Double-taps a row and answers the dialog its command ends with. The
    // game-running test sees every process on the machine, so while this test
    // runs no game, a refusal means another test's "palewire" is running:
    // the row is opened again once that one has ended.
    std::optional<Shown> OpenRow(const QString& row)
    {
        for (int attempt = 0;; ++attempt) {
            DoubleTap(row);
            std::optional<Shown> shown = CloseDialog();
            if (!shown || game || shown->Text != GameRunningRefusal || attempt == 20)
                return shown;
            (void)QTest::qWaitFor(
                [] {
                    try {
                        return !ZEMClient::Views::IsGameRunning();
                    } catch (...) {
                        return false; // a process ended while the list was read
                    }
                },
                10000);
        }
    }
    static inline const QString GameRunningRefusal = QStringLiteral("palewire 正在运行，此时有保护，不能在此刻安装模组。");
    void Enter(const QString& folder)
    {
        DoubleTap(folder);
        ASSERT_TRUE(WaitIdle());
    }

    ZEMClient::Views::ProgressBar* Bar() const { return Child<ZEMClient::Views::ProgressBar>("DownloadProgress"); }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString bin;
    QString record;
    std::vector<std::unique_ptr<ZEMClient::Testing::ScopedEnvironment>> environment;
    std::unique_ptr<ZEMClient::Testing::NamedProcess> game;
};
