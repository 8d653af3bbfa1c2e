/*
 * Tests ZemApiClient against ZemTestService. It covers the sealed request envelope and its
 * headers, each endpoint's path and plaintext record, nonce and timestamp rules, base-URL
 * trimming, key checks at construction, how scripted HTTP replies map to results or failure kinds,
 * body trimming, time limits and Dispose. The service records every request it receives, with the
 * decrypted plaintext and any refusal reason. Script sets the reply the service gives instead of
 * its own. Each client call is driven to its end with Await or OutcomeOf.
 */
#include "ServiceTestSupport.h"

#include "service/AesGcm.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

#include <httplib.h>

namespace ZEMClient::Tests {
namespace {

    // Copies the bytes as they are, with no text decoding.
    QByteArray Bytes(const std::string& s)
    {
        return QByteArray::fromStdString(s);
    }

    // These empty subclasses only give related tests their own suite names; every fixture
    // behaviour comes from ServiceTest.
    class ClientRequestTest : public ServiceTest { };

    TEST_F(ClientRequestTest, EnvelopeAndHeadersAreWhatAStrictServerExpects)
    {
        auto client = MakeClient();
        const CheckResponse reply = Await(client->CheckAsync(QStringLiteral("1.0.7+abc")));
        EXPECT_TRUE(reply.Ok);

        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        // An empty Refusal means the service accepted the envelope.
        EXPECT_EQ(request.Refusal, "");
        EXPECT_EQ(request.Method, "POST");
        EXPECT_EQ(request.Path, "/check");
        EXPECT_EQ(request.Plaintext, R"({"clientVersion":"1.0.7\u002Babc"})");

        // The three sealed headers come in this order, with nothing between them.
        std::vector<std::string> names;
        for (const auto& [name, value] : request.Headers)
            names.push_back(name);
        const auto ua = std::find(names.begin(), names.end(), "User-Agent");
        ASSERT_NE(ua, names.end());
        // This check guarantees that the two names after User-Agent exist before they are
        // dereferenced.
        ASSERT_LE(ua + 3, names.end());
        EXPECT_EQ(*(ua + 1), "X-QJ-Timestamp");
        EXPECT_EQ(*(ua + 2), "X-QJ-Nonce");
        EXPECT_EQ(request.Header("User-Agent"), "ZEMClient/Emberline");
        EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(request.Header("Accept-Encoding"), "gzip, deflate");
        EXPECT_EQ(request.Header("Cookie"), std::nullopt);

        // value() throws if a header is missing, which ends the test with an exception.
        const std::string timestamp = request.Header("X-QJ-Timestamp").value();
        const std::string nonceText = request.Header("X-QJ-Nonce").value();
        EXPECT_EQ(nonceText.size(), 16u);
        // The five-second tolerance absorbs the time between sending and this check.
        EXPECT_NEAR(std::stoll(timestamp), QDateTime::currentSecsSinceEpoch(), 5);

        // The body: compact, pure ASCII, tag first, plus signs escaped.
        const QString body = QString::fromStdString(request.RawBody);
        // Backslash and u are in the character class so that escaped plus signs still match. The
        // anchors also fix the key order: tag first, then data.
        const QRegularExpression shape(QString::fromLatin1(R"re(^\{"tag":"([A-Za-z0-9/=\\u]+)","data":"([A-Za-z0-9/=\\u]+)"\}$)re"));
        const auto match = shape.match(body);
        ASSERT_TRUE(match.hasMatch()) << request.RawBody;
        // Every byte must be printable ASCII: 0x20 up to but not including 0x7F.
        for (char c : request.RawBody)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
        EXPECT_FALSE(body.contains(u'+'));
        QString tag = match.captured(1);
        QString data = match.captured(2);
        tag.replace(QStringLiteral("\\u002B"), QStringLiteral("+"));
        data.replace(QStringLiteral("\\u002B"), QStringLiteral("+"));
        EXPECT_FALSE(tag.contains(u'\\') || data.contains(u'\\'));
        // A 16-byte GCM tag in padded base64 is 4 * ceil(16 / 3) = 24 characters.
        EXPECT_EQ(tag.size(), 24);
        const qsizetype plaintextSize = static_cast<qsizetype>(request.Plaintext->size());
        // GCM ciphertext is as long as the plaintext, and padded base64 is 4 * ceil(n / 3) long.
        // For the 34-byte record above that is 4 * 12 = 48.
        EXPECT_EQ(data.size(), 4 * ((plaintextSize + 2) / 3));

        // Sealing the plaintext again under the same nonce and associated data
        // gives exactly the bytes that were sent.
        const QByteArray key = QByteArray::fromBase64(TestKey.toLatin1());
        // The associated data is the header texts exactly as sent, joined by '|': User-Agent,
        // timestamp and nonce.
        const QByteArray associated = Bytes(request.Header("User-Agent").value() + "|" + timestamp + "|" + nonceText);
        // With the same key, nonce and associated data, sealing is deterministic, so matching
        // bytes prove the client sealed this very plaintext.
        const auto sealed = AesGcm::Seal(key, QByteArray::fromBase64(Bytes(nonceText)), Bytes(*request.Plaintext), associated);
        EXPECT_EQ(sealed.Tag.toBase64(), tag.toLatin1());
        EXPECT_EQ(sealed.Ciphertext.toBase64(), data.toLatin1());
    }

