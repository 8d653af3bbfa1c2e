/*
 * Checks the Content-Disposition parser against two JSON tables of published header cases and a
 * few written by hand. Judge reduces each parse to a Verdict: refused, or usable with the name a
 * download would take. Each table case is compared with the table's expected column, except for
 * listed deviations, which carry their own expected Verdict and reason. The table loops count
 * their cases, so a table that loses or gains rows fails. Every name produced must contain no
 * folder separator after SanitizeFileName.
 */
#include "service/ContentDisposition.h"
#include "service/ZemApiClient.h"

#include <QMap>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace ZEMClient::Tests {
namespace {

    using Json = nlohmann::json;

    Json Load(const char* name)
    {
        std::ifstream in(std::string(ZEM_TESTDATA_DIR) + "/content-disposition/" + name);
        // A missing file throws, which fails the test instead of letting it pass with no cases
        // checked.
        if (!in)
            throw std::runtime_error(std::string("missing test data ") + name);
        return Json::parse(in);
    }

    // What the parser makes of a field: refused, or usable with the name a
    // download would take (filename* when it decodes, else filename).
    struct Verdict {
        bool Usable = false;
        std::optional<QString> Name;

        bool operator==(const Verdict&) const = default;
    };

    std::ostream& operator<<(std::ostream& out, const Verdict& v)
    {
        // gtest prints this when an expectation fails, so a refusal and a usable field with no
        // name look different in the output.
        return out << (v.Usable ? "usable, " : "refused, ") << (v.Name ? '"' + v.Name->toStdString() + '"' : std::string("no name"));
    }

    Verdict Judge(const QByteArray& octets)
    {
        const auto parsed = ParseContentDisposition(octets);
        if (!parsed)
            return {};
        // filename* is used whenever the parser decoded it; otherwise the plain filename is used,
        // which may itself be absent.
        return { true, parsed->FileNameStar ? parsed->FileNameStar : parsed->FileName };
    }

    QString Utf8(const Json& value)
    {
        return QString::fromStdString(value.get<std::string>());
    }

    // Where our rules give another answer than the table's strict column, and why.
    struct Deviation {
        Verdict Expected;
        const char* Why;
    };

    // Refused is not usable and has no name; Nameless is usable but has no name either.
    const Verdict Refused {};
    Verdict Named(const char* name)
    {
        return { true, QString::fromUtf8(name) };
    }
    const Verdict Nameless { true, std::nullopt };

    TEST(ContentDispositionTest, FollowsTheTc2231TableWithStrictRules)
    {
        const char* keptPath = "the parser keeps the value as sent; SanitizeFileName then replaces the separator by \"_\", "
                               "so the file is saved as _foo.html directly inside the download folder.";
        // Keyed by the case id from the table.
        const QMap<QString, Deviation> deviations {
            { QStringLiteral("attabspath"), { Named("/foo.html"), keptPath } },
            { QStringLiteral("attabspathwin"), { Named("\\foo.html"), keptPath } },
            { QStringLiteral("attwithfn2231abspathdisguised"), { Named("\\foo.html"), keptPath } },
            { QStringLiteral("attwithfn2231ws1"),
                { Refused,
                    "a blank between the name and \"*=\" breaks the grammar, so the field is refused as the page expects; "
                    "the strict column drops only the parameter. Either way there is no name." } },
        };
        int checked = 0;
        const Json table = Load("tc2231.json");
        for (const auto& c : table["cases"]) {
            const QString id = Utf8(c["id"]);
            // Labels every expectation in this pass with the case id and its header text.
            SCOPED_TRACE(id.toStdString() + ": " + c["header"].get<std::string>());
            // The header is taken from the hex column, so the parser receives exactly the octets
            // of the case.
            const Verdict actual = Judge(QByteArray::fromHex(QByteArray::fromStdString(c["header_octets_hex"].get<std::string>())));
            ++checked;
            if (deviations.contains(id)) {
                EXPECT_EQ(actual, deviations[id].Expected) << deviations[id].Why;
                continue;
            }
            // filename expects that name; no-filename and ignore-param expect a usable field with
            // no name; ignore-header expects a refusal; either accepts any listed option, where
            // "(none)" stands for no name.
            const Json& expected = c["strict_rfc6266_rfc8187"];
            const std::string outcome = expected["outcome"];
            if (outcome == "filename") {
                EXPECT_EQ(actual, (Verdict { true, Utf8(expected["filename"]) }));
            } else if (outcome == "no-filename" || outcome == "ignore-param") {
                EXPECT_EQ(actual, Nameless);
            } else if (outcome == "ignore-header") {
                EXPECT_EQ(actual, Refused);
            } else {
                // ASSERT stops the test if the table holds an outcome that none of these branches
                // knows.
                ASSERT_EQ(outcome, "either");
                bool acceptable = false;
                for (const auto& option : expected["acceptable"])
                    acceptable = acceptable || (option == "(none)" ? !actual.Name : actual.Name == Utf8(option));
                EXPECT_TRUE(acceptable) << actual;
            }
            // Whatever name comes out, the saved name holds no folder separator.
            if (actual.Name) {
                const QString saved = ZemApiClient::SanitizeFileName(*actual.Name);
                EXPECT_FALSE(saved.contains(u'/') || saved.contains(u'\\')) << saved.toStdString();
            }
        }
        // The number of rows in the table; a different count means cases were skipped or added.
        EXPECT_EQ(checked, 89);
    }

