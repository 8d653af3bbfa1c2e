/*
 * Converts paths between std::filesystem::path and QString. On Windows the wide native string is
 * copied as UTF-16 in both directions. Elsewhere QStringFromPath decodes UTF-8 one sequence at a
 * time and turns each byte that ReadUtf8Sequence rejects into U+DC00 plus the byte.
 * PathFromQString writes those marks back as the original bytes and encodes the text between them
 * as UTF-8, so a path of raw bytes makes the round trip intact.
 */
#include "views/install/PathText.h"

#include "text/Utf8.h"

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

// Windows names never carry escaped bytes.
bool HoldsRawBytes(QStringView)
{
    return false;
}

#else

namespace {

    constexpr char16_t FirstRawByte = 0xDC80;
    constexpr char16_t LastRawByte = 0xDCFF;

    // An escaped byte is an unpaired low surrogate; a low surrogate after a
    // high one is half of a character beyond U+FFFF.
    bool IsRawByte(QStringView text, qsizetype i)
    {
        // Testing the unit before keeps a surrogate pair, such as U+D83D U+DCA9, from being read
        // as a raw byte.
        return text[i].unicode() >= FirstRawByte && text[i].unicode() <= LastRawByte && (i == 0 || !text[i - 1].isHighSurrogate());
    }

}

// Decoded here rather than by Qt, which drops a byte-order mark at the start
// of what it decodes: a name may begin with one.
QString QStringFromPath(const std::filesystem::path& path)
{
    const std::string_view bytes = path.native();
    QString text;
    // UTF-16 never needs more units than UTF-8 needs bytes: a 4-byte sequence becomes 2 units.
    text.reserve(qsizetype(bytes.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        const Text::Utf8Sequence sequence = Text::ReadUtf8Sequence(bytes.substr(at));
        if (sequence.Length == 0) {
            // For example, a lone byte 0xB0 becomes U+DCB0.
            text += QChar(char16_t(FirstRawByte - 0x80 + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        // Characters above U+FFFF need a high and low surrogate pair.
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
        // Text up to the marked byte is flushed as UTF-8 before that byte goes in unchanged.
        const QByteArray run = QStringView(path).mid(start, i - start).toUtf8();
        bytes.append(run.constData(), std::size_t(run.size()));
        // Reverses the decoding: U+DCB0 - 0xDC80 + 0x80 gives 0xB0.
        bytes += char(path[i].unicode() - FirstRawByte + 0x80);
        start = i + 1;
    }
    // With no marked bytes start is still 0, so the whole string is encoded here.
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