    TEST_F(ClientRequestTest, EachEndpointSendsItsPathAndExactlyItsRecord)
    {
        // Non-default notification and update values make those endpoints' answers distinguishable
        // in the checks below.
        service.SetNotification("公告 text");
        service.SetUpdate("2.0.0", "updates/new.zip", true);
        QFile file(RootPath(QStringLiteral("readme.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();

        auto client = MakeClient();
        // A nullopt version must reach the wire as JSON null, as the expected table shows.
        const CheckResponse check = Await(client->CheckAsync(std::nullopt));
        const UpdateCheckResponse update = Await(client->CheckUpdateAsync(QStringLiteral("1.0.7")));
        const NotificationResponse notification = Await(client->GetNotificationAsync(QStringLiteral("1.0.7")));
        // A nullopt path goes out as an empty relativePath string.
        const ListFilesResponse list = Await(client->ListFilesAsync(std::nullopt));
        const QString saved = Await(client->DownloadFileAsync(QStringLiteral("readme.txt"), downloads.path()));

        EXPECT_TRUE(check.Ok);
        EXPECT_EQ(check.ClientVersion, std::nullopt);
        EXPECT_EQ(update.LatestVersion, QStringLiteral("2.0.0"));
        EXPECT_EQ(update.UpdateFileName, QStringLiteral("updates/new.zip"));
        EXPECT_TRUE(update.ForceUpdate);
        EXPECT_EQ(notification.NotificationContent, QStringLiteral("公告 text"));
        EXPECT_TRUE(list.Ok);
        ASSERT_TRUE(list.Items && list.Items->size() == 1);
        EXPECT_EQ(saved, downloads.filePath(QStringLiteral("readme.txt")));

        // The entries follow the call order above, because the service records requests in the
        // order they arrive.
        const std::vector<std::pair<std::string, std::string>> expected {
            { "/check", R"({"clientVersion":null})" },
            { "/zem/update-check", R"({"clientVersion":"1.0.7"})" },
            { "/zem/notification", R"({"clientVersion":"1.0.7"})" },
            { "/zem/update-list", R"({"relativePath":""})" },
            { "/zem/download", R"({"relativePath":"readme.txt"})" },
        };
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(requests[i].Refusal, "") << expected[i].first;
            EXPECT_EQ(requests[i].Path, expected[i].first);
            EXPECT_EQ(requests[i].Plaintext, expected[i].second) << expected[i].first;
        }
    }

    TEST_F(ClientRequestTest, TwoRequestsInOneSecondShareTheTimestampButNotTheNonce)
    {
        auto client = MakeClient();
        // Two requests may straddle a second's edge; a few tries find a pair inside one.
        bool sameSecond = false;
        // Up to ten pairs are tried; the loop stops as soon as one pair shares its second.
        for (int attempt = 0; attempt < 10 && !sameSecond; ++attempt) {
            Await(client->CheckAsync(QStringLiteral("1")));
            Await(client->CheckAsync(QStringLiteral("1")));
            const auto requests = service.Requests();
            // Only the newest two requests are compared, since earlier attempts stay in the log.
            const auto& a = requests[requests.size() - 2];
            const auto& b = requests[requests.size() - 1];
            sameSecond = a.Header("X-QJ-Timestamp") == b.Header("X-QJ-Timestamp");
        }
        EXPECT_TRUE(sameSecond);
        std::set<std::string> nonces;
        for (const auto& request : service.Requests()) {
            EXPECT_EQ(request.Refusal, "");
            nonces.insert(request.Header("X-QJ-Nonce").value());
        }
        // The set is only as large as the log if no nonce repeated across any attempt.
        EXPECT_EQ(nonces.size(), service.Requests().size());
    }

    TEST_F(ClientRequestTest, TrailingSlashesOfTheBaseUrlAreDropped)
    {
        const QString base = QString::fromStdString(service.BaseUrl());
        // Both trailing slashes go: BaseUrl equals the plain base, and the request path stays
        // /check rather than //check.
        ZemApiClient client(base + QStringLiteral("//"), TestKey, TestUserAgent);
        EXPECT_EQ(client.BaseUrl(), base);
        Await(client.CheckAsync(QStringLiteral("1")));
        EXPECT_EQ(service.Requests().at(0).Path, "/check");
        // A base with no trailing slash is kept unchanged.
        EXPECT_EQ(ZemApiClient(base, TestKey, TestUserAgent).BaseUrl(), base);
    }

    // The service's own strictness: a replayed request and a request whose
    // associated data no longer matches are refused.
    TEST_F(ClientRequestTest, TheServiceRefusesReplaysAndForeignAssociatedData)
    {
        auto client = MakeClient();
        Await(client->CheckAsync(QStringLiteral("1")));
        const auto original = service.Requests().at(0);

        // This raw httplib client bypasses ZemApiClient so that a captured request can be resent
        // verbatim.
        httplib::Client raw("127.0.0.1", service.Port());
        httplib::Headers headers;
        // Only User-Agent and X-QJ-* are copied; httplib supplies Host, Content-Type and
        // Content-Length itself.
        for (const auto& [name, value] : original.Headers)
            if (name == "User-Agent" || name.rfind("X-QJ-", 0) == 0)
                headers.emplace(name, value);
        const auto replay = raw.Post("/check", headers, original.RawBody, "application/json; charset=utf-8");
        ASSERT_TRUE(replay);
        // The identical envelope with an already used nonce is refused with 401.
        EXPECT_EQ(replay->status, 401);

        // Erasing first keeps the replacement as the only User-Agent in the multimap.
        headers.erase("User-Agent");
        headers.emplace("User-Agent", "SomeoneElse/1.0");
        // This request reuses the nonce too, yet its recorded refusal names the envelope, because
        // the changed User-Agent changes the associated data.
        const auto foreign = raw.Post("/check", headers, original.RawBody, "application/json; charset=utf-8");
        ASSERT_TRUE(foreign);
        EXPECT_EQ(foreign->status, 401);

        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].Refusal, "nonce was used before");
        EXPECT_EQ(requests[2].Refusal, "envelope does not open with this key and associated data");
    }

