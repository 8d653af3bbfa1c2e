#include "service/FileNames.h"

#include <QRegularExpression>

#include <algorithm>

namespace ZEMClient::FileNames {

namespace {

    bool IsRefused(char16_t u)
    {
        return u < 0x20 || u == u'"' || u == u'<' || u == u'>' || u == u'|' || u == u':' || u == u'*' || u == u'?' || u == u'\\'
            || u == u'/';
    }

    // Controls that reorder what follows, so that "evil\u202Etxt.exe" shows as
    // "evilexe.txt".
    bool IsBidiControl(char16_t u)
    {
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
    }

    QString TrimFullStops(const QString& text)
    {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && text[start] == u'.')
            ++start;
        while (end > start && text[end - 1] == u'.')
            --end;
        return text.sliced(start, end - start);
    }

    // Windows drops full stops and blanks at the end of a name when it makes
    // the file, so "a. ." would be saved as "a".
    void ChopDotsAndBlanks(QString& name)
    {
        while (!name.isEmpty() && (name.back() == u'.' || name.back().isSpace()))
            name.chop(1);
    }

    // The first MaxLength units, the extension kept when the stem can give way
    // for it; a surrogate pair is never split.
    void Bound(QString& name)
    {
        if (name.size() <= MaxLength)
            return;
        const qsizetype dot = name.lastIndexOf(u'.');
        const qsizetype extension = dot > 0 && name.size() - dot < MaxLength ? name.size() - dot : 0;
        qsizetype stem = MaxLength - extension;
        if (name[stem - 1].isHighSurrogate())
            --stem;
        name = name.first(stem) + name.last(extension);
    }

}

bool IsWindowsDeviceName(QStringView name)
{
    QStringView stem = name.left(name.indexOf(u'.'));
    while (stem.endsWith(u' '))
        stem.chop(1);
    // Windows also opens COM and LPT ports for the superscript digits one to three.
    static const QRegularExpression devices(QStringLiteral("\\A(CON|PRN|AUX|NUL|COM[1-9\\x{B9}\\x{B2}\\x{B3}]|LPT[1-9\\x{B9}\\x{B2}\\x{B3}]"
                                                           "|CONIN\\$|CONOUT\\$)\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return devices.match(stem).hasMatch();
}

QString Sanitize(const QString& name)
{
    QString safe = name;
    for (QChar& c : safe) {
        if (IsRefused(c.unicode()) || IsBidiControl(c.unicode()))
            c = u'_';
    }
    safe = TrimFullStops(safe.trimmed());
    Bound(safe);
    ChopDotsAndBlanks(safe);
    if (std::all_of(safe.cbegin(), safe.cend(), [](QChar c) { return c == u'.' || c.isSpace(); }))
        return QStringLiteral("download.bin");
    // Windows opens a device for these names whatever follows the first full
    // stop ("NUL.zip"), and the download would vanish while reporting success.
    if (IsWindowsDeviceName(safe)) {
        safe.prepend(u'_');
        Bound(safe);
        ChopDotsAndBlanks(safe);
    }
    return safe;
}

}
