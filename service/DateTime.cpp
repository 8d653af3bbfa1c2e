/*
 * Reads and writes the service's ISO 8601 date-time text as exact 100-nanosecond ticks.
 * ParseIsoDateTime walks the text with a Cursor and only splits it into clock ticks and an
 * optional offset; ToDateTimeOffset and ToDateTime then give that result its meaning, asking Qt
 * for the machine's local offset through ClockToQt when the text needs one. FormatClock and
 * FormatOffset write the text the other way.
 */
#include "service/DateTime.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace ZEMClient {
namespace {

    // Offsets beyond 14 hours (840 minutes) are refused; "+14:00" passes, "-14:01" (841) does not.
    constexpr int MaxOffsetMinutes = 14 * 60;

    // Reads the text left to right; each method either consumes what it matched or reports
    // failure. A failed Digits may still have consumed some digits, which is harmless because
    // every caller then gives up.
    class Cursor {
    public:
        explicit Cursor(QStringView text)
            : m_text(text)
        {
        }

        bool AtEnd() const { return m_pos == m_text.size(); }
        bool Take(QChar c)
        {
            if (AtEnd() || m_text[m_pos] != c)
                return false;
            ++m_pos;
            return true;
        }
        std::optional<QChar> Peek() const
        {
            if (AtEnd())
                return std::nullopt;
            return m_text[m_pos];
        }
        // Exactly `count` ASCII digits.
        std::optional<int> Digits(int count)
        {
            int value = 0;
            for (int i = 0; i < count; ++i) {
                if (AtEnd() || !IsDigit(m_text[m_pos]))
                    return std::nullopt;
                // Example: "2024" gives 2, 20, 202, 2024.
                value = value * 10 + (m_text[m_pos].unicode() - u'0');
                ++m_pos;
            }
            return value;
        }
        static bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

    private:
        QStringView m_text;
        qsizetype m_pos = 0;
    };

    // Days since 0001-01-01, so DaysFromCivil(1, 1, 2) is 1. The caller has already checked the
    // date with QDate::isValid and year >= 1, so the result is never negative.
    qint64 DaysFromCivil(int year, int month, int day)
    {
        return QDate(year, month, day).toJulianDay() - QDate(1, 1, 1).toJulianDay();
    }

    // Example: "+05:30" gives 330 and "-08" gives -480. Only "Z" sets zulu, so "+00:00" yields 0
    // with zulu left false. The hour field is checked only through the total, so "+15" (900) is
    // refused.
    std::optional<int> ParseZone(Cursor& cursor, bool& zulu)
    {
        if (cursor.Take(u'Z')) {
            zulu = true;
            return 0;
        }
        int sign = 0;
        if (cursor.Take(u'+'))
            sign = 1;
        else if (cursor.Take(u'-'))
            sign = -1;
        else
            return std::nullopt;
        const auto hours = cursor.Digits(2);
        if (!hours)
            return std::nullopt;
        int minutes = 0;
        if (cursor.Take(u':')) {
            const auto m = cursor.Digits(2);
            if (!m || *m > 59)
                return std::nullopt;
            minutes = *m;
        }
        const int total = *hours * 60 + minutes;
        if (total > MaxOffsetMinutes)
            return std::nullopt;
        return sign * total;
    }

    // Used only to ask Qt for offsets: ticks below a millisecond are dropped, and when local is
    // true the zone argument is ignored. Ticks are expected to be non-negative, since the division
    // and remainder assume it.
    QDateTime ClockToQt(qint64 clockTicks, const QTimeZone& zoneOrLocal, bool local)
    {
        const qint64 days = clockTicks / TicksPerDay;
        const qint64 msOfDay = (clockTicks % TicksPerDay) / 10'000;
        const QDate date = QDate::fromJulianDay(QDate(1, 1, 1).toJulianDay() + days);
        const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay));
        return local ? QDateTime(date, time, Qt::LocalTime) : QDateTime(date, time, zoneOrLocal);
    }

}

std::optional<IsoDateTimeText> ParseIsoDateTime(QStringView text)
{
    Cursor cursor(text);
    const auto year = cursor.Digits(4);
    if (!year || !cursor.Take(u'-'))
        return std::nullopt;
    const auto month = cursor.Digits(2);
    if (!month || !cursor.Take(u'-'))
        return std::nullopt;
    const auto day = cursor.Digits(2);
    if (!day || *year < 1 || !QDate::isValid(*year, *month, *day))
        return std::nullopt;

    IsoDateTimeText result;
    qint64 ticks = DaysFromCivil(*year, *month, *day) * TicksPerDay;
    if (cursor.AtEnd()) {
        result.ClockTicks = ticks;
        return result;
    }

    if (!cursor.Take(u'T'))
        return std::nullopt;
    const auto hour = cursor.Digits(2);
    if (!hour || *hour > 23 || !cursor.Take(u':'))
        return std::nullopt;
    const auto minute = cursor.Digits(2);
    if (!minute || *minute > 59)
        return std::nullopt;
    // Seconds and the fraction stay optional: "2024-01-02T03:04" is complete at this point.
    ticks += *hour * 60 * TicksPerMinute + *minute * TicksPerMinute;

    if (cursor.Take(u':')) {
        const auto second = cursor.Digits(2);
        if (!second || *second > 59)
            return std::nullopt;
        ticks += *second * TicksPerSecond;
        if (cursor.Take(u'.')) {
            int digits = 0;
            qint64 fraction = 0;
            // Peek first ensures a digit is next, so Digits(1) cannot fail here. Digits past the
            // seventh are counted for the 16-digit limit but not added.
            while (cursor.Peek() && Cursor::IsDigit(*cursor.Peek())) {
                const int digit = cursor.Digits(1).value();
                if (digits < 7)
                    fraction = fraction * 10 + digit;
                ++digits;
            }
            if (digits < 1 || digits > 16)
                return std::nullopt;
            // Pads to seven digits: ".5" gives 5, then 5000000 ticks (half a second); ".12345678"
            // keeps 1234567.
            for (int i = digits; i < 7; ++i)
                fraction *= 10;
            ticks += fraction;
        }
    }

    // Whatever follows must be a complete zone and nothing more; "…:00Zx" is refused.
    if (!cursor.AtEnd()) {
        result.OffsetMinutes = ParseZone(cursor, result.Zulu);
        if (!result.OffsetMinutes || !cursor.AtEnd())
            return std::nullopt;
    }
    result.ClockTicks = ticks;
    return result;
}