    // A nullopt Key means no key text at all. Nested says whether the error must wrap a
    // std::invalid_argument.
    struct ConstructionCase {
        const char* Name;
        std::optional<QString> Key;
        QString Message; // empty: construction succeeds
        bool Nested;
    };

    TEST(ClientConstructionTest, KeyTextIsCheckedAsBase64AndForItsLength)
    {
        const QString notBase64 = QStringLiteral("AES Key 不是合法 Base64。");
        // The length message states the decoded byte count, for example 16 or 33.
        auto length = [](int n) { return QStringLiteral("AES Key 必须解码为 32 字节，当前是 %1 字节。").arg(n); };
        const std::vector<ConstructionCase> cases {
            { "missing text", std::nullopt, notBase64, true },
            { "empty text", QString(), length(0), false },
            { "16 bytes", QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="), length(16), false },
            { "33 bytes", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"), length(33), false },
            { "character outside the alphabet", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh$="), notBase64, true },
            { "padding before the end", QStringLiteral("AA==AwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="), notBase64, true },
            { "length not a multiple of four", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"), notBase64, true },
            { "URL-safe alphabet", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh_="), notBase64, true },
            { "blanks and line breaks skipped", QStringLiteral(" AAECAwQFBgcI\r\nCQoLDA0ODxAR\tEhMUFRYXGBkaGxwdHh8= \n"), QString(),
                false },
        };
        // If an exception other than InvalidOperationError is thrown, it escapes the loop and
        // fails the test. A success when a message is expected fails through the EXPECT.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            try {
                // Only construction is under test here; no call is made, so the address is never
                // used.
                ZemApiClient client(QStringLiteral("http://127.0.0.1:1"), c.Key, TestUserAgent);
                EXPECT_TRUE(c.Message.isEmpty());
            } catch (const InvalidOperationError& e) {
                EXPECT_EQ(e.Message(), c.Message);
                bool nested = false;
                // Per the table, base64 errors wrap std::invalid_argument and length errors wrap
                // nothing. A nested exception of any other type would escape this catch.
                try {
                    std::rethrow_if_nested(e);
                } catch (const std::invalid_argument&) {
                    nested = true;
                }
                EXPECT_EQ(nested, c.Nested);
            }
        }
    }

    // An empty Message means only Kind is compared.
    struct ReplyCase {
        const char* Name;
        ZemTest::ScriptedReply Reply;
        QString Kind;
        QString Message;
    };

    // Every ScriptedReply field not set here keeps its default.
    ZemTest::ScriptedReply Reply(int status, std::optional<std::string> contentType, std::string body)
    {
        ZemTest::ScriptedReply reply;
        reply.Status = status;
        reply.ContentType = std::move(contentType);
        reply.Body = std::move(body);
        return reply;
    }

    class JsonReplyTest : public ServiceTest { };

    TEST_F(JsonReplyTest, EveryReplyRuleInOneTable)
    {
        // These are the message prefixes. Each case appends the status and Location, or the
        // Content-Type and body.
        const QString redirect = QStringLiteral("请求被服务端重定向或 trap。\nHTTP ");
        const QString notJson = QStringLiteral("服务端返回的不是 JSON，疑似 trap 页面。\nContent-Type: ");
        const std::string json = "application/json; charset=utf-8";
        const std::string longBody(5000, 'x');
        // The three bytes form one UTF-8 character, which is a single UTF-16 code unit, so the
        // 1000-unit cut falls just after it and drops the b's.
        const std::string longHtml = std::string(999, 'a') + "\xE4\xB8\xAD" + std::string(600, 'b');

        // Each helper takes the reply by value and returns a copy with one field changed.
        auto withLocation = [](ZemTest::ScriptedReply r, std::string location) {
            r.Location = std::move(location);
            return r;
        };
        auto encoded = [](ZemTest::ScriptedReply r, ZemTest::ScriptedReply::Coding coding) {
            r.Encoding = coding;
            return r;
        };
        auto broken = [](ZemTest::ScriptedReply r, std::size_t after) {
            r.BreakAfter = after;
            return r;
        };
        auto withCoding = [](ZemTest::ScriptedReply r, std::string coding) {
            r.ContentEncodingHeader = std::move(coding);
            return r;
        };
        // Boundaries the table pins down: 299 is not a redirect and falls through to the
        // media-type check, while 300 through 399 are redirects with or without a Location. Error
        // statuses keep their body whole, but a non-JSON 200 body is trimmed. Only the media type
        // itself decides JSON, compared case-insensitively, and a +json suffix also counts.
        const std::vector<ReplyCase> cases {
            { "300 with Location", withLocation(Reply(300, json, "{}"), "http://elsewhere.example/x"),
                QStringLiteral("InvalidOperationError"), redirect + QStringLiteral("300\nLocation: http://elsewhere.example/x") },
            { "302 with relative Location", withLocation(Reply(302, std::nullopt, ""), "/login"), QStringLiteral("InvalidOperationError"),
                redirect + QStringLiteral("302\nLocation: /login") },
            { "399 without Location", Reply(399, json, "{}"), QStringLiteral("InvalidOperationError"),
                redirect + QStringLiteral("399\nLocation: ") },
            { "299 goes on to the media type", Reply(299, "text/html", "<p>"), QStringLiteral("InvalidOperationError"),
                notJson + QStringLiteral("text/html\nBody:\n<p>") },
            { "400 keeps a long body whole", Reply(400, "text/plain", longBody), QStringLiteral("InvalidOperationError"),
                QStringLiteral("HTTP 400\n") + QString::fromStdString(longBody) },
            { "500 keeps a long body whole", Reply(500, json, longBody), QStringLiteral("InvalidOperationError"),
                QStringLiteral("HTTP 500\n") + QString::fromStdString(longBody) },
            { "407 is a status like any other", Reply(407, "text/plain", "who are you"), QStringLiteral("InvalidOperationError"),
                QStringLiteral("HTTP 407\nwho are you") },
            { "404 body in its ISO-8859-1 charset", Reply(404, "text/plain; charset=\"ISO-8859-1\"", "caf\xE9"),
                QStringLiteral("InvalidOperationError"), QStringLiteral("HTTP 404\ncaf\u00E9") },
            { "404 body in an unknown charset reads as empty", Reply(404, "text/plain; charset=x-klingon", "abc"),
                QStringLiteral("InvalidOperationError"), QStringLiteral("HTTP 404\n") },
            { "503 gzip-encoded body is decoded",
                encoded(Reply(503, "text/plain", "down for maintenance"), ZemTest::ScriptedReply::Coding::Gzip),
                QStringLiteral("InvalidOperationError"), QStringLiteral("HTTP 503\ndown for maintenance") },
            { "204 without content type", Reply(204, std::nullopt, ""), QStringLiteral("InvalidOperationError"),
                notJson + QStringLiteral("\nBody:\n") },
            { "HTML page, body trimmed to 1000 code units", Reply(200, "text/html; charset=utf-8", longHtml),
                QStringLiteral("InvalidOperationError"),
                notJson + QStringLiteral("text/html\nBody:\n") + QString::fromStdString(std::string(999, 'a'))
                    + QStringLiteral("中\n...") },
            { "text/plain even with a charset", Reply(200, "text/plain; charset=utf-8", "{\"ok\":true}"),
                QStringLiteral("InvalidOperationError"), notJson + QStringLiteral("text/plain\nBody:\n{\"ok\":true}") },
            { "json only in a parameter", Reply(200, "text/plain; format=json", "{}"), QStringLiteral("InvalidOperationError"),
                notJson + QStringLiteral("text/plain\nBody:\n{}") },
            { "upper-case media type", Reply(200, "APPLICATION/JSON", "{\"ok\":true}"), QStringLiteral("none"), {} },
            { "structured +json type", Reply(200, "application/problem+json", "{\"ok\":false}"), QStringLiteral("none"), {} },
            { "literal null", Reply(200, json, "null"), QStringLiteral("InvalidOperationError"),
                QStringLiteral("JSON 解析失败：响应为空。") },
            { "empty JSON body is the reader's failure", Reply(200, json, ""), QStringLiteral("JsonError"), {} },
            { "malformed JSON is the reader's failure", Reply(200, json, "{\"ok\":tru"), QStringLiteral("JsonError"), {} },
            { "gzip-encoded reply", encoded(Reply(200, json, "{\"ok\":true,\"message\":\"gz\"}"), ZemTest::ScriptedReply::Coding::Gzip),
                QStringLiteral("none"), {} },
            { "deflate-encoded reply",
                encoded(Reply(200, json, "{\"ok\":true,\"message\":\"zz\"}"), ZemTest::ScriptedReply::Coding::Deflate),
                QStringLiteral("none"), {} },
            { "another coding passes through untouched", withCoding(Reply(200, json, "{\"ok\":true}"), "br"), QStringLiteral("none"), {} },
            { "body cut short", broken(Reply(200, json, "{\"ok\":true,\"message\":\"" + longBody + "\"}"), 100),
                QStringLiteral("HttpRequestError"), {} },
        };

        // One client serves every case, so each case also shows that a failed call leaves no state
        // behind.
        auto client = MakeClient();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            // The script is set before the call so that this call, not a later one, receives the
            // scripted reply.
            service.Script(c.Reply);
            const Outcome outcome = OutcomeOf(client->CheckAsync(QStringLiteral("1")));
            EXPECT_EQ(outcome.Kind, c.Kind) << outcome.Message.toStdString();
            // The reader's own failure messages are not fixed, so cases with an empty expected
            // message skip the text check.
            if (!c.Message.isEmpty()) {
                EXPECT_EQ(outcome.Message, c.Message);
            }
        }
        // A failed request changes nothing: the same client still works.
        EXPECT_TRUE(Await(client->CheckAsync(QStringLiteral("1"))).Ok);
    }

    TEST_F(JsonReplyTest, AReplyWithOkFalseIsStillAResult)
    {
        // ok false still arrives as a value rather than a failure, and a null entry in items still
        // counts as one item.
        service.Script(Reply(200, "application/json", R"({"OK":false,"relativePath":"x","items":[null]})"));
        auto client = MakeClient();
        const ListFilesResponse list = Await(client->ListFilesAsync(QStringLiteral("x")));
        EXPECT_FALSE(list.Ok);
        ASSERT_TRUE(list.Items);
        EXPECT_EQ(list.Items->size(), 1);
    }

    TEST_F(JsonReplyTest, ConnectionFailureIsTheHttpLayers)
    {
        // The port is read before Stop, so the client targets a port where nothing listens any
        // more.
        const int port = service.Port();
        service.Stop();
        ZemApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), TestKey, TestUserAgent);
        EXPECT_EQ(OutcomeOf(client.CheckAsync(QStringLiteral("1"))).Kind, QStringLiteral("HttpRequestError"));
        // An unusable scheme is accepted at construction and fails only when the request is made,
        // as HttpRequestError.
        ZemApiClient unusable(QStringLiteral("nonsense://"), TestKey, TestUserAgent);
        EXPECT_EQ(OutcomeOf(unusable.CheckAsync(QStringLiteral("1"))).Kind, QStringLiteral("HttpRequestError"));
    }

