/*
 * Tests the date-time functions against fixed clocks and fixed local zones. Clock turns calendar
 * fields into tick counts, so each expected value is written as a date rather than a raw number.
 * The InZone fixture sets the process's TZ variable and puts it back after each test, because
 * conversions to local time read the zone through the C library. The first test walks a table of
 * accepted and refused texts through ParseIsoDateTime. The others feed parsed values to
 * ToDateTimeOffset, ToDateTime and FormatIso and compare whole results.
 */
#include "service/DateTime.h"

#include <gtest/gtest.h>

#include <QDate>

#include <ctime>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

// Counts whole days from 0001-01-01 by the difference of Julian day numbers, then adds the time of
// day and a fraction already given in ticks. Clock(1, 1, 1) is therefore 0, and the cases below
// pass ".1" as 1'000'000 ticks.
qint64 Clock(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, qint64 fraction = 0)
{
    const qint64 days = QDate(y, mo, d).toJulianDay() - QDate(1, 1, 1).toJulianDay();
    return days * TicksPerDay + ((h * 60 + mi) * 60 + s) * TicksPerSecond + fraction;
}

// Runs a test body in a fixed local time zone, given as a POSIX TZ rule so that
// no zone database is needed.
class InZone : public ::testing::Test {
protected:
    // tzset has to follow the change so that the C library reads TZ again. Without it, local-time
    // conversions can keep the zone they saw before.
    void UseZone(const char* rule)
    {
        qputenv("TZ", rule);
        tzset();
    }
    // Runs after every test of the fixture, including those that never called UseZone, and puts
    // back exactly what was there at construction.
    void TearDown() override
    {
        // qgetenv gives a null array for a variable that was never set, so an unset TZ is removed
        // again rather than left set to an empty value.
        if (m_saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_saved);
        tzset();
    }

private:
    // Captured when the fixture is constructed, before any UseZone call can change it.
    QByteArray m_saved = qgetenv("TZ");
};

// Each case is either refused, or gives the exact clock, offset and Zulu flag expected from it.
TEST(IsoDateTime, AcceptsTheReplyFormsOnly)
{
    struct Case {
        QString text;
        std::optional<IsoDateTimeText> parsed;
    };
    // With no offset and zulu false, the text named no zone. Only a trailing Z sets zulu, and it
    // comes with offset 0.
    const auto at = [](qint64 clock, std::optional<int> offset = std::nullopt, bool zulu = false) {
        return std::optional<IsoDateTimeText>(IsoDateTimeText { clock, offset, zulu });
    };
    // The table shows the rules. Up to 16 fraction digits are read but only 7 are kept, by cutting
    // rather than rounding, so ".1234567999999999" gives 1'234'567 while 17 digits are refused.
    // Offsets may be "-05" or "+14:00", but not "+0800" or "+15:00". The last tick of 9999-12-31
    // equals MaxTicks.
    const Case cases[] = {
        { u"2024-01-02"_s, at(Clock(2024, 1, 2)) }, { u"2024-01-02T03:04"_s, at(Clock(2024, 1, 2, 3, 4)) },
        { u"2024-01-02T03:04:05"_s, at(Clock(2024, 1, 2, 3, 4, 5)) },
        { u"2024-01-02T03:04:05.1"_s, at(Clock(2024, 1, 2, 3, 4, 5, 1'000'000)) },
        { u"2024-01-02T03:04:05.1234567"_s, at(Clock(2024, 1, 2, 3, 4, 5, 1'234'567)) },
        { u"2024-01-02T03:04:05.1234567999999999"_s, at(Clock(2024, 1, 2, 3, 4, 5, 1'234'567)) },
        { u"2024-01-02T03:04:05Z"_s, at(Clock(2024, 1, 2, 3, 4, 5), 0, true) },
        { u"2024-01-02T03:04+00:00"_s, at(Clock(2024, 1, 2, 3, 4), 0) },
        { u"2024-01-02T03:04:05.5-05"_s, at(Clock(2024, 1, 2, 3, 4, 5, 5'000'000), -300) },
        { u"2024-01-02T03:04:05+14:00"_s, at(Clock(2024, 1, 2, 3, 4, 5), 840) }, { u"0001-01-01T00:00"_s, at(0) },
        { u"9999-12-31T23:59:59.9999999"_s, at(MaxTicks) }, { u"2024-02-29"_s, at(Clock(2024, 2, 29)) },
        // refused
        { u"2024-01-02T03:04:05.12345679999999999"_s, std::nullopt }, // 17 digits
        { u"2024-01-02T03:04.5"_s, std::nullopt }, // fraction without seconds
        { u"2024-01-02T03:04:05."_s, std::nullopt }, { u"2024-01-02 03:04"_s, std::nullopt }, { u"2024-01-02t03:04"_s, std::nullopt },
        { u"2024-01-02T03:04z"_s, std::nullopt }, { u"2024-01-02T03"_s, std::nullopt }, { u"2024-01-02T03:04+0800"_s, std::nullopt },
        { u"2024-01-02T03:04+15:00"_s, std::nullopt }, { u"2024-01-02T24:00"_s, std::nullopt }, { u"2024-01-02T23:60"_s, std::nullopt },
        { u"2023-02-29"_s, std::nullopt }, { u"2024-13-01"_s, std::nullopt }, { u"0000-01-01"_s, std::nullopt },
        { u"2024-1-02"_s, std::nullopt }, { u"2024-01-02T"_s, std::nullopt }, { u" 2024-01-02"_s, std::nullopt }, { u""_s, std::nullopt },
        { u"２０２４-01-02"_s, std::nullopt }, // full-width digits
    };
    // has_value is compared first, and the fields only when both sides hold a value, so a wrongly
    // refused or accepted text fails once and never dereferences an empty optional.
    for (const auto& c : cases) {
        const auto parsed = ParseIsoDateTime(c.text);
        EXPECT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text.toStdString();
        if (parsed && c.parsed) {
            EXPECT_EQ(parsed->ClockTicks, c.parsed->ClockTicks) << c.text.toStdString();
            EXPECT_EQ(parsed->OffsetMinutes, c.parsed->OffsetMinutes) << c.text.toStdString();
            EXPECT_EQ(parsed->Zulu, c.parsed->Zulu) << c.text.toStdString();
        }
    }
}

