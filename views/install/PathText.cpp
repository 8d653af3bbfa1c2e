#include "views/install/PathText.h"

#include <string>
#include <string_view>

namespace ZEMClient::Views {

#ifdef _WIN32

QString QStringFromPath(const std::filesystem::path& path)
{
    return QString::fromWCharArray(path.native().data(), qsizetype(path.native().size()));
}

std::filesystem::path PathFromQString(const QString& path)
{
    return std::filesystem::path(path.toStdWString());
}

bool HoldsRawBytes(QStringView)
{
    return false;
}

#else

namespace {

    constexpr char16_t FirstRawByte = 0xDC80;
    constexpr char16_t LastRawByte = 0xDCFF;

    // The character of the well-formed UTF-8 sequence at the start of bytes
    // (the strict form: shortest encoding, no surrogates, nothing past
    // U+10FFFF) and its length, or a length of 0 when there is none.
    struct Sequence {
        char32_t Character = 0;
        std::size_t Length = 0;
    };

    Sequence ReadSequence(std::string_view bytes)
    {
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const unsigned char lead = at(0);
        if (lead < 0x80)
            return { lead, 1 };
        Sequence sequence;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            sequence = { char32_t(lead & 0x1F), 2 };
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            sequence = { char32_t(lead & 0x0F), 3 };
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            sequence = { char32_t(lead & 0x07), 4 };
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return {};
        }
        if (bytes.size() < sequence.Length || at(1) < low || at(1) > high)
            return {};
        for (std::size_t i = 1; i < sequence.Length; ++i) {
            if (i > 1 && (at(i) < 0x80 || at(i) > 0xBF))
                return {};
            sequence.Character = (sequence.Character << 6) | (at(i) & 0x3F);
        }
        return sequence;
    }

    // An escaped byte is an unpaired low surrogate; a low surrogate after a
    // high one is half of a character beyond U+FFFF.
    bool IsRawByte(QStringView text, qsizetype i)
    {
        return text[i].unicode() >= FirstRawByte && text[i].unicode() <= LastRawByte && (i == 0 || !text[i - 1].isHighSurrogate());
    }

}

// Decoded here rather than by Qt, which drops a byte-order mark at the start
// of what it decodes: a name may begin with one.
QString QStringFromPath(const std::filesystem::path& path)
{
    const std::string_view bytes = path.native();
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = ReadSequence(bytes.substr(at));
        if (sequence.Length == 0) {
            text += QChar(char16_t(FirstRawByte - 0x80 + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        if (QChar::requiresSurrogates(sequence.Character)) {
            text += QChar(QChar::highSurrogate(sequence.Character));
            text += QChar(QChar::lowSurrogate(sequence.Character));
        } else {
            text += QChar(char16_t(sequence.Character));
        }
        at += sequence.Length;
    }
    return text;
}

std::filesystem::path PathFromQString(const QString& path)
{
    std::string bytes;
    bytes.reserve(std::size_t(path.size()));
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!IsRawByte(path, i))
            continue;
        const QByteArray run = QStringView(path).mid(start, i - start).toUtf8();
        bytes.append(run.constData(), std::size_t(run.size()));
        bytes += char(path[i].unicode() - FirstRawByte + 0x80);
        start = i + 1;
    }
    const QByteArray rest = QStringView(path).mid(start).toUtf8();
    bytes.append(rest.constData(), std::size_t(rest.size()));
    return std::filesystem::path(std::move(bytes));
}

bool HoldsRawBytes(QStringView path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (IsRawByte(path, i))
            return true;
    }
    return false;
}

#endif

}
