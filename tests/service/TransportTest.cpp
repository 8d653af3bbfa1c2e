#include "ServiceTestSupport.h"

#include "RawLoopbackServer.h"
#include "service/TransportFailureText.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <thread>

namespace ZEMClient::Tests {
namespace {

    using namespace std::chrono_literals;
    using ZemTest::RawStep;

    std::string HttpReplyText(const std::string& body, const std::string& type = "application/json")
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    ZemApiClient ClientFor(const ZemTest::RawLoopbackServer& server, ZemApiTimeLimits limits = {})
    {
        return ZemApiClient(QString::fromStdString(server.BaseUrl()), TestKey, TestUserAgent, limits);
    }

    QTemporaryDir& Downloads()
    {
        static QTemporaryDir folder;
        return folder;
    }

    // A connection that closes without a reply is a failure of the HTTP layer,
    // and the request goes out once: a second copy with the same nonce would be
    // refused by the service as a replay and hide the real failure.
    TEST(TransportTest, AConnectionClosedWithoutAReplyIsOneRequestAndATransportFailure)
    {
        struct Case {
            const char* Name;
            bool Download;
        };
        for (const Case& c : { Case { "JSON call", false }, Case { "download", true } }) {
            SCOPED_TRACE(c.Name);
            ZemTest::RawLoopbackServer server({ { RawStep::Action::Close, {} } });
            ZemApiClient client = ClientFor(server);
            const Outcome outcome = c.Download ? OutcomeOf(client.DownloadFileAsync(QStringLiteral("a.bin"), Downloads().path()))
                                               : OutcomeOf(client.CheckAsync(QStringLiteral("1")));
            EXPECT_EQ(outcome.Kind, QStringLiteral("HttpRequestError")) << outcome.Message.toStdString();
            EXPECT_TRUE(outcome.Message.startsWith(QStringLiteral("服务端没有回复就关闭了连接。"))) << outcome.Message.toStdString();
            EXPECT_EQ(server.Requests().size(), 1u);
            EXPECT_EQ(server.Connections(), 1);
        }
    }

