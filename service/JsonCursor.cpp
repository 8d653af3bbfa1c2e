/*
 * Reads a JSON text with a single offset, m_at, that every reading method moves past what it
 * accepted. Peek skips blanks and shows the next byte. Expect, Literal, String and Number each
 * read one token from there. Fail throws JsonSyntaxError with the offset as it stands, so a
 * failing path first moves m_at onto the offending byte. Strings are checked and decoded from
 * UTF-8 and escapes into UTF-16 in one pass, and numbers come back as a view into the text rather
 * than converted.
 */
#include "service/JsonCursor.h"

#include <algorithm>

namespace ZEMClient {

namespace {

    bool IsDigit(int c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    bool IsBlank(char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // A byte that stands for itself inside a string.
    bool IsPlainAscii(unsigned char c) noexcept
    {
        // Control bytes, the quote, the backslash and every byte of a multi-byte UTF-8 sequence
        // fall outside, so String's fast run stops exactly where special handling starts.
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }

}

JsonCursor::JsonCursor(QByteArrayView text)
    : m_text(text)
{
}

int JsonCursor::Peek()
{
    // Moving m_at is the point: Literal and Number call Peek only for this, so that they begin on
    // the token's first byte.
    while (m_at < m_text.size() && IsBlank(m_text[m_at]))
        ++m_at;
    return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at]) : -1;
}

bool JsonCursor::AtEnd()
{
    return Peek() < 0;
}

void JsonCursor::Fail(const QString& what) const
{
    throw JsonSyntaxError { m_at, what };
}

void JsonCursor::Expect(char c)
{
    const int next = Peek();
    if (next == static_cast<unsigned char>(c)) {
        ++m_at;
        return;
    }
    if (next < 0)
        Fail(QStringLiteral("文本在应有“%1”处结束。").arg(QLatin1Char(c)));
    // Only the one byte is quoted, so a message stays short whatever follows.
    Fail(QStringLiteral("应为“%1”，却是字节 0x%2。").arg(QLatin1Char(c)).arg(next, 2, 16, QLatin1Char('0')));
}

void JsonCursor::Literal(std::string_view word)
{
    Peek();
    // At most as many bytes as remain are compared, so a text ending in "nu" fails instead of
    // reading past the end. The byte after the word is not looked at; in "nullx" the x is rejected
    // by whatever reads next.
    if (m_text.sliced(m_at).first(std::min<qsizetype>(m_text.size() - m_at, qsizetype(word.size())))
        != QByteArrayView(word.data(), qsizetype(word.size())))
        Fail(QStringLiteral("不是合法的 JSON 值。"));
    m_at += qsizetype(word.size());
}

char16_t JsonCursor::Hex4()
{
    char16_t value = 0;
    // m_at moves with each digit, so a failure leaves it on the bad digit; "00e9" yields 0xE9.
    for (int i = 0; i < 4; ++i, ++m_at) {
        if (m_at >= m_text.size())
            Fail(QStringLiteral("\\u 转义不完整。"));
        const char c = m_text[m_at];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            Fail(QStringLiteral("\\u 转义中有非十六进制字符。"));
        value = static_cast<char16_t>(value * 16 + digit);
    }
    return value;
}

char32_t JsonCursor::Utf8CodePoint()
{
    // Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
    // U+10FFFF.
    const auto byte = [this](qsizetype at) { return at < m_text.size() ? static_cast<unsigned char>(m_text[at]) : 0u; };
    const unsigned lead = byte(m_at);
    int length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed bounds apply to the second byte only: E0 needs A0..BF against overlong
        // forms, ED stops at 9F to exclude U+D800..U+DFFF, F0 needs 90..BF and F4 stops at 8F to
        // stay within U+10FFFF.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        Fail(QStringLiteral("字符串中有无效的 UTF-8 字节。"));
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9: 0xC3 & 0x1F = 3, then
    // (3 << 6) | 0x29 = 0xE9.
    char32_t code = lead & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        const unsigned next = byte(m_at + i);
        // Past the end byte() gives 0, below every allowed range, so a cut-off sequence fails too,
        // with m_at moved onto the bad byte.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            m_at += i;
            Fail(QStringLiteral("字符串中有无效的 UTF-8 字节。"));
        }
        code = (code << 6) | (next & 0x3F);
    }
    m_at += length;
    return code;
}