    TEST(TrimBodyTest, KeepsAThousandCodeUnits)
    {
        // A nullopt body and an empty body both give an empty string.
        EXPECT_EQ(ZemApiClient::TrimBody(std::nullopt), QString());
        EXPECT_EQ(ZemApiClient::TrimBody(QString()), QString());
        const QString exactly(1000, u'a');
        EXPECT_EQ(ZemApiClient::TrimBody(exactly), exactly);
        const QString longer = exactly + u'b';
        // 1000 kept units plus the four characters of "\n..." give 1004.
        EXPECT_EQ(ZemApiClient::TrimBody(longer), exactly + QStringLiteral("\n..."));
        EXPECT_EQ(ZemApiClient::TrimBody(longer).size(), 1004);
        // A surrogate pair counts as two code units, and the cut may split it.
        const QString pairs = QString(999, u'a') + QStringLiteral("\U0001F600");
        // 999 'a's plus a surrogate pair is 1001 units; first(1000) keeps only the high surrogate.
        EXPECT_EQ(ZemApiClient::TrimBody(pairs), pairs.first(1000) + QStringLiteral("\n..."));
    }

    class TimeLimitTest : public ServiceTest { };

    // The service waits for the given time before sending any header.
    ZemTest::ScriptedReply Stalled(std::chrono::milliseconds stall)
    {
        ZemTest::ScriptedReply reply;
        reply.Body = R"({"ok":true})";
        reply.StallBeforeHeaders = stall;
        return reply;
    }