    // The everyday ways a connection fails read in Chinese first, curl's own
    // words after them in parentheses, for a JSON call and for a download.
    TEST(TransportTest, EverydayConnectionFailuresAreWordedInChineseWithCurlsDetail)
    {
        const ZemTest::ClosedLoopbackPort closed;
        ZemTest::RawLoopbackServer resetting({ { RawStep::Action::Reset, {} } });
        // Not a TLS server hello: the bytes a plain HTTP server sends back to one.
        ZemTest::RawLoopbackServer plain({ { RawStep::Action::Greet, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n" } });
        // A name longer than 253 characters is no DNS name: the resolver refuses
        // it at once, and no query leaves the machine.
        std::string unknownHost;
        for (int label = 0; label < 5; ++label)
            unknownHost += std::string(60, 'z') + '.';
        unknownHost += "invalid";
        struct Case {
            const char* Name;
            std::string Url;
            QString Sentence;
            QString DetailPart;
        };
        const Case cases[] = {
            { "connection refused", closed.BaseUrl(), QStringLiteral("无法连接到服务端：连接被拒绝。"),
                QStringLiteral("port ") + QString::number(closed.Port()) },
            { "host not found", "http://" + unknownHost + ":8266", QStringLiteral("找不到服务端的主机。"),
                QStringLiteral("resolve host: zzz") },
            { "connection reset", resetting.BaseUrl(), QStringLiteral("与服务端的连接中断了。"), QStringLiteral("reset") },
            { "TLS failure", "https://127.0.0.1:" + std::to_string(plain.Port()), QStringLiteral("无法与服务端建立安全连接。"),
                QStringLiteral("SSL") },
        };
        for (const Case& c : cases) {
            for (const bool download : { false, true }) {
                SCOPED_TRACE(std::string(c.Name) + (download ? ", download" : ", JSON call"));
                ZemApiClient client(QString::fromStdString(c.Url), TestKey, TestUserAgent);
                QElapsedTimer clock;
                clock.start();
                const Outcome outcome = download ? OutcomeOf(client.DownloadFileAsync(QStringLiteral("a.bin"), Downloads().path()))
                                                 : OutcomeOf(client.CheckAsync(QStringLiteral("1")));
                EXPECT_LT(clock.elapsed(), 5000);
                EXPECT_EQ(outcome.Kind, QStringLiteral("HttpRequestError"));
                const QString detail = outcome.Message.mid(c.Sentence.size() + 1).chopped(1);
                EXPECT_TRUE(outcome.Message.startsWith(c.Sentence + u'（') && outcome.Message.endsWith(u'）'))
                    << outcome.Message.toStdString();
                EXPECT_TRUE(detail.contains(c.DetailPart, Qt::CaseInsensitive)) << outcome.Message.toStdString();
            }
        }
    }

    // A connect time-out needs a server that never answers a connection
    // attempt, which the loopback interface does not give; the client's own
    // time limits end such a wait first anyway.
    TEST(TransportTest, TheWordingOfEachCurlResultKeepsCurlsDetail)
    {
        struct Case {
            CurlFailure Failure;
            QString Text;
        };
        const Case cases[] = {
            { { CURLE_OPERATION_TIMEDOUT, 0, false, QStringLiteral("Connection timed out after 5001 milliseconds") },
                QStringLiteral("无法连接到服务端：连接超时。（Connection timed out after 5001 milliseconds）") },
            { { CURLE_COULDNT_CONNECT, ETIMEDOUT, false, QStringLiteral("Failed to connect to zem port 8266 after 130000 ms: Timeout") },
                QStringLiteral("无法连接到服务端：连接超时。（Failed to connect to zem port 8266 after 130000 ms: Timeout）") },
            { { CURLE_OPERATION_TIMEDOUT, 0, true, QStringLiteral("Operation timed out after 5000 milliseconds with 0 bytes received") },
                QStringLiteral("与服务端的连接超时。（Operation timed out after 5000 milliseconds with 0 bytes received）") },
            { { CURLE_COULDNT_CONNECT, ENETUNREACH, false,
                  QStringLiteral("Failed to connect to zem port 8266 after 0 ms: Network unreachable") },
                QStringLiteral("无法连接到服务端。（Failed to connect to zem port 8266 after 0 ms: Network unreachable）") },
            { { CURLE_PEER_FAILED_VERIFICATION, 0, true, QStringLiteral("SSL certificate problem: self-signed certificate") },
                QStringLiteral("无法与服务端建立安全连接。（SSL certificate problem: self-signed certificate）") },
            // Without words of its own curl's text for the code stands in.
            { { CURLE_RECV_ERROR, ECONNRESET, true, QString() },
                QStringLiteral("与服务端的连接中断了。（Failure when receiving data from the peer）") },
            { { CURLE_WRITE_ERROR, 0, true, QString() },
                QStringLiteral("与服务端通信失败。（Failed writing received data to disk/application）") },
        };
        for (const Case& c : cases)
            EXPECT_EQ(TransportFailureText(c.Failure), c.Text);
    }

    // The case where a client resends on its own: the connection of a first
    // request, kept alive by the server, is dead by the time of the second.
    TEST(TransportTest, ASecondRequestOnTheSameClientIsNotResentWhenItsConnectionCloses)
    {
        ZemTest::RawLoopbackServer server({
            { RawStep::Action::Reply, HttpReplyText(R"({"ok":true})") },
            { RawStep::Action::Close, {} },
        });
        ZemApiClient client = ClientFor(server);
        EXPECT_TRUE(Await(client.CheckAsync(QStringLiteral("1"))).Ok);
        EXPECT_EQ(OutcomeOf(client.CheckAsync(QStringLiteral("1"))).Kind, QStringLiteral("HttpRequestError"));
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        // Two requests, two nonces: nothing was sent twice.
        auto nonce = [](const std::string& request) {
            const std::size_t at = request.find("X-QJ-Nonce: ");
            return at == std::string::npos ? std::string() : request.substr(at + 12, 16);
        };
        EXPECT_NE(nonce(requests[0]), nonce(requests[1]));
    }

    TEST(TransportTest, TheWireCarriesExactlyTheRequestsOwnHeadersInOrder)
    {
        ZemTest::RawLoopbackServer server({ { RawStep::Action::Reply, HttpReplyText(R"({"ok":true})") } });
        ZemApiClient client = ClientFor(server);
        Await(client.CheckAsync(QStringLiteral("1")));
        const std::string request = server.Requests().at(0);
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /check HTTP/1.1");
        const std::vector<std::string> expected { "Host", "User-Agent", "X-QJ-Timestamp", "X-QJ-Nonce", "Content-Type", "Content-Length",
            "Accept-Encoding" };
        EXPECT_EQ(ZemTest::HeaderNames(request), expected) << request;
        EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos);
        const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
        EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(request.size() - bodyStart) + "\r\n"), std::string::npos);
    }

    // A call connects before it first waits, not at the event loop's next
    // turn: a window being shown holds the loop for its first paints.
    TEST(TransportTest, ACallConnectsBeforeTheEventLoopRunsAgain)
    {
        ZemTest::RawLoopbackServer server({ { RawStep::Action::Reply, HttpReplyText(R"({"ok":true})") } });
        ZemApiClient client = ClientFor(server);
        QCoro::Task<CheckResponse> call = client.CheckAsync(QStringLiteral("1"));
        // Only the server's thread runs while this waits.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.Connections() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_TRUE(Await(std::move(call)).Ok);
        EXPECT_EQ(server.Requests().size(), 1u);
    }