    TEST(ContentDispositionTest, FollowsTheExtraCases)
    {
        // Keyed by the input text.
        const QMap<QString, Deviation> deviations {
            { QStringLiteral("attachment; filename==?ISO-8859-1?Q?foo-=E4.html?="),
                { Refused, "\"=\" and \"?\" cannot stand in a token, so the field is refused; encoded words count only inside quotes." } },
            { QStringLiteral("attachment; filename=\"=?ISO-8859-1?Q?foo-=E4.html?=\""),
                { Named("=?ISO-8859-1?Q?foo-=E4.html?="),
                    "only the Base64 (B) form of an encoded word is decoded; a Q word stays literal." } },
            { QStringLiteral("attachment; filename=\"=?EUC-JP?Q?=B7=DD=BD=D13=2Epng?=\""),
                { Named("=?EUC-JP?Q?=B7=DD=BD=D13=2Epng?="), "Q form stays literal." } },
            { QStringLiteral("attachment; filename==?eUc-Kr?b?v7m8+iAzLnBuZw==?="),
                { Refused, "an encoded word outside quotes breaks the token grammar." } },
            { QStringLiteral("attachment; filename==?utf-8?Q?=E8=8A=B8=E8=A1=93_3=2Epng?="),
                { Refused, "an encoded word outside quotes breaks the token grammar." } },
            { QStringLiteral("attachment; filename==?utf-8?Q?=F0=90=8C=B0_3=2Epng?="),
                { Refused, "an encoded word outside quotes breaks the token grammar." } },
            { QStringLiteral("inline; filename=\"=?iso88591?Q?caf=e9_=2epng?=\""),
                { Named("=?iso88591?Q?caf=e9_=2epng?="), "Q form stays literal." } },
            { QStringLiteral("inline; filename=\"=?iso88591?Q?caf=E9_?= .png\""),
                { Named("=?iso88591?Q?caf=E9_?= .png"), "not one whole encoded word." } },
            { QStringLiteral("inline; filename=\"=?euc-kr?b?v7m8+iAz?= =?ksc5601?q?=BF=B9=BC=FA=2Epng?=\""),
                { Named("=?euc-kr?b?v7m8+iAz?= =?ksc5601?q?=BF=B9=BC=FA=2Epng?="), "two words, and EUC-KR is not a supported charset." } },
            { QStringLiteral("attachment; filename=\"=?windows-1252?Q?caf=E9?=  =?iso-8859-7?b?4eI=?= .png\""),
                { Named("=?windows-1252?Q?caf=E9?=  =?iso-8859-7?b?4eI=?= .png"),
                    "several words and unsupported charsets stay literal." } },
            { QStringLiteral("attachment; filename*=utf-8''%F0%90%8C%B0 3.png"),
                { Refused, "a blank cannot stand in an extended value; the text after it breaks the grammar." } },
            { QStringLiteral("attachment; filename*=windows-1252''caf%E9.png"),
                { Nameless, "only UTF-8 and ISO-8859-1 extended values decode (RFC 8187 requires only UTF-8)." } },
        };
        int checked = 0;
        const Json table = Load("extra_cases.json");
        for (const auto& c : table["cases"]) {
            // ext-value rows test DecodeExtValue alone, encoded-words rows are wrapped in a quoted
            // filename, and all other rows are parsed as whole fields.
            const std::string kind = c["kind"];
            const QString input = Utf8(c["input"]);
            const QByteArray octets = QByteArray::fromHex(QByteArray::fromStdString(c["input_octets_hex"].get<std::string>()));
            SCOPED_TRACE(kind + ": " + input.toStdString());
            const Json& bySource = c["expected_by_source"];
            ++checked;
            if (kind == "ext-value") {
                const auto decoded = DecodeExtValue(octets);
                if (input == QStringLiteral("ISO-8859-1''%A3%20rates")) {
                    // The source's decoder has no ISO-8859-1; RFC 8187 allows it and so do we.
                    EXPECT_EQ(decoded, QStringLiteral("\u00A3 rates"));
                } else if (bySource.contains("error")) {
                    EXPECT_EQ(decoded, std::nullopt);
                } else {
                    EXPECT_EQ(decoded, Utf8(bySource["value"]));
                }
                continue;
            }
            if (kind == "encoded-words") {
                // These are Q-form words on their own; our rules decode only a
                // quoted filename that is one Base64 word, so each stays literal.
                QString quoted = input;
                // Line breaks become blanks, so that the words fit in a single quoted string.
                quoted.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
                quoted.replace(u'\n', u' ');
                EXPECT_EQ(Judge("attachment; filename=\"" + quoted.toLatin1() + '"'), (Verdict { true, quoted }));
                continue;
            }
            const Verdict actual = Judge(octets);
            if (deviations.contains(input)) {
                EXPECT_EQ(actual, deviations[input].Expected) << deviations[input].Why;
                continue;
            }
            // Rows with a strict column follow it: ignore-header must be refused, and otherwise
            // only the name is compared.
            if (c.contains("strict_rfc6266_rfc8187")) {
                const Json& strict = c["strict_rfc6266_rfc8187"];
                if (strict["outcome"] == "ignore-header")
                    EXPECT_EQ(actual, Refused);
                else
                    EXPECT_EQ(actual.Name, Utf8(strict["filename"]));
                continue;
            }
            // Without a strict column, the source's filename decides, and a null or empty filename
            // accepts either no name or an empty one.
            if (bySource["filename"].is_null() || bySource["filename"] == "")
                EXPECT_TRUE(!actual.Name || actual.Name->isEmpty()) << actual;
            else
                EXPECT_EQ(actual.Name, Utf8(bySource["filename"]));
        }
        // The number of rows in the extra table.
        EXPECT_EQ(checked, 69);
    }

