/*
 * Tests DeploymentSettings::Load, which reads the settings file that FilePath places beside a
 * program folder and falls back to defaults for anything missing or unusable. SettingsFolder makes
 * a throwaway program folder whose path holds a blank and CJK characters. StderrCapture swaps in a
 * Qt message handler so each case can check what Load printed. Each case writes the file (or
 * leaves it out), loads it, and compares the server URL, the key and the list of problems. Every
 * problem starts with the file's native path in quotation marks.
 */
#include "service/DeploymentSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

// What the program wrote to stderr through Qt while it lived.
class StderrCapture {
public:
    // Earlier text is cleared first. The handler in place is kept so the destructor can put it
    // back; the text and that handler are static because Collect is a plain function with no
    // object, which makes one capture at a time the rule.
    StderrCapture()
    {
        s_text.clear();
        s_previous = qInstallMessageHandler(&Collect);
    }
    ~StderrCapture() { qInstallMessageHandler(s_previous); }
    static QString Text() { return s_text; }

private:
    // Messages of every type are kept, each followed by a line break.
    static void Collect(QtMsgType, const QMessageLogContext&, const QString& message) { s_text += message + u'\n'; }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QString s_text;
};

// A program folder whose path has a blank and CJK characters, as installs under "Program Files" have.
class SettingsFolder {
public:
    // QTemporaryDir deletes the whole tree when the folder object goes, so every case starts
    // without a settings file.
    SettingsFolder() { QDir().mkpath(Program()); }
    QString Program() const { return m_root.filePath(u"Program Files/ZEM 客户端"_s); }
    QString File() const { return DeploymentSettings::FilePath(Program()); }
    void Write(const QByteArray& bytes) const
    {
        QFile file(File());
        // ASSERT_TRUE in a void helper returns from Write only, and the test goes on to load with
        // no file written.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private:
    QTemporaryDir m_root;
};

TEST(DeploymentSettings, ReadsTheFileBesideTheProgramAndDefaultsWhatIsMissing)
{
    // Only compared as text; its first 12 characters are searched for in all output to show that
    // no part of the key is ever printed.
    const QString key = u"q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k="_s;
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        QString server;
        QString key;
        // Each problem after the file's quoted path.
        QStringList problems;
    };
    // Expected whenever the server URL is missing, null, of the wrong type, or the file is
    // unusable.
    const QString fallback = DeploymentSettings::DefaultServerUrl;
    const QByteArray keyBytes = key.toLatin1();
    // A null member counts as missing and is not a problem. A member of the wrong type is reported
    // and dropped while the other member is still used. Invalid JSON or a non-object drops every
    // setting. Columns: the cut-off text is 1 + 11 + 1 + 10 + 1 + 17 + 1 + 1 + 44 = 87 characters,
    // so the end is column 88. The key with its line break sits after a 21-character prefix and 20
    // key characters, so the break is at column 42.
    const Case cases[] = {
        { "no file", std::nullopt, fallback, QString(), {} },
        { "both members", R"({"serverUrl":"http://zem.example:9000/","clientKeyBase64":")" + keyBytes + R"("})",
            u"http://zem.example:9000/"_s, key, {} },
        { "with a byte-order mark", "\xEF\xBB\xBF{\"clientKeyBase64\":\"" + keyBytes + "\"}", fallback, key, {} },
        { "only the key", R"({"clientKeyBase64":")" + keyBytes + R"("})", fallback, key, {} },
        { "null member", R"({"serverUrl":null,"clientKeyBase64":")" + keyBytes + R"("})", fallback, key, {} },
        { "server of the wrong type", R"({"serverUrl":5,"clientKeyBase64":")" + keyBytes + R"("})", fallback, key,
            { u"中 serverUrl 的值不是字符串，没有采用。"_s } },
        { "both of the wrong type", R"({"serverUrl":{"host":"x"},"clientKeyBase64":[")" + keyBytes + R"("]})", fallback, QString(),
            { u"中 serverUrl 的值不是字符串，没有采用。"_s, u"中 clientKeyBase64 的值不是字符串，没有采用。"_s } },
        // The end of the text is one column past its last character.
        { "cut off inside the key", R"({"serverUrl":"http://x","clientKeyBase64":")" + keyBytes, fallback, QString(),
            { u"不是合法的 JSON（第 1 行第 88 列），其中的设置都没有采用。"_s } },
        // Columns count characters: "服务器" is nine bytes and three columns.
        { "a stray word on the third line", "{\n  \"serverUrl\": \"http://服务器\",\n  键 \"clientKeyBase64\": \"" + keyBytes + "\"\n}",
            fallback, QString(), { u"不是合法的 JSON（第 3 行第 3 列），其中的设置都没有采用。"_s } },
        { "a line break inside the key", "{\"clientKeyBase64\": \"" + keyBytes.left(20) + '\n' + keyBytes.mid(20) + "\"}", fallback,
            QString(), { u"不是合法的 JSON（第 1 行第 42 列），其中的设置都没有采用。"_s } },
        { "not an object", R"([")" + keyBytes + R"("])", fallback, QString(), { u"的内容不是 JSON 对象，其中的设置都没有采用。"_s } },
        { "empty", "", fallback, QString(), { u"不是合法的 JSON（第 1 行第 1 列），其中的设置都没有采用。"_s } },
    };
    // A fresh folder per case keeps one case's file away from the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder folder;
        if (c.file)
            folder.Write(*c.file);
        // Made after the file is written and before Load, so only Load's own output is captured.
        const StderrCapture stderrText;
        const DeploymentSettings settings = DeploymentSettings::Load(folder.Program());
        EXPECT_EQ(settings.ServerUrl, c.server);
        EXPECT_EQ(settings.ClientKeyBase64, c.key);
        QStringList problems;
        // Each expected problem is the quoted native path followed by the case's text, matching
        // how Load prefixes them.
        for (const QString& problem : c.problems)
            problems.append(u"设置文件“" + QDir::toNativeSeparators(folder.File()) + u"”" + problem);
        EXPECT_EQ(settings.Problems, problems);
        // Every problem goes to stderr as well, and no part of the key goes anywhere.
        for (const QString& problem : problems)
            EXPECT_TRUE(stderrText.Text().contains(problem)) << stderrText.Text().toStdString();
        // Both stderr and the Problems list are searched, since either could leak the key.
        for (const QString& text : { stderrText.Text(), settings.Problems.join(u'\n') })
            EXPECT_FALSE(text.contains(key.left(12))) << text.toStdString();
    }
}

// A folder made at the file's own path exists but cannot be read as a file, which is the case
// tested here.
TEST(DeploymentSettings, AFileThatCannotBeReadIsReportedAndTreatedAsMissing)
{
    SettingsFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.File()));
    const DeploymentSettings settings = DeploymentSettings::Load(folder.Program());
    EXPECT_EQ(settings.ServerUrl, DeploymentSettings::DefaultServerUrl);
    EXPECT_EQ(settings.ClientKeyBase64, QString());
    // The system's reason for the failure sits between the parentheses and varies, so only the
    // start and the end of the message are compared.
    ASSERT_EQ(settings.Problems.size(), 1);
    EXPECT_TRUE(settings.Problems[0].startsWith(u"无法读取设置文件“" + QDir::toNativeSeparators(folder.File()) + u"”（"))
        << settings.Problems[0].toStdString();
    EXPECT_TRUE(settings.Problems[0].endsWith(u"），其中的设置都没有采用。"_s)) << settings.Problems[0].toStdString();
}

}
