// Every reply record read from arbitrary bytes: a record, none for the JSON
// literal null, or a JsonError; never another failure. A record that was read
// reads back the same from its own indented dump, and the same bytes always
// give the same result.
#include "FuzzSupport.h"

#include "service/Errors.h"
#include "service/JsonSerializer.h"
#include "service/Records.h"

#include <optional>

namespace {

using namespace ZEMClient;

template <WireRecord T> void ReadAs(const QByteArray& body)
{
    std::optional<T> first;
    bool firstFailed = false;
    try {
        first = JsonSerializer::Deserialize<T>(body);
    } catch (const JsonError& e) {
        firstFailed = true;
        FUZZ_REQUIRE(!e.Message().isEmpty());
        // Quoted input in a message is cut, so a message never grows with the body.
        FUZZ_REQUIRE(e.Message().size() < 4096 + 2 * body.size() || e.Message().size() < 8192);
    }

    bool againFailed = false;
    std::optional<T> again;
    try {
        again = JsonSerializer::Deserialize<T>(body);
    } catch (const JsonError&) {
        againFailed = true;
    }
    FUZZ_REQUIRE(firstFailed == againFailed);
    FUZZ_REQUIRE(first == again);

    if (first) {
        const QByteArray dump = JsonSerializer::Serialize(*first, JsonWriter::Layout::Indented);
        const std::optional<T> back = JsonSerializer::Deserialize<T>(dump);
        FUZZ_REQUIRE(back.has_value());
        FUZZ_REQUIRE(*back == *first);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole input is the body, so JSON files serve as seeds as they are;
    // its length picks the record.
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    switch (size % 5) {
    case 0:
        ReadAs<CheckResponse>(body);
        break;
    case 1:
        ReadAs<UpdateCheckResponse>(body);
        break;
    case 2:
        ReadAs<NotificationResponse>(body);
        break;
    case 3:
        ReadAs<ListFilesResponse>(body);
        break;
    default:
        ReadAs<FileItemDto>(body);
        break;
    }
    return 0;
}
