#include "ServiceTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <zlib.h>

#include <thread>

namespace ZEMClient::Tests {
namespace {

    using namespace std::chrono_literals;

    constexpr qint64 MiB = 1024 * 1024;
    const char* const ChildVariable = "ZEM_MEMORY_TEST_CHILD";

    bool InChild()
    {
        return qEnvironmentVariableIsSet(ChildVariable);
    }

    // A field of /proc/self/status in KiB: what the system counts, not the allocator.
    qint64 StatusKiB(QByteArrayView field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.sliced(field.size()).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    // The peak of the resident set starts again from the current size.
    bool ResetPeak()
    {
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    }

    // Runs the current test again in a child process, so that the peak it
    // measures is its own. ASan's quarantine is off there: memory freed and
    // held back for checking would count as growth.
    void RunInChild()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
        QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty())
            asan += u':';
        environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=%1.%2")
                    .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name())) });
        const bool finished = child.waitForFinished(240000);
        if (!finished)
            child.kill();
        child.waitForFinished(10000);
        const std::string output = child.readAll().toStdString();
        ASSERT_TRUE(finished) << output;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }

    // A gzip member of `size` zero bytes, made piece by piece: a small body
    // that inflates without measure.
    std::string GzipBomb(qint64 size)
    {
        z_stream stream {};
        deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        const std::string zeros(MiB, '\0');
        std::string out;
        std::string piece(64 * 1024, '\0');
        for (qint64 fed = 0; fed <= size; fed += MiB) {
            const bool last = fed == size;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
            do {
                stream.next_out = reinterpret_cast<Bytef*>(piece.data());
                stream.avail_out = static_cast<uInt>(piece.size());
                deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                out.append(piece.data(), piece.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return out;
    }

    class MemoryTest : public ServiceTest { };

    // 256 MiB through a writer that pauses after every chunk, as a slow or
    // scanned disk does: the transfer waits for the writer instead of
    // piling the body up in memory.
    TEST_F(MemoryTest, ASlowWriterKeepsTheDownloadsMemoryFlat)
    {
        if (!InChild()) {
            RunInChild();
            return;
        }
        constexpr qint64 size = 256 * MiB;
        {
            QFile large(RootPath(QStringLiteral("large.bin")));
            ASSERT_TRUE(large.open(QIODevice::WriteOnly));
            ASSERT_TRUE(large.resize(size));
        }
        auto client = MakeClient();
        ASSERT_TRUE(ResetPeak());
        const qint64 before = StatusKiB("VmRSS:");
        qint64 chunks = 0;
        const QString saved
            = Await(client->DownloadFileAsync(QStringLiteral("large.bin"), downloads.path(), [&chunks](const DownloadProgressInfo&) {
                  ++chunks;
                  std::this_thread::sleep_for(2ms);
              }));
        const qint64 peak = StatusKiB("VmHWM:");
        EXPECT_EQ(QFileInfo(saved).size(), size);
        ASSERT_GT(before, 0);
        EXPECT_LT(peak - before, 64 * 1024) << "resident before " << before << " KiB, peak " << peak << " KiB, " << chunks << " chunks";
        std::printf("resident before %lld KiB, peak %lld KiB, %lld chunks\n", static_cast<long long>(before), static_cast<long long>(peak),
            static_cast<long long>(chunks));
    }

    // A body of about 0.5 MiB that inflates to 512 MiB, as a JSON reply and
    // as an error body: refused once the decoded size passes the bound,
    // without holding more than the bound.
    TEST_F(MemoryTest, AGzipBombIsRefusedWithMemoryFlat)
    {
        if (!InChild()) {
            RunInChild();
            return;
        }
        const std::string bomb = GzipBomb(512 * MiB);
        ASSERT_LT(bomb.size(), static_cast<std::size_t>(2 * MiB));
        auto client = MakeClient();
        const QString refused = QStringLiteral("服务端的回复解压后超过 16 MiB，已停止读取。");
        for (const int status : { 200, 500 }) {
            SCOPED_TRACE(status);
            ZemTest::ScriptedReply reply;
            reply.Status = status;
            reply.Body = bomb;
            reply.ContentEncodingHeader = "gzip";
            service.Script(reply);
            ASSERT_TRUE(ResetPeak());
            const qint64 before = StatusKiB("VmRSS:");
            const Outcome outcome = OutcomeOf(client->CheckAsync(QStringLiteral("1")));
            const qint64 peak = StatusKiB("VmHWM:");
            EXPECT_EQ(outcome.Kind, QStringLiteral("HttpRequestError"));
            EXPECT_EQ(outcome.Message, refused);
            EXPECT_LT(peak - before, 64 * 1024) << "resident before " << before << " KiB, peak " << peak << " KiB";
            std::printf("status %d: resident before %lld KiB, peak %lld KiB\n", status, static_cast<long long>(before),
                static_cast<long long>(peak));
        }
    }

}
}
