#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace ZEMClient {

// Time values as the service writes them: 100-nanosecond ticks since
// 0001-01-01T00:00:00, kept exactly (no round trip through QDateTime, which
// only knows milliseconds).
inline constexpr qint64 TicksPerSecond = 10'000'000;
inline constexpr qint64 TicksPerMinute = 60 * TicksPerSecond;
inline constexpr qint64 TicksPerDay = 24 * 60 * TicksPerMinute;
// 9999-12-31T23:59:59.9999999
inline constexpr qint64 MaxTicks = 3'155'378'975'999'999'999LL;
// Ticks of 1970-01-01T00:00:00.
inline constexpr qint64 UnixEpochTicks = 621'355'968'000'000'000LL;

enum class DateTimeKind { Unspecified, Utc, Local };

// A clock value with its kind: UTC, the machine's local time, or neither.
struct DateTime {
    qint64 Ticks = 0;
    DateTimeKind Kind = DateTimeKind::Unspecified;

    bool operator==(const DateTime&) const = default;
};

// A clock value together with its offset from UTC; the instant is
// Ticks - OffsetMinutes.
struct DateTimeOffset {
    qint64 Ticks = 0;
    int OffsetMinutes = 0;

    qint64 UtcTicks() const { return Ticks - OffsetMinutes * TicksPerMinute; }
    bool operator==(const DateTimeOffset&) const = default;
};

// The ISO 8601 subset that replies use, split into its parts before any
// meaning is given to it.
struct IsoDateTimeText {
    qint64 ClockTicks = 0;
    std::optional<int> OffsetMinutes; // none: no zone
    bool Zulu = false; // the zone was written as Z
};

// Accepts YYYY-MM-DD, or the date with Thh:mm, then optionally :ss, then only
// after seconds a fraction of 1 to 16 digits (digits past the seventh ignored),
// then optionally Z or +hh or +hh:mm (or minus). Anything else is none.
std::optional<IsoDateTimeText> ParseIsoDateTime(QStringView text);

// The offset of the machine's local time zone, in minutes, at a given UTC
// instant, and at a given local clock value.
int LocalOffsetAtUtc(qint64 utcTicks);
int LocalOffsetAtLocalClock(qint64 clockTicks);

// The meanings a reply's date-time text can carry: serverTime is a point in
// time with offset; lastWriteTimeUtc is a clock value of some kind.
std::optional<DateTimeOffset> ToDateTimeOffset(const IsoDateTimeText& text);
std::optional<DateTime> ToDateTime(const IsoDateTimeText& text);

// ISO 8601 text with up to seven fraction digits (trailing zeros dropped):
// a UTC value ends in Z, a local one in the local offset, an unspecified one in
// nothing; a value with offset ends in +hh:mm or -hh:mm.
QString FormatIso(const DateTime& value);
QString FormatIso(const DateTimeOffset& value);

}
