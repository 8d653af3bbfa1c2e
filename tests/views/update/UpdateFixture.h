#pragma once

#include "ServiceWindowFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTimer>

#include <functional>

// What the stand-in updater saw when it started.
struct UpdaterRecord {
    QString WorkingDirectory;
    qint64 ParentProcessId = 0;
    QStringList Arguments;
    QByteArray Handoff;
};

// The main window of an installation whose program folder can hold the
// stand-in updater, against a service that offers an update.
class UpdateFixture : public ServiceWindowFixture {
protected:
    QString ProgramFile(const QString& name) const { return QDir(installation.ProgramDirectory()).filePath(name); }
    QString PackageFolder() const { return ProgramFile(QStringLiteral("temp-update")); }
    QString HandoffFolder() const { return QDir(installation.SettingsDirectory()).filePath(QStringLiteral("UpdaterHandoff")); }
    QStringList HandoffFiles() const { return QDir(HandoffFolder()).entryList(QDir::Files); }

    // Copies the stand-in into the program folder as "updater.exe".
    void InstallUpdater(bool executable = true) const
    {
        const QString target = ProgramFile(QStringLiteral("updater.exe"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZEM_STAND_IN_UPDATER), target));
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeUser;
        ASSERT_TRUE(QFile::setPermissions(target, permissions));
    }

    static std::optional<UpdaterRecord> ReadRecord(const QString& programDirectory)
    {
        QFile record(QDir(programDirectory).filePath(QStringLiteral("updater-record.txt")));
        QFile handoff(QDir(programDirectory).filePath(QStringLiteral("updater-handoff.bin")));
        if (!record.open(QIODevice::ReadOnly) || !handoff.open(QIODevice::ReadOnly))
            return std::nullopt;
        UpdaterRecord result;
        result.Handoff = handoff.readAll();
        for (const QString& line : QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("cwd=")))
                result.WorkingDirectory = line.mid(4);
            else if (line.startsWith(QLatin1String("ppid=")))
                result.ParentProcessId = line.mid(5).toLongLong();
            else if (line.startsWith(QLatin1String("arg=")))
                result.Arguments.append(line.mid(4));
        }
        return result;
    }
    std::optional<UpdaterRecord> WaitRecord() const
    {
        std::optional<UpdaterRecord> record;
        if (!QTest::qWaitFor([&] { return (record = ReadRecord(installation.ProgramDirectory())).has_value(); }, 10000))
            ADD_FAILURE() << "the updater left no record";
        return record;
    }

    // Runs the application's main loop, as the program does, starting with
    // the action; gives 0 when the client ends it, 1 once stopWhen holds, and
    // -1 when the time is up.
    static int RunUntilExit(const std::function<void()>& action, int milliseconds = 15000, const std::function<bool()>& stopWhen = {})
    {
        QObject context;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &context, [&] {
            if (stopWhen && stopWhen())
                QCoreApplication::exit(1);
        });
        poll.start(20);
        QTimer::singleShot(0, &context, action);
        QTimer::singleShot(milliseconds, &context, [] { QCoreApplication::exit(-1); });
        return QCoreApplication::exec();
    }

    // Serves a package of random bytes; gives its bytes.
    QByteArray ServePackage(const QString& relative, int size = 256 * 1024) const
    {
        QByteArray bytes(size, '\0');
        QRandomGenerator::global()->generate(bytes.begin(), bytes.end());
        ServeFile(relative, bytes);
        return bytes;
    }

    // Presses the update button and waits for the first dialog of the flow.
    MessageDialog* StartUpdate()
    {
        Click("UpdateButton");
        return WaitDialog();
    }
};
