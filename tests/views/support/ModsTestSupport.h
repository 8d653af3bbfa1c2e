#pragma once

#include "ChildPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// The file manager on PATH: the shared recorder installed as "xdg-open",
// noting each folder it is asked to open.
class FileManagerStandIn {
public:
    FileManagerStandIn()
        : m_folder("mods-file-manager")
        , m_program(ZEMClient::Testing::InstallProgram(ZEMClient::Testing::RecorderProgram(), m_folder.Path(), "xdg-open"))
        , m_path("PATH", m_folder.Path().string() + ':' + qgetenv("PATH").toStdString())
        , m_record("ZEM_RECORD_FILE", (m_folder.Path() / "calls.txt").string())
    {
    }

    // The folders asked for so far, one per start.
    QStringList Calls() const
    {
        QStringList calls;
        for (const ZEMClient::Testing::Invocation& call : ZEMClient::Testing::ReadInvocations(m_folder.Path() / "calls.txt"))
            calls << QString::fromUtf8(call.Arguments.size() == 1 ? call.Arguments.front() : "(not one argument)");
        return calls;
    }

    // The calls once there are at least `count` of them, or after five seconds.
    QStringList WaitForCalls(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return Calls().size() >= count; }, 5000) ? Calls() : Calls() << QStringLiteral("(timed out)");
    }

private:
    ZEMClient::Testing::TempFolder m_folder;
    std::filesystem::path m_program;
    ZEMClient::Testing::ScopedEnvironment m_path;
    ZEMClient::Testing::ScopedEnvironment m_record;
};

// A PATH on which no file manager can be found.
class PathWithout {
public:
    PathWithout()
        : m_folder("mods-empty-path")
        , m_path("PATH", m_folder.Path().string())
    {
    }

private:
    ZEMClient::Testing::TempFolder m_folder;
    ZEMClient::Testing::ScopedEnvironment m_path;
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

    // Locks or unlocks one folder; for a folder that moves while locked.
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

private:
    std::vector<QString> m_folders;
    bool m_locked = false;
};
