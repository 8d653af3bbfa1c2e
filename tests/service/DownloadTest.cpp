/*
 * Tests ZemApiClient's downloads, and one listing, against the service fixture from
 * ServiceTestSupport. DownloadTest gives each test its own client and a Download helper that
 * awaits DownloadFileAsync into the downloads folder, optionally recording every progress report.
 * Tests either place a file under the service's root with WriteFile and RootPath, or script a
 * reply with FileReply. They then check the saved path, its bytes, the progress reports, the
 * failure kind and message, and what was left on disk. Pattern and Noise give repeatable contents,
 * and KeepOutcome lets a second download run while the first is still in progress.
 */
#include "ServiceTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <random>
#include <thread>

namespace ZEMClient::Tests {
namespace {

    // Byte i is (i * 131 + i / 7) mod 256: byte 0 is 0, byte 1 is 131, byte 7 is 918 mod 256 =
    // 150. The i / 7 term keeps the sequence from repeating every 256 bytes, so a chunk written at
    // a wrong offset shows.
    std::string Pattern(std::size_t size)
    {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        return data;
    }

    // Bytes that neither repeat nor compress, so a piece out of place shows
    // and an encoded body is as large as the file.
    std::string Noise(std::size_t size)
    {
        // A fixed seed gives the same bytes on every run; only the low 8 bits of each draw are
        // used.
        std::mt19937 random(32);
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(random() & 0xFF);
        return data;
    }

    std::string ReadFile(const QString& path)
    {
        QFile file(path);
        // A missing file reads as "<missing>" instead of empty, so it cannot pass for an empty
        // download.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
    }

