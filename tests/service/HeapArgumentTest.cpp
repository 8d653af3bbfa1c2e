/*
 * Exercises each asynchronous ZemApiClient call with arguments built on the heap and freed right
 * after the call starts, then checks each result and what the test service received. The fixture's
 * long, non-ASCII texts make a folder and a file in the service root. Member reads one field from
 * the plaintext JSON of a recorded request. The seven calls must keep their order, because the
 * final checks index service.Requests() by position 0 to 6.
 */
#include "ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace ZEMClient::Tests {
namespace {

    using namespace std::chrono_literals;

    // What users pass: texts built at run time on the heap, long, non-ASCII,
    // with blanks. Each call's caller frees its texts and records as soon as
    // the call has started, so a call that kept a reference into them (or a
    // compiler that destroyed a temporary twice) shows up under ASan.
    class HeapArgumentTest : public ServiceTest {
    protected:
        // A separately owned copy, so reset() frees exactly the storage the call was handed.
        std::unique_ptr<QString> Heap(const QString& text) { return std::make_unique<QString>(text); }

        // Returns the named field as text when it is a JSON string and as its JSON dump otherwise.
        // A request the service refused yields a "<refused: …>" marker, so the equality check
        // fails and shows the reason. at() throws if the index or the member is missing.
        std::string Member(std::size_t request, const char* name) const
        {
            const auto requests = service.Requests();
            const std::optional<std::string> plaintext = requests.at(request).Plaintext;
            if (!plaintext)
                return "<refused: " + requests.at(request).Refusal + ">";
            const nlohmann::json record = nlohmann::json::parse(*plaintext);
            return record.at(name).is_string() ? record.at(name).get<std::string>() : record.at(name).dump();
        }

        const QString version = QStringLiteral("1.0.7+") + QString(300, u'版') + QStringLiteral(" build 七");
        const QString folder = QStringLiteral("模组 目录/") + QString(70, u'长') + QStringLiteral(" sub folder");
        const QString fileName = QStringLiteral("文件 with blanks ") + QString(60, u'é') + QStringLiteral(".zip");
        // 300000 bytes ending in non-ASCII text; the download is compared byte for byte with this.
        const std::string content = std::string(300000, 'c') + "末尾";
    };

    TEST_F(HeapArgumentTest, EveryAwaitedCallKeepsItsOwnCopies)
    {
        // The folder and the file must exist before listing, which expects exactly one item.
        QDir().mkpath(RootPath(folder));
        {
            QFile file(RootPath(folder + u'/' + fileName));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The QFile closes at the end of this block, so the content is on disk before the
            // client reads it.
            file.write(content.data(), static_cast<qint64>(content.size()));
        }
        auto client = MakeClient();

        auto text = Heap(version);
        auto check = client->CheckAsync(*text);
        // The argument is freed before awaiting; a call that kept only a reference would read
        // freed memory here.
        text.reset();
        EXPECT_TRUE(Await(std::move(check)).Ok);

        text = Heap(version);
        auto update = client->CheckUpdateAsync(*text);
        text.reset();
        Await(std::move(update));

        text = Heap(version);
        auto notification = client->GetNotificationAsync(*text);
        text.reset();
        Await(std::move(notification));

        text = Heap(folder);
        auto list = client->ListFilesAsync(*text);
        text.reset();
        const ListFilesResponse listed = Await(std::move(list));
        ASSERT_TRUE(listed.Items && listed.Items->size() == 1);
        EXPECT_EQ(listed.Items->at(0)->Name, fileName);

        auto path = Heap(folder + u'/' + fileName);
        auto saveDirectory = Heap(downloads.filePath(QStringLiteral("下载 ") + QString(50, u'目')));
        auto reports = std::make_shared<std::vector<DownloadProgressInfo>>();
        // The reports vector is captured by shared pointer, so it outlives the reporter, which is
        // reset while the download is still running.
        auto reporter
            = std::make_unique<DownloadProgressReporter>([reports](const DownloadProgressInfo& info) { reports->push_back(info); });
        auto download = client->DownloadFileAsync(*path, *saveDirectory, *reporter);
        // Computed before saveDirectory is freed: the save directory joined with the listed file
        // name.
        const QString expectedPath = *saveDirectory + u'/' + fileName;
        path.reset();
        saveDirectory.reset();
        reporter.reset();
        EXPECT_EQ(Await(std::move(download)), expectedPath);
        QFile saved(expectedPath);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll().toStdString(), content);
        ASSERT_FALSE(reports->empty());
        // The last progress report must count every byte of the content.
        EXPECT_EQ(reports->back().DownloadedBytes, static_cast<qint64>(content.size()));

        // The record itself on the heap, through the JSON and the raw post.
        auto record = std::make_unique<ListFilesRequest>(ListFilesRequest { folder });
        auto endpoint = Heap(QStringLiteral("/zem/update-list"));
        // The request record and the endpoint text are both freed before the await.
        auto json = client->PostSecureJsonAsync<ListFilesRequest, ListFilesResponse>(*endpoint, *record);
        record.reset();
        endpoint.reset();
        EXPECT_TRUE(Await(std::move(json)).Ok);

        auto downloadRecord = std::make_unique<DownloadFileRequest>(DownloadFileRequest { folder + u'/' + fileName });
        endpoint = Heap(QStringLiteral("/zem/download"));
        auto raw = client->PostSecureRawAsync(*endpoint, *downloadRecord, true, 30s);
        downloadRecord.reset();
        endpoint.reset();
        const ReplyPtr reply = Await(std::move(raw));
        EXPECT_EQ(reply->Status(), 200);
        EXPECT_EQ(reply->ContentLength(), static_cast<qint64>(content.size()));

        const std::string utf8Version = version.toStdString();
        const std::string utf8Folder = folder.toStdString();
        const std::string utf8Path = QString(folder + u'/' + fileName).toStdString();
        // Seven requests in order: check, update check, notification, listing, download, JSON
        // post, raw post.
        ASSERT_EQ(service.Requests().size(), 7u);
        EXPECT_EQ(Member(0, "clientVersion"), utf8Version);
        EXPECT_EQ(Member(1, "clientVersion"), utf8Version);
        EXPECT_EQ(Member(2, "clientVersion"), utf8Version);
        // The listing and the JSON post send the folder; the download and the raw post send the
        // file path.
        EXPECT_EQ(Member(3, "relativePath"), utf8Folder);
        EXPECT_EQ(Member(4, "relativePath"), utf8Path);
        EXPECT_EQ(Member(5, "relativePath"), utf8Folder);
        EXPECT_EQ(Member(6, "relativePath"), utf8Path);
    }

}
}