    TEST_F(TimeLimitTest, AStalledHeaderWaitEndsAsACancellationUnderEitherLimit)
    {
        using namespace std::chrono_literals;
        struct Case {
            const char* Name;
            ZemApiTimeLimits Limits;
            bool Download;
        };
        // In brace order the three limits act, as the case names show, as the client-wide limit,
        // the per-call limit for JSON calls and the per-call limit for downloads. A 300 ms value
        // in the relevant field must end the 3 s stall.
        const std::vector<Case> cases {
            { "client-wide limit, JSON call", { 300ms, 30s, 30s }, false },
            { "per-call limit, JSON call", { 30s, 300ms, 30s }, false },
            { "client-wide limit, download", { 300ms, 30s, 30s }, true },
            { "per-call limit, download", { 30s, 30s, 300ms }, true },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            service.Script(Stalled(3s));
            auto client = MakeClient(c.Limits);
            QElapsedTimer clock;
            clock.start();
            const Outcome outcome = c.Download ? OutcomeOf(client->DownloadFileAsync(QStringLiteral("f.bin"), downloads.path()))
                                               : OutcomeOf(client->CheckAsync(QStringLiteral("1")));
            EXPECT_EQ(outcome.Kind, QStringLiteral("OperationCanceledError")) << outcome.Message.toStdString();
            // Staying under 2500 ms, below the 3 s stall, shows that a limit ended the wait and
            // not the stall.
            EXPECT_LT(clock.elapsed(), 2500);
        }
        // A download cancelled before any header arrives leaves no file behind.
        EXPECT_FALSE(QFile::exists(downloads.filePath(QStringLiteral("f.bin"))));
    }

