#pragma once

#include "text/Surrogates.h"
#include "text/Utf32Decoder.h"

#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <functional>
#include <optional>

namespace PMLCommunicate {

// Splits a byte stream into text lines the way the mod loader may write them:
// UTF-8 unless a UTF-8, UTF-16 or UTF-32 byte-order mark opens the stream
// (the mark itself is dropped), lines ended by CR LF, LF or CR, and a last
// line without an ending still counted when the stream ends. Malformed bytes,
// a sequence cut off at the end and unpaired surrogates become U+FFFD.
//
// Every byte is looked at once, however long a line grows. A line longer than
// MaxLineLength characters keeps only its start, followed by "…"; the rest
// of it is dropped as it arrives, so an endless line costs no memory. The
// bound is what the log can lay out within a frame: Qt wraps a line with no
// blank in time that grows faster than its length (9 ms for 8 Ki characters,
// 215 ms for 64 Ki).
class LineReader final {
public:
    static constexpr qsizetype MaxLineLength = 8 * 1024;

    // Fills the buffer with up to size bytes; 0 means the stream has ended.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit LineReader(Source source);

    // The next line without its ending, or none at the end of the stream.
    std::optional<QString> ReadLine();
    // The next line when it has come whole with the bytes read so far, or
    // the last one at the end of the stream; else none, and nothing is read.
    std::optional<QString> ReadBufferedLine();

private:
    std::optional<QString> Next(bool mayRead);
    bool Fill();
    void Decode(QByteArrayView bytes);
    // The line as it is handed out: cut when it is too long.
    QString Finish(QString line);
    // Keeps the start of an unfinished line that has grown too long, and
    // drops whatever else of it has arrived.
    void Bound();

    Source m_source;
    // One of the two, once the first bytes have shown the encoding.
    std::optional<QStringDecoder> m_decoder;
    std::optional<ZEMClient::Text::Utf32Decoder> m_utf32;
    ZEMClient::Text::SurrogateMender m_surrogates;
    // Bytes not yet decoded: the first ones until they show whether a
    // byte-order mark is there, later the start of a UTF-8 sequence or
    // the first byte of a UTF-16 unit.
    QByteArray m_head;
    bool m_utf8 = false;
    QString m_text;
    // Where the unfinished line starts in m_text, and how far it has been
    // searched for its end.
    qsizetype m_position = 0;
    qsizetype m_searched = 0;
    // The kept start of the unfinished line once it has grown too long.
    std::optional<QString> m_cutLine;
    bool m_ended = false;
};

}
