#pragma once

#include <QString>
#include <QStringView>

namespace ZEMClient::Text {

// Qt 6.4's UTF-16 and UTF-32 decoders let surrogates through unpaired; they
// are no characters. Every surrogate that is not half of a pair becomes
// U+FFFD.
QString ReplaceUnpairedSurrogates(QString text);

// The same for text that is decoded chunk by chunk: a high surrogate at the
// end of one chunk is held back until the next shows whether it is paired.
class SurrogateMender final {
public:
    // The chunk mended, without a high surrogate at its very end.
    QString Mend(QStringView chunk);

    // U+FFFD for a high surrogate still held back, else nothing.
    QString Finish();

private:
    char16_t m_heldHigh = 0;
};

}
