#pragma once

#include "steam/VdfNode.h"

#include <QString>

#include <memory>

namespace SteamVDFParser {

// Reads Valve's key/value text. It is lenient: objects left open and strings
// left unquoted at the end of the text are closed by the end, and a stray
// closing brace at the top ends the text. Three shapes are refused with a
// VdfFormatError: a brace where a key belongs, a key with nothing after it,
// and a key followed by a closing brace.
class VdfParser final {
public:
    VdfParser() = delete;

    // The tree of the whole text; the root holds no value.
    static std::unique_ptr<VdfNode> Parse(const QString& text);

private:
    // A token as the grammar sees it. A brace is one whether it stands bare
    // or quoted, since tokens compare by their text.
    enum class TokenKind { End, OpenBrace, CloseBrace, Text };
    struct Token {
        TokenKind Kind;
        // The text of a Text token.
        QString Text;
    };

    // The reading position counts UTF-16 code units.
    static void ParseObject(const QString& text, qsizetype& position, VdfNode& node);
    static Token ReadToken(const QString& text, qsizetype& position);
    static QString ReadQuotedString(const QString& text, qsizetype& position);
    static QString ReadBareToken(const QString& text, qsizetype& position);
    static void SkipWhitespaceAndComments(const QString& text, qsizetype& position);
};

}
