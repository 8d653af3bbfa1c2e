#include "service/DeploymentSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

TEST(DeploymentSettings, ReadsTheFileBesideTheProgramAndDefaultsWhatIsMissing)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        DeploymentSettings expected;
    };
    const QString fallback = DeploymentSettings::DefaultServerUrl;
    const Case cases[] = {
        { "no file", std::nullopt, { fallback, QString() } },
        { "both members", R"({"serverUrl":"http://zem.example:9000/","clientKeyBase64":"a2V5"})",
            { u"http://zem.example:9000/"_s, u"a2V5"_s } },
        { "only the key", R"({"clientKeyBase64":"a2V5"})", { fallback, u"a2V5"_s } },
        { "null member", R"({"serverUrl":null,"clientKeyBase64":"a2V5"})", { fallback, u"a2V5"_s } },
        { "wrong type", R"({"serverUrl":5,"clientKeyBase64":"a2V5"})", { fallback, u"a2V5"_s } },
        { "malformed", R"({"serverUrl":"http://x",)", { fallback, QString() } },
        { "not an object", R"(["http://x"])", { fallback, QString() } },
        { "empty", "", { fallback, QString() } },
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        if (c.file) {
            QFile file(dir.filePath(DeploymentSettings::FileName));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.file);
        }
        EXPECT_EQ(DeploymentSettings::Load(dir.path()), c.expected) << c.name;
    }
}

}
