/*
 * Replaces surrogates that are not part of a high-low pair, either in one whole text or across
 * chunks with a held high surrogate.
 */
#include "text/Surrogates.h"

namespace ZEMClient::Text {

QString ReplaceUnpairedSurrogates(QString text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        // This skips the low half of a valid pair, so it is not seen again as a lone low
        // surrogate.
        if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString SurrogateMender::Mend(QStringView chunk)
{
    QString text;
    text.reserve(chunk.size() + 1);
    // The held high surrogate goes first, so a low surrogate that opens this chunk pairs with it.
    if (m_heldHigh != 0) {
        text.append(QChar(m_heldHigh));
        m_heldHigh = 0;
    }
    text.append(chunk);
    // The unit is held only when it ends the combined text; a chunk holding just one high
    // surrogate is carried on to the next call again.
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_heldHigh = text.back().unicode();
        text.chop(1);
    }
    return ReplaceUnpairedSurrogates(std::move(text));
}

QString SurrogateMender::Finish()
{
    if (m_heldHigh == 0)
        return {};
    m_heldHigh = 0;
    return QString(QChar(QChar::ReplacementCharacter));
}

}
