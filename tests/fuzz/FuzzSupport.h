#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringView>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property that every input must keep. A broken one is a finding: it is
// reported and the run stops, so libFuzzer keeps the input that broke it.
#define FUZZ_REQUIRE(condition)                                                                                                            \
    do {                                                                                                                                   \
        if (!(condition)) {                                                                                                                \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                                         \
            std::abort();                                                                                                                  \
        }                                                                                                                                  \
    } while (false)

namespace ZEMClient::Fuzz {

// Takes the input apart from the front: a few bytes that choose how the rest
// is used, then the rest.
class Input final {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    std::uint8_t TakeByte()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }

    QByteArray TakeRest()
    {
        QByteArray rest(reinterpret_cast<const char*>(m_data), qsizetype(m_size));
        m_data += m_size;
        m_size = 0;
        return rest;
    }

    // The bytes up to the next separator (dropped), or the rest.
    QByteArray TakeUntil(char separator)
    {
        std::size_t length = 0;
        while (length < m_size && char(m_data[length]) != separator)
            ++length;
        QByteArray piece(reinterpret_cast<const char*>(m_data), qsizetype(length));
        const std::size_t used = length < m_size ? length + 1 : length;
        m_data += used;
        m_size -= used;
        return piece;
    }

    std::size_t Size() const { return m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// A folder for the files a target writes and reads back, made once for the
// whole run: in memory (the tmpfs of /dev/shm) where the system has one, so
// that each input costs no disk writes.
inline const QTemporaryDir& ScratchFolder()
{
    static const QTemporaryDir folder = [] {
        const QString memory = QStringLiteral("/dev/shm");
        if (QDir(memory).exists())
            return QTemporaryDir(memory + QStringLiteral("/zem-fuzz-XXXXXX"));
        return QTemporaryDir();
    }();
    return folder;
}

// True when the text holds a high surrogate without its low one, or the
// other way round. Qt's own check runs outside the instrumented code, so a
// long text costs the run no coverage callback per character, and it shares
// nothing with the readers' own mending that it checks.
inline bool HasUnpairedSurrogate(const QString& text)
{
    return !QStringView(text).isValidUtf16();
}

}