    TEST(ContentDispositionTest, DecodesAQuotedBase64EncodedWord)
    {
        // Charset names match in any case, and a language after "*" is dropped. A word stays as it
        // came when its Base64 is malformed, when its bytes do not decode in the charset, or when
        // the charset is not supported.
        const std::vector<std::pair<QByteArray, Verdict>> cases {
            { "attachment; filename=\"=?UTF-8?B?5pu05paw5YyFLnppcA==?=\"", Named("更新包.zip") },
            { "attachment; filename=\"=?utf-8?b?5pu05paw5YyFLnppcA==?=\"", Named("更新包.zip") },
            { "attachment; filename=\"=?ISO-8859-1?B?Y2Fm6S50eHQ=?=\"", Named("caf\u00E9.txt") },
            { "attachment; filename=\"=?UTF-8*en?B?YS50eHQ=?=\"", Named("a.txt") },
            // Words that do not decode stay as they came.
            { "attachment; filename=\"=?UTF-8?B?not base64?=\"", Named("=?UTF-8?B?not base64?=") },
            { "attachment; filename=\"=?UTF-8?B?/w==?=\"", Named("=?UTF-8?B?/w==?=") },
            { "attachment; filename=\"=?KOI8-R?B?YQ==?=\"", Named("=?KOI8-R?B?YQ==?=") },
        };
        for (const auto& [field, expected] : cases)
            EXPECT_EQ(Judge(field), expected) << field.toStdString();
    }

    TEST(ContentDispositionTest, TheDownloadNameTakesFilenameStarFirstAndTrimsQuotes)
    {
        // filename* is preferred, and quotes left around the decoded name are trimmed. A filename*
        // that is blank or fails to decode falls back to filename. A name made only of quotes
        // gives an empty string, while a blank name, no name or a refused field gives no value.
        const std::vector<std::pair<QByteArray, std::optional<QString>>> cases {
            { "attachment; filename=\"a.txt\"; filename*=UTF-8''b.txt", QStringLiteral("b.txt") },
            { "attachment; filename*=UTF-8''%22%22q.txt%22", QStringLiteral("q.txt") },
            { "attachment; filename*=UTF-8''%20; filename=\"fallback.txt\"", QStringLiteral("fallback.txt") },
            { "attachment; filename*=UTF-8''bad%ZZ; filename=\"fallback.txt\"", QStringLiteral("fallback.txt") },
            { "attachment; filename=\"\\\"\\\"\"", QString() },
            { "attachment; filename=\" \"", std::nullopt },
            { "attachment", std::nullopt },
            { "attachment; filename=a b", std::nullopt },
        };
        for (const auto& [field, expected] : cases)
            EXPECT_EQ(ZemApiClient::FileNameFromContentDisposition(field), expected) << field.toStdString();
    }

    TEST(ContentDispositionTest, AHundredThousandParametersAreReadAndARepeatAmongThemFound)
    {
        QByteArray field = "attachment";
        // Builds 100000 parameters with distinct names, to which filename is appended after the
        // loop.
        for (int i = 0; i < 100'000; ++i)
            field += "; p" + QByteArray::number(i) + "=" + QByteArray::number(i);
        const auto parsed = ParseContentDisposition(QByteArray(field + "; filename=a.txt"));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->FileName, QStringLiteral("a.txt"));
        // P99998 repeats p99998 in a different case, and that repeat refuses the whole field,
        // which shows that parameter names are compared without regard to case.
        EXPECT_EQ(ParseContentDisposition(QByteArray(field + "; P99998=again; filename=a.txt")), std::nullopt);
    }

}
}
