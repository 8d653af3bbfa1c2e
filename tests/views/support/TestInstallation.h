#pragma once

#include "views/main/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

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

// A program folder and a settings folder of their own in a temporary folder,
// as one installation of the client.
class TestInstallation {
public:
    TestInstallation() { QDir().mkpath(ProgramDirectory()); }

    bool IsValid() const { return m_root.isValid(); }
    QString Path(const QString& relative) const { return m_root.filePath(relative); }
    QString ProgramDirectory() const { return m_root.filePath(QStringLiteral("program")); }
    QString SettingsDirectory() const { return m_root.filePath(QStringLiteral("settings")); }

    // The window's environment; without a key its start-up check ends before any request.
    ZEMClient::Views::MainWindowEnvironment Environment(
        const QString& serverUrl = QStringLiteral("http://127.0.0.1:9"), const QString& key = QString()) const
    {
        using namespace std::chrono_literals;
        return {
            .CurrentClientVersion = QStringLiteral("1.0.7"),
            .DefaultServerUrl = serverUrl,
            .UserAgent = ZEMClient::Views::MainWindowEnvironment::DefaultUserAgent,
            .ClientAesKeyBase64 = key,
            .ProgramDirectory = ProgramDirectory(),
            .LocalSettingsDirectory = SettingsDirectory(),
            .ClientTimeLimits = { .Client = 5s, .JsonCall = 5s, .DownloadCall = 5s },
        };
    }

    // Writes a file, making its folders.
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

private:
    QTemporaryDir m_root;
};

// The window's control of that name, with a test failure when there is none.
template <typename T> T* NamedChild(const ZEMClient::Views::MainWindow& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The run log's lines, each without its time stamp; a message with line
// breaks of its own spans several entries.
inline QStringList LogMessages(const ZEMClient::Views::MainWindow& window)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList lines = window.findChild<QTextDocument*>(QStringLiteral("LogText"))->toPlainText().split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line.remove(stamp);
    return lines;
}