int LocalOffsetAtUtc(qint64 utcTicks)
{
    const QDateTime utc = ClockToQt(utcTicks, QTimeZone::utc(), false);
    return utc.toLocalTime().offsetFromUtc() / 60;
}

int LocalOffsetAtLocalClock(qint64 clockTicks)
{
    return ClockToQt(clockTicks, QTimeZone::utc(), true).offsetFromUtc() / 60;
}

std::optional<DateTimeOffset> ToDateTimeOffset(const IsoDateTimeText& text)
{
    // Text without a zone takes the machine's offset at that local clock, so the instant depends
    // on where it is parsed.
    const int offset = text.OffsetMinutes ? *text.OffsetMinutes : LocalOffsetAtLocalClock(text.ClockTicks);
    const DateTimeOffset value { text.ClockTicks, offset };
    // Only the instant's range is checked; the clock ticks were already bounded by the date check.
    if (value.UtcTicks() < 0 || value.UtcTicks() > MaxTicks)
        return std::nullopt;
    return value;
}

std::optional<DateTime> ToDateTime(const IsoDateTimeText& text)
{
    if (!text.OffsetMinutes)
        return DateTime { text.ClockTicks, DateTimeKind::Unspecified };
    if (text.Zulu)
        return DateTime { text.ClockTicks, DateTimeKind::Utc };
    // An explicit offset other than Z becomes a Local value. Example: "2020-01-01T08:00+08:00" on
    // a machine at +01:00 gives UTC 00:00, then local 01:00. "+00:00" takes this path too, because
    // Zulu is false.
    const qint64 utc = text.ClockTicks - *text.OffsetMinutes * TicksPerMinute;
    if (utc < 0 || utc > MaxTicks)
        return std::nullopt;
    const qint64 local = utc + LocalOffsetAtUtc(utc) * TicksPerMinute;
    if (local < 0 || local > MaxTicks)
        return std::nullopt;
    return DateTime { local, DateTimeKind::Local };
}

namespace {

    // Ticks are split into a date and a time of day; hours come from seconds / 3600 because ofDay
    // is under one day.
    QString FormatClock(qint64 ticks)
    {
        const qint64 days = ticks / TicksPerDay;
        const qint64 ofDay = ticks % TicksPerDay;
        const QDate date = QDate::fromJulianDay(QDate(1, 1, 1).toJulianDay() + days);
        const qint64 seconds = ofDay / TicksPerSecond;
        qint64 fraction = ofDay % TicksPerSecond;
        QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                           .arg(date.year(), 4, 10, QLatin1Char('0'))
                           .arg(date.month(), 2, 10, QLatin1Char('0'))
                           .arg(date.day(), 2, 10, QLatin1Char('0'))
                           .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                           .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        if (fraction != 0) {
            // The fraction is padded to seven digits and its trailing zeros are dropped: 5000000
            // becomes "5", and 1234 becomes "0001234".
            QString digits = QStringLiteral("%1").arg(fraction, 7, 10, QLatin1Char('0'));
            while (digits.endsWith(u'0'))
                digits.chop(1);
            text += u'.' + digits;
        }
        return text;
    }

    QString FormatOffset(int minutes)
    {
        const QChar sign = minutes < 0 ? u'-' : u'+';
        // Example: -330 gives "-05:30"; 0 gives "+00:00".
        const int magnitude = minutes < 0 ? -minutes : minutes;
        return sign + QStringLiteral("%1:%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
    }

}

QString FormatIso(const DateTime& value)
{
    switch (value.Kind) {
    case DateTimeKind::Utc:
        return FormatClock(value.Ticks) + u'Z';
    case DateTimeKind::Local:
        // A Local value is written with the offset the machine has at that clock, looked up at the
        // time of formatting.
        return FormatClock(value.Ticks) + FormatOffset(LocalOffsetAtLocalClock(value.Ticks));
    case DateTimeKind::Unspecified:
        break;
    }
    // Unspecified values, and any other Kind value, get no suffix.
    return FormatClock(value.Ticks);
}

QString FormatIso(const DateTimeOffset& value)
{
    return FormatClock(value.Ticks) + FormatOffset(value.OffsetMinutes);
}

}
