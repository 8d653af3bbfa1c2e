// The date-time forms of replies under several time zones: whatever parses
// and has a meaning writes back in a form that parses to the same value.
#include "FuzzSupport.h"

#include "service/DateTime.h"

#include <array>
#include <cstdlib>
#include <ctime>

namespace {

using namespace ZEMClient;

constexpr std::array Zones {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "IST-5:30",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<-0330>3:30",
    "CST-8",
};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    setenv("TZ", Zones[input.TakeByte() % Zones.size()], 1);
    tzset();
    const QString text = QString::fromUtf8(input.TakeRest());

    const std::optional<IsoDateTimeText> parsed = ParseIsoDateTime(text);
    if (!parsed)
        return 0;
    FUZZ_REQUIRE(parsed->ClockTicks >= 0 && parsed->ClockTicks <= MaxTicks);

    if (const std::optional<DateTimeOffset> withOffset = ToDateTimeOffset(*parsed)) {
        const std::optional<IsoDateTimeText> back = ParseIsoDateTime(FormatIso(*withOffset));
        FUZZ_REQUIRE(back.has_value());
        const std::optional<DateTimeOffset> again = ToDateTimeOffset(*back);
        FUZZ_REQUIRE(again.has_value());
        FUZZ_REQUIRE(again->UtcTicks() == withOffset->UtcTicks());
    }
    if (const std::optional<DateTime> clock = ToDateTime(*parsed); clock && clock->Kind != DateTimeKind::Local) {
        // A local value can fall into a clock change, where its text is
        // ambiguous; UTC and unspecified values write back exactly.
        const std::optional<IsoDateTimeText> back = ParseIsoDateTime(FormatIso(*clock));
        FUZZ_REQUIRE(back.has_value());
        const std::optional<DateTime> again = ToDateTime(*back);
        FUZZ_REQUIRE(again.has_value());
        FUZZ_REQUIRE(*again == *clock);
    }
    return 0;
}
