/*
 * Parses Valve's key/value text into a tree of VdfNode objects. Parse makes an empty root and
 * hands it to ParseObject, which pulls tokens from ReadToken two at a time, as a key and then a
 * value or an opening brace. Every reader shares one position index and moves it forward past what
 * it consumed. ReadToken first skips whitespace, byte-order marks and // comments, then reads a
 * brace, a quoted string or a bare token.
 */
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
        Token key = ReadToken(text, position);
        // At the end of the text ReadToken keeps returning End, so each pass pops one more level;
        // for "a { b {" the second object, the first and then the root are closed in turn.
        if (key.Kind == TokenKind::End || key.Kind == TokenKind::CloseBrace) {
            open.pop_back();
            continue;
        }
        if (key.Kind == TokenKind::OpenBrace)
            throw VdfFormatError(QStringLiteral(u"VDF 格式错误：不应该直接出现 {"));
        Token value = ReadToken(text, position);
        if (value.Kind == TokenKind::End)
            throw VdfFormatError(QStringLiteral(u"VDF 格式错误：key 后面没有 value 或 {，key=") + key.Text);
        if (value.Kind == TokenKind::OpenBrace) {
            // The new child becomes the top of the stack, so the pairs that follow land in it
            // until its closing brace pops it.
            open.push_back(&current.Children.Set(std::move(key.Text), std::make_unique<VdfNode>()));
            continue;
        }
        if (value.Kind == TokenKind::CloseBrace)
            throw VdfFormatError(QStringLiteral(u"VDF 格式错误：key 后面直接出现 }，key=") + key.Text);
        current.Children.Set(std::move(key.Text), std::make_unique<VdfNode>(std::move(value.Text)));
    }
}

VdfParser::Token VdfParser::ReadToken(const QString& text, qsizetype& position)
{
    SkipWhitespaceAndComments(text, position);
    if (position >= text.size())
        return { TokenKind::End, {} };
    const QChar c = text[position];
    if (c == u'{' || c == u'}') {
        ++position;
        return { c == u'{' ? TokenKind::OpenBrace : TokenKind::CloseBrace, {} };
    }
    if (c == u'"') {
        QString quoted = ReadQuotedString(text, position);
        if (quoted.size() == 1 && IsBrace(quoted.front()))
            return { quoted.front() == u'{' ? TokenKind::OpenBrace : TokenKind::CloseBrace, {} };
        return { TokenKind::Text, std::move(quoted) };
    }
    // A bare token stops at a brace, so it is never one.
    return { TokenKind::Text, ReadBareToken(text, position) };
}

QString VdfParser::ReadQuotedString(const QString& text, qsizetype& position)
{
    // The caller leaves position on the opening quote, which is stepped over here.
    ++position;
    QString collected;
    // The characters taken as they are since the last escape, appended in one go.
    qsizetype runStart = position;
    const auto takeRun = [&] {
        if (position > runStart)
            collected.append(QStringView(text).sliced(runStart, position - runStart));
    };
    while (position < text.size()) {
        const QChar c = text[position];
        if (c == u'"') {
            takeRun();
            ++position;
            return collected;
        }
        // A backslash that is the last character of the text is not an escape; it is kept as it
        // is.
        if (c == u'\\' && position + 1 < text.size()) {
            char16_t escaped = 0;
            switch (text[position + 1].unicode()) {
            case u'"':
                escaped = u'"';
                break;
            case u'\\':
                escaped = u'\\';
                break;
            case u'n':
                escaped = u'\n';
                break;
            case u'r':
                escaped = u'\r';
                break;
            case u't':
                escaped = u'\t';
                break;
            default:
                break;
            }
            // For the text a\"b, the run "a" is flushed, a quote is appended, and the next run
            // starts at b, two characters on.
            if (escaped != 0) {
                takeRun();
                collected.append(QChar(escaped));
                position += 2;
                runStart = position;
                continue;
            }
        }
        // Any other backslash is kept as it is, and the character after it is read on its own.
        ++position;
    }
    // An unterminated string ends at the end of the text, keeping what was read; position then
    // equals the text's size.
    takeRun();
    return collected;
}

QString VdfParser::ReadBareToken(const QString& text, qsizetype& position)
{
    const qsizetype start = position;
    // Only whitespace and braces end a bare token, so a//b or abc"def is read as one token. It is
    // never empty: its first character has already been checked not to be whitespace or a brace.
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