// The POSIX rule EST5EDT puts local time five hours behind UTC, and four during daylight time from
// the second Sunday of March to the first Sunday of November. A plain clock therefore gets -300 in
// January and -240 in July, while a text with its own offset keeps it.
TEST_F(InZone, ServerTimeWithoutZoneTakesTheLocalOffsetOfThatDate)
{
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    const auto winter = ToDateTimeOffset(*ParseIsoDateTime(u"2024-01-15T12:00"));
    const auto summer = ToDateTimeOffset(*ParseIsoDateTime(u"2024-07-15T12:00"));
    EXPECT_EQ(winter, (DateTimeOffset { Clock(2024, 1, 15, 12), -300 }));
    EXPECT_EQ(summer, (DateTimeOffset { Clock(2024, 7, 15, 12), -240 }));
    EXPECT_EQ(ToDateTimeOffset(*ParseIsoDateTime(u"2024-07-15T12:00+02:00")), (DateTimeOffset { Clock(2024, 7, 15, 12), 120 }));
}

// "XXX-8" places local time eight hours ahead of UTC. Midnight at +00:00 becomes 08:00 local.
// Midnight at +05:00 is 19:00 UTC the day before, so 03:00 local. Z keeps the clock as Utc, and a
// clock without a zone stays Unspecified.
TEST_F(InZone, LastWriteTimeKeepsZuluConvertsOffsetsAndLeavesPlainClocks)
{
    UseZone("XXX-8");
    EXPECT_EQ(ToDateTime(*ParseIsoDateTime(u"2024-01-02T00:00:00Z")), (DateTime { Clock(2024, 1, 2), DateTimeKind::Utc }));
    EXPECT_EQ(ToDateTime(*ParseIsoDateTime(u"2024-01-02T00:00:00+00:00")), (DateTime { Clock(2024, 1, 2, 8), DateTimeKind::Local }));
    EXPECT_EQ(ToDateTime(*ParseIsoDateTime(u"2024-01-02T00:00:00+05:00")), (DateTime { Clock(2024, 1, 2, 3), DateTimeKind::Local }));
    EXPECT_EQ(ToDateTime(*ParseIsoDateTime(u"2024-01-02T00:00:00.5")),
        (DateTime { Clock(2024, 1, 2, 0, 0, 0, 5'000'000), DateTimeKind::Unspecified }));
    // An instant before the first representable one does not fit.
    EXPECT_FALSE(ToDateTime(*ParseIsoDateTime(u"0001-01-01T00:00+01:00")).has_value());
    // 23:00 at -02:00 is 01:00 UTC on the following day, past the last representable tick, so no
    // value comes back.
    EXPECT_FALSE(ToDateTimeOffset(*ParseIsoDateTime(u"9999-12-31T23:00-02:00")).has_value());
}

// Trailing zeros of the fraction are dropped (1'200'000 prints as .12), and a zero fraction is
// left out entirely. Utc prints Z, Local prints the zone's offset, and Unspecified prints no zone.
// A DateTimeOffset always prints its offset, including +00:00 and half hours such as -05:30.
TEST_F(InZone, FormatsIsoTextWithTrimmedFractionAndZone)
{
    UseZone("XXX-8");
    EXPECT_EQ(FormatIso(DateTime { Clock(2024, 1, 2, 3, 4, 5, 1'200'000), DateTimeKind::Utc }), u"2024-01-02T03:04:05.12Z"_s);
    EXPECT_EQ(FormatIso(DateTime { Clock(2024, 1, 2, 3, 4, 5), DateTimeKind::Unspecified }), u"2024-01-02T03:04:05"_s);
    EXPECT_EQ(FormatIso(DateTime { Clock(2024, 1, 2, 3, 4, 5, 1), DateTimeKind::Local }), u"2024-01-02T03:04:05.0000001+08:00"_s);
    EXPECT_EQ(FormatIso(DateTimeOffset { Clock(2024, 1, 2), -330 }), u"2024-01-02T00:00:00-05:30"_s);
    EXPECT_EQ(FormatIso(DateTimeOffset { Clock(1, 1, 1), 0 }), u"0001-01-01T00:00:00+00:00"_s);
}

}
