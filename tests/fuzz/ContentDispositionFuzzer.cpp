// Content-Disposition values and the names made from them: a sanitised name
// is always one plain file name inside the save folder, never a path, a
// device, empty, or longer than a file name may be.
#include "FuzzSupport.h"

#include "service/ContentDisposition.h"
#include "service/ZemApiClient.h"

#include <QRegularExpression>

namespace {

using namespace ZEMClient;

bool IsDeviceName(const QString& name)
{
    static const QRegularExpression device(
        QStringLiteral(
            "^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[1-9\\x{00B9}\\x{00B2}\\x{00B3}]|LPT[1-9\\x{00B9}\\x{00B2}\\x{00B3}])[ ]*(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

void RequireSafe(const QString& name)
{
    FUZZ_REQUIRE(!name.isEmpty());
    FUZZ_REQUIRE(name.size() <= 255);
    FUZZ_REQUIRE(name != u"." && name != u"..");
    FUZZ_REQUIRE(!name.endsWith(u'.') && !name.endsWith(u' '));
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        FUZZ_REQUIRE(u >= 0x20);
        FUZZ_REQUIRE(QStringView(u"\\/:*?\"<>|").indexOf(c) < 0);
        FUZZ_REQUIRE(!(u >= 0x202A && u <= 0x202E) && !(u >= 0x2066 && u <= 0x2069) && u != 0x200E && u != 0x200F && u != 0x061C);
    }
    FUZZ_REQUIRE(!IsDeviceName(name));
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same bytes serve as a header value and, as they are, as a name.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    RequireSafe(ZemApiClient::SanitizeFileName(QString::fromUtf8(bytes)));
    const std::optional<ContentDispositionValue> parsed = ParseContentDisposition(bytes);
    const std::optional<QString> name = ZemApiClient::FileNameFromContentDisposition(bytes);
    if (!parsed)
        FUZZ_REQUIRE(!name.has_value());
    if (name)
        RequireSafe(ZemApiClient::SanitizeFileName(*name));
    return 0;
}
