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
class LineReader final {
public:
    // Fills the buffer with up to size bytes; 0 means the stream has ended.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit LineReader(Source source);

    // The next line without its ending, or none at the end of the stream.
    std::optional<QString> ReadLine();

private:
    bool Fill();
    void Decode(QByteArrayView bytes);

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
    qsizetype m_position = 0;
    bool m_ended = false;
};

}
