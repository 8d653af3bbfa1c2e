#include "service/Errors.h"
#include "service/JsonSerializer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

// Reads every file of the JSONTestSuite parsing corpus as a /check reply.
namespace {

enum class Expect { Record, NoRecord, Fails };

struct SuiteFile {
    QString name;
    QByteArray bytes;
};

QList<SuiteFile> SuiteFiles(const QString& prefix)
{
    QDir dir(QStringLiteral(ZEM_TESTDATA_DIR "/jsontestsuite/test_parsing"));
    QList<SuiteFile> files;
    for (const QString& name : dir.entryList({ prefix + u"*.json" }, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.append({ name, file.readAll() });
    }
    return files;
}

Expect Outcome(const QByteArray& bytes)
{
    try {
        return JsonSerializer::Deserialize<CheckResponse>(bytes) ? Expect::Record : Expect::NoRecord;
    } catch (const JsonError&) {
        return Expect::Fails;
    }
}

bool IsObject(const QByteArray& bytes)
{
    const QByteArray trimmed = bytes.trimmed();
    return trimmed.startsWith('{') || trimmed.startsWith("\xEF\xBB\xBF{");
}

TEST(JsonTestSuite, EveryRejectedDocumentFails)
{
    const auto files = SuiteFiles(u"n_"_s);
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files)
        EXPECT_EQ(Outcome(file.bytes), Expect::Fails) << file.name.toStdString();
}

TEST(JsonTestSuite, AcceptedObjectsReadAsCheckResponseAndOtherValuesDoNot)
{
    // Every accepted object reads: its members are unknown to a /check reply
    // and skipped. Duplicate keys are accepted, the later value winning. Any
    // other accepted value is not a record: null gives none, the rest fail.
    const auto files = SuiteFiles(u"y_"_s);
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files) {
        const Expect expected = IsObject(file.bytes) ? Expect::Record : file.bytes.trimmed() == "null" ? Expect::NoRecord : Expect::Fails;
        EXPECT_EQ(Outcome(file.bytes), expected) << file.name.toStdString();
    }
}

TEST(JsonTestSuite, ImplementationDefinedDocumentsAreDecidedOnce)
{
    // Decisions for the files a reader may accept or reject. Objects are read as
    // records; the rest are arrays or scalars and fail as replies anyway, so what
    // is pinned for them is that the reader rejects them for the right reason.
    const QMap<QString, Expect> decided {
        // A UTF-8 byte-order mark before the object is skipped.
        { u"i_structure_UTF-8_BOM_empty_object.json"_s, Expect::Record },
        // Lone or inverted surrogates in a key: the text cannot be UTF-16; refused.
        { u"i_object_key_lone_2nd_surrogate.json"_s, Expect::Fails },
        // Deeper than 64 levels.
        { u"i_structure_500_nested_arrays.json"_s, Expect::Fails },
    };
    const auto files = SuiteFiles(u"i_"_s);
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files) {
        const Expect expected = decided.value(file.name, Expect::Fails);
        EXPECT_EQ(Outcome(file.bytes), expected) << file.name.toStdString();
    }
}

}
