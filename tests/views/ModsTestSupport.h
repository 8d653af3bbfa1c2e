#pragma once

#include "views/GameProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes a file, making its folders.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names in a folder in the order the file system lists them.
inline QStringList ListedFolders(const QString& folder)
{
    QStringList names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder.toStdU16String()), error))
        names << QString::fromStdU16String(entry.path().filename().u16string());
    return names;
}

// The game as the program sees it: a harmless binary copied under the name
// palewire, running until the object goes.
class RunningGame {
public:
    bool Start()
    {
        const QString program = m_folder.filePath(QStringLiteral("palewire"));
        if (!m_folder.isValid() || !QFile::copy(QStringLiteral("/bin/sleep"), program))
            return false;
        m_process.start(program, { QStringLiteral("600") });
        return m_process.waitForStarted(5000) && QTest::qWaitFor([] { return ZEMClient::Views::IsGameRunning(); }, 5000);
    }

    ~RunningGame()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

// Puts PATH back as it was when the object goes.
class PathOverride {
public:
    explicit PathOverride(const QString& path)
        : m_saved(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~PathOverride() { qputenv("PATH", m_saved); }
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

private:
    QByteArray m_saved;
};

// A PATH on which no file manager can be found.
class PathWithout {
public:
    PathWithout()
        : m_path(m_folder.path())
    {
    }

private:
    QTemporaryDir m_folder;
    PathOverride m_path;
};

// A file manager on PATH that records each argument it is started with, one a line.
class FileManagerStandIn {
public:
    FileManagerStandIn()
        : m_path(m_folder.path() + u':' + QString::fromLocal8Bit(qgetenv("PATH")))
    {
        const QString script = m_folder.filePath(QStringLiteral("xdg-open"));
        WriteFile(
            script, "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" + QFile::encodeName(Record()) + "'; done\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool IsValid() const { return m_folder.isValid(); }
    QString Record() const { return m_folder.filePath(QStringLiteral("calls.txt")); }

    QStringList Calls() const
    {
        QStringList calls = QString::fromUtf8(ReadFile(Record())).split(u'\n');
        calls.removeAll(QString());
        return calls;
    }

    // The calls once there are at least `count` of them, or after five seconds.
    QStringList WaitForCalls(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return Calls().size() >= count; }, 5000) ? Calls() : Calls() << QStringLiteral("(timed out)");
    }

private:
    QTemporaryDir m_folder;
    PathOverride m_path;
};

// Collects what Qt's logging writes while the object lives.
class MessageCapture {
public:
    MessageCapture() { m_previous = qInstallMessageHandler(&Collect); }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        Messages().clear();
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList All() const { return Messages(); }
    bool Contains(const QString& text) const
    {
        return std::any_of(Messages().begin(), Messages().end(), [&](const QString& m) { return m.contains(text); });
    }

private:
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }
    static void Collect(QtMsgType, const QMessageLogContext&, const QString& message) { Messages() << message; }

    QtMessageHandler m_previous = nullptr;
};

// Keeps a folder and everything in it from being moved or deleted, as a file
// held open by the game does on Windows: immutable folders where the system
// allows it (root on most Linux file systems), otherwise folders without write
// permission, which stops everyone but root.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
    {
        m_folders.push_back(QFileInfo(folder).absolutePath());
        m_folders.push_back(folder);
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(folder.toStdU16String()), error))
            if (entry.is_directory(error))
                m_folders.push_back(QString::fromStdU16String(entry.path().u16string()));
        m_locked = true;
        for (const QString& path : m_folders)
            m_locked = Lock(path, true) && m_locked;
    }

    ~FolderLock()
    {
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            Lock(*it, false);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool IsLocked() const { return m_locked; }

private:
    static bool Lock(const QString& path, bool lock)
    {
        const QByteArray name = QFile::encodeName(path);
        if (geteuid() != 0)
            return chmod(name.constData(), lock ? 0555 : 0755) == 0;
        const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = lock ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }

    std::vector<QString> m_folders;
    bool m_locked = false;
};