    TEST_F(TimeLimitTest, ASlowBodyEndsAJsonCallButNotADownload)
    {
        using namespace std::chrono_literals;
        // The body is 4024 bytes sent in 1000-byte chunks: five chunks with at least four 150 ms
        // gaps take at least 600 ms, beyond the 400 ms limits.
        ZemTest::ScriptedReply slow;
        slow.Body = R"({"ok":true,"message":")" + std::string(4000, 'm') + R"("})";
        slow.ChunkSize = 1000;
        slow.ChunkDelay = 150ms;

        auto client = MakeClient({ 400ms, 400ms, 400ms });
        service.Script(slow);
        EXPECT_EQ(OutcomeOf(client->CheckAsync(QStringLiteral("1"))).Kind, QStringLiteral("OperationCanceledError"));

        service.Script(slow);
        // The same slow reply completes as a download and is saved byte for byte.
        const QString saved = Await(client->DownloadFileAsync(QStringLiteral("slow.json"), downloads.path()));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), slow.Body);
    }

    TEST_F(TimeLimitTest, DisposeCancelsWhatRunsAndEndsTheClient)
    {
        using namespace std::chrono_literals;
        service.Script(Stalled(5s));
        auto client = MakeClient();
        // The timer fires inside Await's event loop while the call is still waiting for the
        // stalled headers.
        QTimer::singleShot(200ms, [&client] { client->Dispose(); });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(OutcomeOf(client->CheckAsync(QStringLiteral("1"))).Kind, QStringLiteral("OperationCanceledError"));
        EXPECT_LT(clock.elapsed(), 3000);
        client->Dispose();
        // Once disposed, the client fails a call with a plain std::exception rather than a Failure
        // kind.
        EXPECT_EQ(OutcomeOf(client->CheckAsync(QStringLiteral("1"))).Kind, QStringLiteral("std::exception"));

        // A download whose body is still coming in is cancelled as well.
        ZemTest::ScriptedReply slow;
        // 64 chunks 50 ms apart take about 3.2 s, so a Dispose after the first chunk leaves most
        // of the body unsent.
        slow.Body = std::string(64 * 1024, 'd');
        slow.ChunkSize = 1024;
        slow.ChunkDelay = 50ms;
        service.Script(slow);
        auto downloader = MakeClient();
        // Disposed once the first chunk has been reported, however long the headers took to come.
        bool disposing = false;
        const auto disposeOnFirstChunk = [&](const DownloadProgressInfo&) {
            // exchange makes sure only one Dispose is scheduled, although progress reports keep
            // arriving.
            if (!std::exchange(disposing, true)) {
                // Dispose is deferred to the event loop rather than run inside the progress
                // callback. The clock restarts there, so the time check measures from Dispose.
                QTimer::singleShot(0, [&downloader, &clock] {
                    clock.restart();
                    downloader->Dispose();
                });
            }
        };
        EXPECT_EQ(OutcomeOf(downloader->DownloadFileAsync(QStringLiteral("slow.bin"), downloads.path(), disposeOnFirstChunk)).Kind,
            QStringLiteral("OperationCanceledError"));
        EXPECT_TRUE(disposing);
        EXPECT_LT(clock.elapsed(), 2000);
        // The partly written file is kept after the cancellation.
        EXPECT_TRUE(QFile::exists(downloads.filePath(QStringLiteral("slow.bin"))));
    }

}
}
