#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ZEMClient {

// A Content-Disposition field value read by RFC 6266.
struct ContentDispositionValue {
    // The disposition type, lower-cased ("attachment", "inline" or an extension).
    QString DispositionType;
    // The filename parameter: quoted-string escapes undone, a value that is one
    // RFC 2047 encoded word in Base64 form decoded, octets above 0x7F read as
    // ISO-8859-1.
    std::optional<QString> FileName;
    // The filename* parameter decoded as an RFC 8187 extended value; none when
    // it is absent or does not decode.
    std::optional<QString> FileNameStar;

    bool operator==(const ContentDispositionValue&) const = default;
};

// The field value as octets, as they came on the wire. None when it breaks the
// grammar (a quoted or missing type, a stray character, an empty or repeated
// parameter, an unterminated quote): such a field counts as absent. Only
// UTF-8 and ISO-8859-1 extended values decode; RFC 2231 continuations are
// not joined.
std::optional<ContentDispositionValue> ParseContentDisposition(QByteArrayView fieldValue);

// An RFC 8187 extended value: charset, optional language and percent-encoded
// octets. None when it breaks the grammar, names a charset other than UTF-8 or
// ISO-8859-1, or holds octets that are not valid in its charset.
std::optional<QString> DecodeExtValue(QByteArrayView extValue);

}
