/*
 * Runs the window as a first start would. The program folder is rebuilt under a path with a blank
 * and CJK characters, a deployment settings file is written there or left out, and the start-up
 * check is read back from the status texts, the log and the requests sent. Install must come
 * before FailedStart or OpenAndSettle, because it builds the window they open.
 */
#include "ServiceWindowFixture.h"

#include "RawLoopbackServer.h"
#include "service/DeploymentSettings.h"

#include <QRegularExpression>

using namespace ZEMClient::Views;
using namespace Qt::StringLiterals;

namespace {

// The three log lines every start writes before any settings or check message.
const QStringList StartLines = { u"ZEM 客户端已启动。"_s, u"客户端版本：1.0.7"_s, u"已成功连接至默认 ZEM 服务器。"_s };

}

// A first run as a new user has it: the program in a folder whose path has a
// blank and CJK characters, its deployment settings read from the file there
// (or from its absence), then the start-up check.
class FirstRun : public ServiceWindowFixture {
protected:
    QString Program() const { return installation.Path(u"Program Files/ZEM 客户端"_s); }
    QString SettingsFile() const { return ZEMClient::DeploymentSettings::FilePath(Program()); }
    // Native separators inside full-width curly quotes, the form the log uses when it names the
    // file.
    QString QuotedSettingsFile() const { return u"“" + QDir::toNativeSeparators(SettingsFile()) + u"”"; }

    // Installs the program with this settings file, or none, and builds its window.
    void Install(const std::optional<QByteArray>& settings)
    {
        // The old window is dropped before its program folder is deleted and made again, empty.
        window.reset();
        QDir(Program()).removeRecursively();
        QDir().mkpath(Program());
        if (settings)
            TestInstallation::Write(SettingsFile(), *settings);
        MainWindowEnvironment environment = MainWindowEnvironment::FromInstallation(Program(), installation.SettingsDirectory());
        // The fixture's time limits are copied so this window waits as long as the others do.
        environment.ClientTimeLimits = installation.Environment().ClientTimeLimits;
        Build(environment);
    }

    // Opens the window, checks that its start-up check failed, and gives the
    // log after the three start lines.
    QStringList FailedStart()
    {
        OpenAndSettle();
        EXPECT_EQ(Text("ServiceStatusText"), u"ZEM 服务连接失败"_s);
        EXPECT_EQ(Text("MainContentText"), u"无法连接到 ZEM 服务，请将以下报错日志提供给开发者"_s);
        const QStringList log = Log();
        EXPECT_EQ(log.mid(0, 3), StartLines);
        // Only the lines after the three start lines are returned, so callers compare the check's
        // own messages.
        return log.mid(3);
    }

    QByteArray Key() const { return keyBase64.toLatin1(); }
    QByteArray Url() const { return BaseUrl().toUtf8(); }
};

TEST_F(FirstRun, WithoutASettingsFileTheKeyMessageNamesTheFileThatHoldsTheKey)
{
    Install(std::nullopt);
    EXPECT_EQ(FailedStart(), QStringList({ u"启动检查失败：InvalidOperationError: " + KeyNotConfiguredMessage(Program()) }));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FirstRun, AMalformedSettingsFileIsNamedInTheRunLogBeforeTheCheck)
{
    // A settings text cut off right after the key, with no closing quote or brace.
    const QByteArray cutOff = R"({"serverUrl": ")" + Url() + R"(", "clientKeyBase64": ")" + Key();
    struct Case {
        const char* name;
        QByteArray file;
        QString problem;
    };
    const Case cases[] = {
        { "not valid JSON", cutOff,
            u"不是合法的 JSON（第 1 行第 "_s + QString::number(cutOff.size() + 1) + u" 列），其中的设置都没有采用。"_s },
        { "not an object", R"([")" + Url() + R"(", ")" + Key() + R"("])", u"的内容不是 JSON 对象，其中的设置都没有采用。"_s },
        { "a key of the wrong type", R"({"serverUrl": ")" + Url() + R"(", "clientKeyBase64": {"value": ")" + Key() + R"("}})",
            u"中 clientKeyBase64 的值不是字符串，没有采用。"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.file);
        const QStringList after = FailedStart();
        // A bad file is named once, and the check then fails as if no key had been set.
        EXPECT_EQ(after,
            QStringList({ u"设置文件" + QuotedSettingsFile() + c.problem,
                u"启动检查失败：InvalidOperationError: " + KeyNotConfiguredMessage(Program()) }));
        // The first 12 characters of the key must never reach the log, even when the file holding
        // the key is rejected.
        EXPECT_FALSE(Log().join(u'\n').contains(keyBase64.left(12)));
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FirstRun, AKeyOfTheWrongLengthKeepsTheClientsOwnMessage)
{
    // A key of four base64 characters decodes to too few bytes. The error reports the decoded
    // length, and no request is sent.
    Install(R"({"serverUrl": ")" + Url() + R"(", "clientKeyBase64": "a2V5"})");
    EXPECT_EQ(FailedStart(), QStringList({ u"启动检查失败：InvalidOperationError: AES Key 必须解码为 32 字节，当前是 3 字节。"_s }));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FirstRun, ASoundSettingsFileReachesTheService)
{
    Install(R"({"serverUrl": ")" + Url() + R"(", "clientKeyBase64": ")" + Key() + R"("})");
    OpenAndSettle();
    EXPECT_EQ(Text("ServiceStatusText"), u"ZEM 服务正常运行"_s);
    EXPECT_EQ(Log().mid(0, 4), StartLines + QStringList({ u"鉴权成功，服务：ZEM"_s }));
}

TEST_F(FirstRun, AClosedPortReadsInChineseWithCurlsDetail)
{
    const ZemTest::ClosedLoopbackPort closed;
    Install(R"({"serverUrl": ")" + QByteArray::fromStdString(closed.BaseUrl()) + R"(", "clientKeyBase64": ")" + Key() + R"("})");
    const QStringList after = FailedStart();
    ASSERT_EQ(after.size(), 1) << after.join(u'\n').toStdString();
    // The whole line must match: the port, any number of elapsed milliseconds, and a detail free
    // of full-width parentheses, so the detail cannot run past the closing one.
    const QRegularExpression line(QRegularExpression::anchoredPattern(
        u"启动检查失败：HttpRequestError: 无法连接到服务端：连接被拒绝。（Failed to connect to 127\\.0\\.0\\.1 port "_s
        + QString::number(closed.Port()) + u" after \\d+ ms: [^（）]+）"_s));
    EXPECT_TRUE(line.match(after[0]).hasMatch()) << after[0].toStdString();
}
