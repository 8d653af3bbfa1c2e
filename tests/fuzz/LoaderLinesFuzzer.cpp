// The mod loader's lines as they come through the pipe: the same lines
// however the stream is cut into reads, none holding a line ending or an
// unpaired surrogate, none past the bound, and valid UTF-8 without a mark
// reads as exactly its lines (the long ones cut as the reader cuts them).
#include "FuzzSupport.h"

#include "modloader/LineReader.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// With buffered, the lines that came with each read are taken without
// reading more, as the read loop does.
QStringList ReadAll(const QByteArray& stream, const std::vector<std::size_t>& reads, bool buffered = false)
{
    qsizetype offset = 0;
    std::size_t next = 0;
    PMLCommunicate::LineReader reader([&](char* buffer, std::size_t size) -> std::size_t {
        const std::size_t wanted = std::min(size, reads[next++ % reads.size()]);
        const std::size_t length = std::min(wanted, std::size_t(stream.size() - offset));
        std::memcpy(buffer, stream.constData() + offset, length);
        offset += qsizetype(length);
        return length;
    });
    QStringList lines;
    while (const std::optional<QString> line = reader.ReadLine()) {
        lines.append(*line);
        while (buffered) {
            const std::optional<QString> more = reader.ReadBufferedLine();
            if (!more)
                break;
            lines.append(*more);
        }
    }
    return lines;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZEMClient::Fuzz::Input input(data, size);
    std::vector<std::size_t> reads;
    for (int i = 0; i < 3; ++i)
        reads.push_back(std::size_t(input.TakeByte() % 16) + 1);
    const QByteArray stream = input.TakeRest();

    const QStringList whole = ReadAll(stream, { std::size_t(stream.size()) + 1 });
    FUZZ_REQUIRE(ReadAll(stream, reads) == whole);
    FUZZ_REQUIRE(ReadAll(stream, { 1 }) == whole);
    FUZZ_REQUIRE(ReadAll(stream, reads, true) == whole);
    for (const QString& line : whole) {
        FUZZ_REQUIRE(!line.contains(u'\r') && !line.contains(u'\n'));
        FUZZ_REQUIRE(line.size() <= PMLCommunicate::LineReader::MaxLineLength + 1);
        FUZZ_REQUIRE(!ZEMClient::Fuzz::HasUnpairedSurrogate(line));
    }

    const bool marked = stream.startsWith("\xEF\xBB\xBF") || stream.startsWith("\xFE\xFF") || stream.startsWith("\xFF\xFE");
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = strict.decode(stream);
    if (!marked && !strict.hasError()) {
        QString joined = text;
        joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        joined.replace(u'\r', u'\n');
        QStringList expected = joined.split(u'\n');
        if (expected.last().isEmpty())
            expected.removeLast();
        // A line past the bound keeps its start, without a parted pair, and "…".
        for (QString& line : expected) {
            if (line.size() <= PMLCommunicate::LineReader::MaxLineLength)
                continue;
            line.truncate(PMLCommunicate::LineReader::MaxLineLength
                - (line[PMLCommunicate::LineReader::MaxLineLength - 1].isHighSurrogate() ? 1 : 0));
            line += u'…';
        }
        FUZZ_REQUIRE(whole == expected);
    }
    return 0;
}