    TEST(TransportTest, AnEnvironmentProxyIsNotUsed)
    {
        ZemTest::RawLoopbackServer proxy({ { RawStep::Action::Reply, HttpReplyText(R"({"ok":false})") } });
        ZemTest::RawLoopbackServer server({ { RawStep::Action::Reply, HttpReplyText(R"({"ok":true})") } });
        const QByteArray proxyUrl = QByteArray::fromStdString(proxy.BaseUrl());
        const QByteArray saved = qgetenv("http_proxy");
        qputenv("http_proxy", proxyUrl);
        qputenv("HTTP_PROXY", proxyUrl);
        ZemApiClient client = ClientFor(server);
        const Outcome outcome = OutcomeOf(client.CheckAsync(QStringLiteral("1")));
        qunsetenv("HTTP_PROXY");
        if (saved.isNull())
            qunsetenv("http_proxy");
        else
            qputenv("http_proxy", saved);
        EXPECT_EQ(outcome.Kind, QStringLiteral("none"));
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_TRUE(proxy.Requests().empty());
    }

    // Headers and part of the body, then silence: the download ends as a
    // time-out once the idle limit passes, and keeps what it wrote.
    TEST(TransportTest, ADownloadWhoseServerGoesSilentMidBodyEndsAsATimeOut)
    {
        const std::string half(4000, 'h');
        ZemTest::RawLoopbackServer server({ { RawStep::Action::SendAndHold,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 8000\r\n\r\n" + half } });
        ZemApiTimeLimits limits;
        limits.DownloadIdle = 1s;
        ZemApiClient client = ClientFor(server, limits);
        QTemporaryDir folder;
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = OutcomeOf(client.DownloadFileAsync(QStringLiteral("silent.bin"), folder.path()));
        EXPECT_EQ(outcome.Kind, QStringLiteral("OperationCanceledError")) << outcome.Message.toStdString();
        EXPECT_EQ(outcome.Message, QStringLiteral("下载已停止：服务端 1 秒没有发来任何数据。"));
        EXPECT_GE(clock.elapsed(), 900);
        EXPECT_LT(clock.elapsed(), 15000);
        QFile partial(folder.filePath(QStringLiteral("silent.bin")));
        ASSERT_TRUE(partial.open(QIODevice::ReadOnly));
        EXPECT_EQ(partial.readAll().toStdString(), half);
    }

    // A paused transfer is the disk's delay, not the server's silence: a
    // consumer that stalls beyond the idle limit still gets the whole file.
    TEST_F(ServiceTest, AConsumerThatStallsLongerThanTheIdleLimitIsNoTimeOut)
    {
        std::string content(16 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i % 251);
        QFile file(RootPath(QStringLiteral("big.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        file.close();

        ZemApiTimeLimits limits;
        limits.DownloadIdle = 1s;
        auto client = MakeClient(limits);
        int reports = 0;
        const QString saved
            = Await(client->DownloadFileAsync(QStringLiteral("big.bin"), downloads.path(), [&reports](const DownloadProgressInfo&) {
                  // A disk that blocks the writer, as a scanner or a full cache does.
                  if (++reports == 1)
                      std::this_thread::sleep_for(2500ms);
              }));
        QFile result(saved);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_TRUE(result.readAll().toStdString() == content);
    }

    // A strict service sees the request's own headers and nothing else, on
    // every endpoint.
    TEST_F(ServiceTest, TheServiceSeesNoHeaderBeyondTheRequestsOwnSet)
    {
        QFile file(RootPath(QStringLiteral("a.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a");
        file.close();
        auto client = MakeClient();
        Await(client->CheckAsync(QStringLiteral("1")));
        Await(client->CheckUpdateAsync(QStringLiteral("1")));
        Await(client->GetNotificationAsync(QStringLiteral("1")));
        Await(client->ListFilesAsync(std::nullopt));
        Await(client->DownloadFileAsync(QStringLiteral("a.txt"), downloads.path()));

        const std::vector<std::string> expected { "Host", "User-Agent", "X-QJ-Timestamp", "X-QJ-Nonce", "Content-Type", "Content-Length",
            "Accept-Encoding" };
        const auto requests = service.Requests();
        ASSERT_EQ(requests.size(), 5u);
        for (const auto& request : requests) {
            SCOPED_TRACE(request.Path);
            EXPECT_EQ(request.Refusal, "");
            std::vector<std::string> names;
            for (const auto& [name, value] : request.Headers)
                names.push_back(name);
            EXPECT_EQ(names, expected);
        }
    }

}
}