JsonCursor::StringFacts JsonCursor::String(QString* out, qsizetype keep)
{
    Expect('"');
    StringFacts facts;
    bool afterHigh = false;
    const auto put = [&](char16_t unit) {
        if (!out)
            return;
        if (out->size() < keep)
            out->append(QChar(unit));
        else
            facts.Cut = true;
    };
    const auto plain = [&](char32_t code) {
        if (afterHigh)
            facts.UnpairedSurrogate = true;
        afterHigh = false;
        // A code point above U+FFFF becomes two units, and the cut at keep may fall between them.
        if (code > 0xFFFF) {
            put(QChar::highSurrogate(code));
            put(QChar::lowSurrogate(code));
        } else {
            put(static_cast<char16_t>(code));
        }
    };
    for (;;) {
        // Printable ASCII, nearly all of what a reply holds, is taken a run at
        // a time.
        const qsizetype runStart = m_at;
        while (m_at < m_text.size() && IsPlainAscii(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
        if (const qsizetype run = m_at - runStart; run > 0) {
            if (afterHigh)
                facts.UnpairedSurrogate = true;
            afterHigh = false;
            if (out) {
                // Only what still fits under keep is copied: keep 100 with 98 units held and a run
                // of 5 copies 2 and sets Cut, while the whole run is still stepped over.
                const qsizetype taken = std::min(run, keep - out->size());
                const QLatin1StringView piece(m_text.data() + runStart, taken);
                if (out->isEmpty())
                    *out = piece; // allocated at its size, not grown
                else if (taken > 0)
                    out->append(piece);
                if (taken < run)
                    facts.Cut = true;
            }
        }
        if (m_at >= m_text.size())
            Fail(QStringLiteral("字符串没有结束的引号。"));
        const auto c = static_cast<unsigned char>(m_text[m_at]);
        if (c == '"') {
            ++m_at;
            if (afterHigh)
                facts.UnpairedSurrogate = true;
            return facts;
        }
        if (c < 0x20)
            Fail(QStringLiteral("字符串中有未转义的控制字符。"));
        if (c >= 0x80) {
            plain(Utf8CodePoint());
            continue;
        }
        ++m_at;
        if (m_at >= m_text.size())
            Fail(QStringLiteral("字符串没有结束的引号。"));
        const char escape = m_text[m_at++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            plain(char32_t(escape));
            break;
        case 'b':
            plain(u'\b');
            break;
        case 'f':
            plain(u'\f');
            break;
        case 'n':
            plain(u'\n');
            break;
        case 'r':
            plain(u'\r');
            break;
        case 't':
            plain(u'\t');
            break;
        case 'u': {
            // Escaped surrogates are stored as given, paired or not, and only reported through
            // facts, leaving refusal to the caller.
            const char16_t unit = Hex4();
            if (QChar::isHighSurrogate(unit)) {
                if (afterHigh)
                    facts.UnpairedSurrogate = true;
                afterHigh = true;
            } else if (QChar::isLowSurrogate(unit)) {
                if (!afterHigh)
                    facts.UnpairedSurrogate = true;
                afterHigh = false;
            } else {
                if (afterHigh)
                    facts.UnpairedSurrogate = true;
                afterHigh = false;
            }
            put(unit);
            break;
        }
        default:
            // Steps back so the error offset points at the unknown escape letter.
            --m_at;
            Fail(QStringLiteral("字符串中有无效的转义。"));
        }
    }
}

JsonCursor::NumberToken JsonCursor::Number()
{
    Peek();
    // A lone 0 may not be followed by digits, so from "01" only "0" is read and the 1 is left for
    // the next read to reject.
    const qsizetype start = m_at;
    const auto at = [this]() { return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at]) : -1; };
    const auto digits = [&]() {
        if (!IsDigit(at()))
            Fail(QStringLiteral("不是合法的数字。"));
        while (IsDigit(at()))
            ++m_at;
    };
    NumberToken token;
    if (at() == '-')
        ++m_at;
    if (at() == '0')
        ++m_at;
    else
        digits();
    // A fraction or exponent needs a digit, so "1." and "1e+" fail in digits(); either one makes
    // the token non-integer, even "1e2".
    if (at() == '.') {
        ++m_at;
        digits();
        token.Integer = false;
    }
    if (at() == 'e' || at() == 'E') {
        ++m_at;
        if (at() == '+' || at() == '-')
            ++m_at;
        digits();
        token.Integer = false;
    }
    token.Text = m_text.sliced(start, m_at - start);
    return token;
}

}
