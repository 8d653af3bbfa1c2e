#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ZEMClient::BodyText {

// The media type of a Content-Type value: everything before the first ";",
// without surrounding blanks. Empty when there is no content type.
QString MediaType(QByteArrayView contentType);

// The charset parameter of a Content-Type value, one pair of surrounding
// double quotes removed; none when there is no such parameter.
std::optional<QByteArray> Charset(QByteArrayView contentType);

// The body as text: in the charset that the content type names, else by its
// byte-order mark (UTF-8, UTF-16, UTF-32), else as UTF-8. A byte-order mark is
// never part of the text; malformed bytes, a sequence cut off at the end and
// unpaired surrogates become U+FFFD. A charset other
// than UTF-8, UTF-16, UTF-32 (either byte order), US-ASCII and ISO-8859-1
// gives none.
std::optional<QString> Decode(QByteArrayView body, QByteArrayView contentType);

}
