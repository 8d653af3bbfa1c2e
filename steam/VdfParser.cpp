#include "steam/VdfParser.h"

#include "steam/SteamFailure.h"
#include "steam/TextRules.h"

#include <vector>

namespace SteamVDFParser {

namespace {

    // A byte-order mark may sit between tokens, not only at the start.
    constexpr QChar ByteOrderMark = QChar(0xFEFF);

    bool IsBrace(QChar c)
    {
        return c == u'{' || c == u'}';
    }

}

std::unique_ptr<VdfNode> VdfParser::Parse(const QString& text)
{
    auto root = std::make_unique<VdfNode>();
    qsizetype position = 0;
    ParseObject(text, position, *root);
    return root;
}

// Every open brace would be one level of recursion; the objects still open are
// kept on a stack instead, so that no nesting depth can exhaust the call stack.
void VdfParser::ParseObject(const QString& text, qsizetype& position, VdfNode& node)
{
    std::vector<VdfNode*> open { &node };
    while (!open.empty()) {
        VdfNode& current = *open.back();
        const std::optional<QString> key = ReadToken(text, position);
        if (!key || *key == u"}") {
            open.pop_back();
            continue;
        }
        if (*key == u"{")
            throw VdfFormatError(QStringLiteral(u"VDF 格式错误：不应该直接出现 {"));
        const std::optional<QString> value = ReadToken(text, position);
        if (!value)
            throw VdfFormatError(QStringLiteral(u"VDF 格式错误：key 后面没有 value 或 {，key=") + *key);
        if (*value == u"{") {
            open.push_back(&current.Children.Set(*key, std::make_unique<VdfNode>()));
            continue;
        }
        if (*value == u"}")
            throw VdfFormatError(QStringLiteral(u"VDF 格式错误：key 后面直接出现 }，key=") + *key);
        current.Children.Set(*key, std::make_unique<VdfNode>(*value));
    }
}

std::optional<QString> VdfParser::ReadToken(const QString& text, qsizetype& position)
{
    SkipWhitespaceAndComments(text, position);
    if (position >= text.size())
        return std::nullopt;
    const QChar c = text[position];
    if (IsBrace(c)) {
        ++position;
        return QString(c);
    }
    if (c == u'"')
        return ReadQuotedString(text, position);
    return ReadBareToken(text, position);
}

QString VdfParser::ReadQuotedString(const QString& text, qsizetype& position)
{
    ++position;
    QString collected;
    while (position < text.size()) {
        const QChar c = text[position];
        if (c == u'"') {
            ++position;
            return collected;
        }
        if (c == u'\\' && position + 1 < text.size()) {
            const QChar next = text[position + 1];
            std::optional<QChar> escaped;
            if (next == u'"' || next == u'\\')
                escaped = next;
            else if (next == u'n')
                escaped = QChar(u'\n');
            else if (next == u'r')
                escaped = QChar(u'\r');
            else if (next == u't')
                escaped = QChar(u'\t');
            if (escaped) {
                collected += *escaped;
                position += 2;
                continue;
            }
        }
        // Any other backslash is kept as it is, and the character after it is read on its own.
        collected += c;
        ++position;
    }
    return collected;
}

QString VdfParser::ReadBareToken(const QString& text, qsizetype& position)
{
    const qsizetype start = position;
    while (position < text.size() && !IsWhiteSpace(text[position]) && !IsBrace(text[position]))
        ++position;
    return text.sliced(start, position - start);
}

void VdfParser::SkipWhitespaceAndComments(const QString& text, qsizetype& position)
{
    while (position < text.size()) {
        const QChar c = text[position];
        if (IsWhiteSpace(c) || c == ByteOrderMark) {
            ++position;
        } else if (c == u'/' && position + 1 < text.size() && text[position + 1] == u'/') {
            position += 2;
            while (position < text.size() && text[position] != u'\n')
                ++position;
        } else {
            return;
        }
    }
}

}
