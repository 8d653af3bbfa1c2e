// Reply body text: the first line is the Content-Type value, the rest the
// body. Decoded text never holds an unpaired surrogate, and a valid UTF-8 body
// without a charset or a byte-order mark reads as exactly its characters.
#include "FuzzSupport.h"

#include "service/BodyText.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ZEMClient;
    Fuzz::Input input(data, size);
    const QByteArray contentType = input.TakeUntil('\n');
    const QByteArray body = input.TakeRest();

    const std::optional<QString> text = BodyText::Decode(body, contentType);
    FUZZ_REQUIRE(text == BodyText::Decode(body, contentType));
    if (!text)
        return 0;
    FUZZ_REQUIRE(!Fuzz::HasUnpairedSurrogate(*text));

    const bool startsWithMark = body.startsWith("\xEF\xBB\xBF") || body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE")
        || body.startsWith(QByteArrayView("\0\0\xFE\xFF", 4));
    if (!BodyText::Charset(contentType) && !startsWithMark) {
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString plain = strict.decode(body);
        if (!strict.hasError())
            FUZZ_REQUIRE(*text == plain);
    }
    return 0;
}