    void WriteFile(const QString& path, const std::string& content)
    {
        // Makes the parent folders first, since paths under the service root may be nested.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // A failed ASSERT here returns from this helper only, not from the calling test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }

    // Runs a call to its end alongside whatever else runs, and keeps its outcome.
    QCoro::Task<> KeepOutcome(QCoro::Task<QString> call, std::optional<Outcome>* outcome)
    {
        // Records "none" on success, or the kind and message of a Failure. Other exceptions are
        // not caught. The outcome pointer must stay valid until the task ends.
        try {
            co_await std::move(call);
            *outcome = Outcome { QStringLiteral("none"), {} };
        } catch (const Failure& failure) {
            *outcome = Outcome { failure.Kind(), failure.Message() };
        }
    }

    class DownloadTest : public ServiceTest {
    protected:
        // Without a reports vector the reporter stays empty, which exercises the client's path
        // with no reporter at all.
        QString Download(const std::optional<QString>& path, std::vector<DownloadProgressInfo>* reports = nullptr)
        {
            DownloadProgressReporter reporter;
            if (reports)
                reporter = [reports](const DownloadProgressInfo& info) { reports->push_back(info); };
            // The report callback holds the reports pointer, so the vector must outlive the
            // awaited call.
            return Await(client->DownloadFileAsync(path, downloads.path(), reporter));
        }

        // Made for each test, so no state carries over between tests.
        std::unique_ptr<ZemApiClient> client = MakeClient();
    };

    // Octet-stream reply with the given body, plus a Content-Disposition header only when one is
    // given.
    ZemTest::ScriptedReply FileReply(std::string body, std::optional<std::string> disposition = std::nullopt)
    {
        ZemTest::ScriptedReply reply;
        reply.ContentType = "application/octet-stream";
        reply.Body = std::move(body);
        if (disposition)
            reply.Headers.emplace_back("Content-Disposition", *disposition);
        return reply;
    }

    // Each reply's body is its case name, so the saved file's content shows which reply produced
    // it.
    TEST_F(DownloadTest, NameComesFromContentDispositionElseThePathAndIsMadeSafe)
    {
        struct Case {
            const char* Name;
            std::optional<std::string> Disposition;
            std::optional<QString> RelativePath;
            QString Expected;
        };
        const std::vector<Case> cases {
            { "filename* wins over filename", R"(attachment; filename="fallback.txt"; filename*=UTF-8''%E6%96%87%E4%BB%B6.txt)",
                QStringLiteral("x/y.bin"), QStringLiteral("文件.txt") },
            { "plain filename", R"(attachment; filename="report 2024.pdf")", QStringLiteral("x/y.bin"), QStringLiteral("report 2024.pdf") },
            { "quotes inside become _, those at the ends go", R"(attachment; filename="\"my\"file.txt\"")", QStringLiteral("x/y.bin"),
                QStringLiteral("my_file.txt") },
            { "Base64 encoded word", R"(attachment; filename="=?UTF-8?B?5pu05paw5YyFLnppcA==?=")", QStringLiteral("x/y.bin"),
                QStringLiteral("更新包.zip") },
            { "a name of quotation marks only gives the default, not the path", R"(attachment; filename="\"\"")", QStringLiteral("x/y.bin"),
                QStringLiteral("download.bin") },
            { "unparsable header falls back to the path", "attachment; filename=a b", QStringLiteral("mods/sub/archive.zip"),
                QStringLiteral("archive.zip") },
            { "no header, backslash path", std::nullopt, QStringLiteral("a\\b\\c.txt"), QStringLiteral("c.txt") },
            { "no header, path without separator", std::nullopt, QStringLiteral("plain.txt"), QStringLiteral("plain.txt") },
            { "path ending in a slash", std::nullopt, QStringLiteral("folder/"), QStringLiteral("download.bin") },
            { "no path at all", std::nullopt, std::nullopt, QStringLiteral("download.bin") },
            { "dots and blanks only", R"(attachment; filename=". . .")", QStringLiteral("x/y.bin"), QStringLiteral("download.bin") },
            { "full stop, blank, full stop: both go, as Windows would drop them", R"(attachment; filename="name. .")",
                QStringLiteral("x/y.bin"), QStringLiteral("name") },
            { "climbing out stays inside", R"(attachment; filename="../../evil.sh")", QStringLiteral("x/y.bin"),
                QStringLiteral("_.._evil.sh") },
            { "absolute path stays inside", R"(attachment; filename*=UTF-8''%2Fetc%2Fpasswd)", QStringLiteral("x/y.bin"),
                QStringLiteral("_etc_passwd") },
        };
        // Scripted replies are queued and consumed in order, one request per case.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            service.Script(FileReply(c.Name, c.Disposition));
            const QString saved = Download(c.RelativePath);
            EXPECT_EQ(saved, downloads.path() + u'/' + c.Expected);
            // Whatever the name, the file must land directly in the downloads folder and not in a
            // folder below or above it.
            EXPECT_EQ(QFileInfo(saved).absolutePath(), QDir(downloads.path()).absolutePath());
            EXPECT_EQ(ReadFile(saved), c.Name);
        }
        // The case with no path must have sent relativePath as JSON null.
        const auto requests = service.Requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.Plaintext == R"({"relativePath":null})"; }));
    }

    TEST_F(DownloadTest, StreamsAFileWithOneReportPerChunkAndOneAtTheEnd)
    {
        // 17 bytes past 3 MiB, so the last chunk is only part of a buffer.
        const std::string content = Pattern(3 * 1024 * 1024 + 17);
        WriteFile(RootPath(QStringLiteral("mods/big.bin")), content);
        std::vector<DownloadProgressInfo> reports;
        const QString saved = Download(QStringLiteral("mods/big.bin"), &reports);

        EXPECT_EQ(saved, downloads.filePath(QStringLiteral("big.bin")));
        EXPECT_EQ(ReadFile(saved), content);
        ASSERT_GE(reports.size(), 2u);
        const qint64 total = static_cast<qint64>(content.size());
        // Every chunk report grows by at most one buffer; the final report repeats the last.
        qint64 previous = 0;
        // The final report is left out of the loop because it repeats the one before it and would
        // fail the strictly-greater check.
        for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
            EXPECT_EQ(reports[i].TotalBytes, total);
            EXPECT_GT(reports[i].DownloadedBytes, previous);
            EXPECT_LE(reports[i].DownloadedBytes - previous, 1024 * 1024);
            previous = reports[i].DownloadedBytes;
        }
        EXPECT_EQ(reports.back(), reports[reports.size() - 2]);
        EXPECT_EQ(reports.back().DownloadedBytes, total);
        EXPECT_DOUBLE_EQ(reports.back().Percent(), 100.0);
    }

    // A writer slower than the connection: the transfer stops while the
    // buffer is full and goes on as it drains, the pieces wrap around the
    // buffer's end at odd places, and a decoded body is inflated from the
    // pieces where they wait.
    TEST_F(DownloadTest, AWriterThatFallsBehindGetsEveryByteInOrder)
    {
        using namespace std::chrono_literals;
        // The chunk sizes 5000 and 7777 divide neither the file size nor a power of two, so pieces
        // end at odd places in the buffer. The 3 ms sleep in each report makes the writer slower
        // than the transfer.
        const std::string content = Noise(6 * 1024 * 1024 + 333);
        auto chunked = FileReply(content);
        chunked.Chunked = true;
        chunked.ChunkSize = 5000;
        auto gzip = FileReply(content);
        gzip.Encoding = ZemTest::ScriptedReply::Coding::Gzip;
        // Copies gzip, so it keeps the body and only changes the encoding and the chunking.
        auto deflate = gzip;
        deflate.Encoding = ZemTest::ScriptedReply::Coding::Deflate;
        deflate.Chunked = true;
        deflate.ChunkSize = 7777;

        for (const auto& [name, reply] : std::vector<std::pair<const char*, ZemTest::ScriptedReply>> {
                 { "with length", FileReply(content) }, { "chunked", chunked }, { "gzip", gzip }, { "deflate, chunked", deflate } }) {
            SCOPED_TRACE(name);
            service.Script(reply);
            std::vector<DownloadProgressInfo> reports;
            const QString saved = Await(
                client->DownloadFileAsync(QStringLiteral("slow.bin"), downloads.path(), [&reports](const DownloadProgressInfo& info) {
                    reports.push_back(info);
                    std::this_thread::sleep_for(3ms);
                }));
            // Compared with EXPECT_TRUE so a mismatch does not print six mebibytes.
            EXPECT_TRUE(ReadFile(saved) == content);
            ASSERT_GE(reports.size(), 2u);
            qint64 previous = 0;
            for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
                EXPECT_GT(reports[i].DownloadedBytes, previous);
                EXPECT_LE(reports[i].DownloadedBytes - previous, 1024 * 1024);
                previous = reports[i].DownloadedBytes;
            }
            EXPECT_EQ(reports.back().DownloadedBytes, static_cast<qint64>(content.size()));
        }
    }

    TEST_F(DownloadTest, WithoutAReporterTheSameFileIsWritten)
    {
        const std::string content = Pattern(200000);
        WriteFile(RootPath(QStringLiteral("a.bin")), content);
        EXPECT_EQ(ReadFile(Download(QStringLiteral("a.bin"))), content);
    }

    // None of these replies gives the file's length: chunked sends none, and an encoded body's
    // length is not the file's. So every report has total 0, and Percent is 0 rather than a
    // division by zero.
    TEST_F(DownloadTest, UnknownLengthReportsTotalZero)
    {
        const std::string content = Pattern(300000);
        auto chunked = FileReply(content);
        chunked.Chunked = true;
        auto gzip = FileReply(content);
        gzip.Encoding = ZemTest::ScriptedReply::Coding::Gzip;
        auto deflate = FileReply(content);
        deflate.Encoding = ZemTest::ScriptedReply::Coding::Deflate;
        deflate.Chunked = true;
        deflate.ChunkSize = 1; // one byte at a time reaches the decoder

        for (const auto& [name, reply] : std::vector<std::pair<const char*, ZemTest::ScriptedReply>> {
                 { "chunked", chunked }, { "gzip with length", gzip }, { "deflate, byte by byte", deflate } }) {
            SCOPED_TRACE(name);
            service.Script(reply);
            std::vector<DownloadProgressInfo> reports;
            const QString saved = Download(QStringLiteral("z.bin"), &reports);
            EXPECT_EQ(ReadFile(saved), content);
            ASSERT_FALSE(reports.empty());
            for (const auto& report : reports) {
                EXPECT_EQ(report.TotalBytes, 0);
                EXPECT_EQ(report.Percent(), 0.0);
            }
            EXPECT_EQ(reports.back().DownloadedBytes, static_cast<qint64>(content.size()));
        }
    }

    // Even an empty body gives exactly one report, of {0, 0}.
    TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFileAndOneReport)
    {
        WriteFile(RootPath(QStringLiteral("empty.txt")), "");
        std::vector<DownloadProgressInfo> reports;
        const QString saved = Download(QStringLiteral("empty.txt"), &reports);
        EXPECT_EQ(ReadFile(saved), "");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], (DownloadProgressInfo { 0, 0 }));
        EXPECT_EQ(reports[0].Percent(), 0.0);
    }

    // The old file is longer than the new one, so this also shows that the file is truncated
    // rather than overwritten in place.
    TEST_F(DownloadTest, AnExistingFileIsReplaced)
    {
        WriteFile(downloads.filePath(QStringLiteral("same.txt")), std::string(5000, 'o'));
        WriteFile(RootPath(QStringLiteral("same.txt")), "new");
        EXPECT_EQ(ReadFile(Download(QStringLiteral("same.txt"))), "new");
    }

    // The connection breaks after 1.5 MiB of a 3 MiB body. The partial file must hold a prefix of
    // the content, and the last report must equal what is on disk. Strictly growing reports show
    // that no final repeat was sent.
    TEST_F(DownloadTest, ABrokenOffBodyLeavesThePartialFileAndNoFinalReport)
    {
        const std::string content = Pattern(3 * 1024 * 1024);
        for (const bool chunked : { false, true }) {
            SCOPED_TRACE(chunked ? "chunked" : "with length");
            auto reply = FileReply(content);
            reply.BreakAfter = 1536 * 1024;
            reply.Chunked = chunked;
            reply.ChunkSize = 64 * 1024;
            service.Script(reply);
            std::vector<DownloadProgressInfo> reports;
            const Outcome outcome = OutcomeOf(client->DownloadFileAsync(
                QStringLiteral("cut.bin"), downloads.path(), [&reports](const DownloadProgressInfo& info) { reports.push_back(info); }));
            EXPECT_EQ(outcome.Kind, QStringLiteral("HttpRequestError")) << outcome.Message.toStdString();

            const QString partial = downloads.filePath(QStringLiteral("cut.bin"));
            ASSERT_TRUE(QFile::exists(partial));
            const std::string written = ReadFile(partial);
            EXPECT_EQ(written, content.substr(0, written.size()));
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().DownloadedBytes, static_cast<qint64>(written.size()));
            for (std::size_t i = 1; i < reports.size(); ++i)
                EXPECT_GT(reports[i].DownloadedBytes, reports[i - 1].DownloadedBytes);
        }
    }

    // The test service's own contract: a break set past the end of the body
    // sends the body whole, and nothing beyond it.
    TEST_F(DownloadTest, ABreakPastTheEndOfTheBodyDeliversItWhole)
    {
        // The body is 1000 bytes and the break is set at 1 MiB.
        const std::string content = Pattern(1000);
        for (const bool chunked : { false, true }) {
            SCOPED_TRACE(chunked ? "chunked" : "with length");
            auto reply = FileReply(content, R"(attachment; filename="whole.bin")");
            reply.BreakAfter = 1024 * 1024;
            reply.Chunked = chunked;
            service.Script(reply);
            EXPECT_EQ(Download(QStringLiteral("whole.bin")), downloads.filePath(QStringLiteral("whole.bin")));
            EXPECT_EQ(ReadFile(downloads.filePath(QStringLiteral("whole.bin"))), content);
        }
    }

    // The failing body is over 2 MiB and ends in "END", so the exact message comparison shows that
    // the whole body is kept, not a truncated part.
    TEST_F(DownloadTest, AFailedStatusKeepsTheWholeBodyAndTouchesNoFolder)
    {
        const QString target = downloads.filePath(QStringLiteral("never/made"));
        const std::string body = Pattern(0) + std::string(2 * 1024 * 1024, 'e') + "END";
        service.Script(FileReply(body));
        service.Script([&] {
            auto reply = FileReply(body);
            reply.Status = 404;
            reply.ContentType = "text/plain";
            return reply;
        }());
        // The first script answers a successful request, to show the client
        // still works after the failure below.
        Await(client->DownloadFileAsync(QStringLiteral("ok.bin"), downloads.path()));

        // The target folder must not exist afterwards: a failed status creates no folder.
        const Outcome notFound = OutcomeOf(client->DownloadFileAsync(QStringLiteral("gone.bin"), target));
        EXPECT_EQ(notFound.Kind, QStringLiteral("InvalidOperationError"));
        EXPECT_EQ(notFound.Message, QStringLiteral("下载失败 HTTP 404\n") + QString::fromStdString(body));
        EXPECT_FALSE(QFileInfo::exists(target));

        // Both scripts are used up, so this request meets the service's own handling, which
        // refuses a path above its root with 403.
        const Outcome escaping = OutcomeOf(client->DownloadFileAsync(QStringLiteral("../outside.txt"), target));
        EXPECT_TRUE(escaping.Message.startsWith(QStringLiteral("下载失败 HTTP 403\n"))) << escaping.Message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }

    // The redirect body is never written: no file of that name appears, and the message carries
    // the status and the Location.
    TEST_F(DownloadTest, ARedirectIsRefusedBeforeAnythingIsWritten)
    {
        auto reply = FileReply(std::string(100000, 'r'));
        reply.Status = 307;
        reply.Location = "http://elsewhere.example/file.bin";
        service.Script(reply);
        const Outcome outcome = OutcomeOf(client->DownloadFileAsync(QStringLiteral("r.bin"), downloads.path()));
        EXPECT_EQ(outcome.Message, QStringLiteral("请求被服务端重定向或 trap。\nHTTP 307\nLocation: http://elsewhere.example/file.bin"));
        EXPECT_FALSE(QFile::exists(downloads.filePath(QStringLiteral("r.bin"))));
    }

    TEST_F(DownloadTest, AFolderThatCannotBeMadeIsAFileSystemFailure)
    {
        // A file named blocker sits where a folder is needed, so the folder cannot be made.
        WriteFile(downloads.filePath(QStringLiteral("blocker")), "a file where a folder should go");
        service.Script(FileReply("x"));
        const Outcome outcome
            = OutcomeOf(client->DownloadFileAsync(QStringLiteral("x.bin"), downloads.filePath(QStringLiteral("blocker/sub"))));
        EXPECT_EQ(outcome.Kind, QStringLiteral("FileSystemError"));
    }

    // A folder named in other bytes than UTF-8 reaches Qt as unpaired
    // surrogates, which Qt would write as replacement characters.
    TEST_F(DownloadTest, AFolderWhoseNameIsNotUtf8IsRefusedAndNoFolderOfAnotherNameIsMade)
    {
        service.Script(FileReply("x"));
        // 0xDCFF and 0xDCFE are lone low surrogates, which is how undecodable name bytes reach a
        // QString.
        const QString folder = downloads.filePath(QStringLiteral("program ")) + QChar(0xDCFF) + QChar(0xDCFE);
        const Outcome outcome = OutcomeOf(client->DownloadFileAsync(QStringLiteral("x.bin"), folder + u"/Downloads"));
        EXPECT_EQ(outcome.Kind, QStringLiteral("FileSystemError"));
        EXPECT_TRUE(outcome.Message.contains(QStringLiteral("的名称不是 UTF-8 文字"))) << outcome.Message.toStdString();
        // Hidden entries are listed too, so neither a folder with replacement characters nor a
        // temporary file may have been left.
        EXPECT_EQ(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Two taps on the same row: the second download must not mix its bytes
    // into the file the first is still writing.
    TEST_F(DownloadTest, ASecondDownloadIntoAFileStillBeingWrittenFailsAndTheFirstCompletesWhole)
    {
        const std::string disposition = R"(attachment; filename*=UTF-8''%E5%90%8C%E4%B8%80%E4%B8%AA%20%E6%96%87%E4%BB%B6.zip)";
        const std::string first = Pattern(3 * 1024 * 1024);
        service.Script(FileReply(first, disposition));
        service.Script(FileReply("the second download's bytes", disposition));

        // The second starts from the first's first report, while its file is
        // open, and runs to its end before the first goes on.
        auto secondClient = MakeClient();
        std::optional<Outcome> second;
        std::optional<QCoro::Task<>> secondRun;
        const QString saved = Await(client->DownloadFileAsync(QStringLiteral("a.zip"), downloads.path(), [&](const DownloadProgressInfo&) {
            if (secondRun)
                return;
            secondRun.emplace(KeepOutcome(secondClient->DownloadFileAsync(QStringLiteral("a.zip"), downloads.path()), &second));
            QElapsedTimer clock;
            clock.start();
            while (!second && clock.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }));

        EXPECT_EQ(saved, downloads.filePath(QStringLiteral("同一个 文件.zip")));
        // Compared with EXPECT_TRUE so a mismatch does not print three mebibytes.
        EXPECT_TRUE(ReadFile(saved) == first);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->Kind, QStringLiteral("FileSystemError"));
        EXPECT_EQ(second->Message, QStringLiteral("文件“") + saved + QStringLiteral("”正在被另一个下载写入，无法同时下载到这里。"));
        // Both requests reached the service, so the second was refused at its file, not before
        // sending its request.
        EXPECT_EQ(service.Requests().size(), 2u);

        // Once the first has closed the file, the next download replaces it.
        service.Script(FileReply("third", disposition));
        // Once the first download has closed the file, a later download into the same name
        // replaces it.
        EXPECT_EQ(ReadFile(Download(QStringLiteral("a.zip"))), "third");
    }

    // Reserved characters and control characters become '_'. Blanks, including U+3000 and U+00A0,
    // are trimmed at the ends, as are dots: ". name" loses only its dot and keeps the blank. A
    // Windows device name as the stem gets a leading '_' whatever its case or extension, but
    // COM10, console and mods.NUL do not match. A name left empty becomes download.bin.
    TEST(SanitizeFileNameTest, ReplacesTrimsAndFallsBack)
    {
        const std::vector<std::pair<QString, QString>> cases {
            { QStringLiteral("a\"b<c>d|e:f*g?h\\i/j"), QStringLiteral("a_b_c_d_e_f_g_h_i_j") },
            { QStringLiteral("tab\there\x01\x1F"), QStringLiteral("tab_here__") },
            { QStringLiteral("\u3000\u00A0 name.txt \u00A0\u3000"), QStringLiteral("name.txt") },
            { QStringLiteral("..hidden.."), QStringLiteral("hidden") },
            { QStringLiteral("name. ."), QStringLiteral("name") },
            { QStringLiteral(". name"), QStringLiteral(" name") },
            { QStringLiteral(" . . . "), QStringLiteral("download.bin") },
            { QStringLiteral(". ."), QStringLiteral("download.bin") },
            { QString(), QStringLiteral("download.bin") },
            { QStringLiteral("文件 (1).zip"), QStringLiteral("文件 (1).zip") },
            // Device names on Windows, whatever their case or extension.
            { QStringLiteral("NUL.zip"), QStringLiteral("_NUL.zip") },
            { QStringLiteral("con"), QStringLiteral("_con") },
            { QStringLiteral("Com1 .tar.gz"), QStringLiteral("_Com1 .tar.gz") },
            { QStringLiteral("lpt9.txt"), QStringLiteral("_lpt9.txt") },
            { QStringLiteral("console.txt"), QStringLiteral("console.txt") },
            { QStringLiteral("COM10.bin"), QStringLiteral("COM10.bin") },
            { QStringLiteral("mods.NUL"), QStringLiteral("mods.NUL") },
        };
        for (const auto& [input, expected] : cases)
            EXPECT_EQ(ZemApiClient::SanitizeFileName(input), expected) << input.toStdString();

        // Exactly the 41 characters are replaced, nothing else below U+0080.
        for (char16_t c = 0; c < 0x80; ++c) {
            const QString name = QStringLiteral("a") + QChar(c) + QStringLiteral("b");
            const bool replaced = c < 0x20 || QStringView(u"\"<>|:*?\\/").contains(QChar(c));
            EXPECT_EQ(ZemApiClient::SanitizeFileName(name), replaced ? QStringLiteral("a_b") : name) << int(c);
        }
    }

    // With no script, the service lists a real folder. The folder comes before the file, each item
    // is an optional that must hold a value, and times are of kind Utc. Climbing above the root is
    // answered with a message whose first 9 characters are "HTTP 403" and a line break.
    TEST_F(ServiceTest, ListingShowsTheFolderTree)
    {
        WriteFile(RootPath(QStringLiteral("mods/one.zip")), "12345");
        QDir().mkpath(RootPath(QStringLiteral("mods/deeper")));
        auto client = MakeClient();
        const ListFilesResponse list = Await(client->ListFilesAsync(QStringLiteral("mods")));
        ASSERT_TRUE(list.Ok);
        ASSERT_TRUE(list.Items);
        ASSERT_EQ(list.Items->size(), 2);
        const FileItemDto folder = list.Items->at(0).value();
        const FileItemDto file = list.Items->at(1).value();
        EXPECT_EQ(folder.Name, QStringLiteral("deeper"));
        EXPECT_TRUE(folder.IsDirectory);
        EXPECT_EQ(file.Name, QStringLiteral("one.zip"));
        EXPECT_EQ(file.RelativePath, QStringLiteral("mods/one.zip"));
        EXPECT_EQ(file.Size, 5);
        EXPECT_EQ(file.LastWriteTimeUtc.Kind, DateTimeKind::Utc);

        EXPECT_EQ(OutcomeOf(client->ListFilesAsync(QStringLiteral("../.."))).Message.left(9), QStringLiteral("HTTP 403\n"));
    }

}
}
