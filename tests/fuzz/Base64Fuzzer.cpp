// The key text decoder: any text decodes or fails with invalid_argument, and
// what it decodes encodes back to the same text without its blanks.
#include "FuzzSupport.h"

#include "service/Base64.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ZEMClient;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    FUZZ_REQUIRE(Base64::Decode(QString::fromLatin1(Base64::Encode(bytes))) == bytes);

    const QString text = QString::fromUtf8(bytes);
    try {
        const QByteArray decoded = Base64::Decode(text);
        QString compact;
        for (const QChar c : text) {
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
                compact += c;
        }
        // Padding bits that are not zero decode but cannot come back.
        const QString encoded = QString::fromLatin1(Base64::Encode(decoded));
        FUZZ_REQUIRE(encoded.size() == compact.size());
        FUZZ_REQUIRE(Base64::Decode(encoded) == decoded);
    } catch (const std::invalid_argument& e) {
        FUZZ_REQUIRE(e.what()[0] != '\0');
    }
    return 0;
}
