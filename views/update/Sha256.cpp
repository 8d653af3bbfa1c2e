#include "views/update/Sha256.h"

#include "service/Errors.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace ZEMClient::Views {

namespace {

    // Large reads keep the digest as fast as the disk: reads of 8 KiB cost
    // about four times the system time of reads of 128 KiB, and from there to
    // 4 MiB neither the system time nor the hashing changes any more.
    constexpr qint64 BlockSize = 1 << 20;

    struct DigestContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    [[noreturn]] void ThrowDigestFailure(const QString& path)
    {
        throw InvalidOperationError(u"SHA-256 of \"" + path + u"\" could not be computed.");
    }

}

QString ComputeSha256Hex(const QString& path)
{
    // Opened for reading only: other readers may have it open at the same time.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemError(u"The file \"" + path + u"\" cannot be opened: " + file.errorString());

    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        ThrowDigestFailure(path);

    std::vector<char> block(BlockSize);
    for (;;) {
        const qint64 read = file.read(block.data(), BlockSize);
        if (read < 0)
            throw FileSystemError(u"The file \"" + path + u"\" cannot be read: " + file.errorString());
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(read)) != 1)
            ThrowDigestFailure(path);
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        ThrowDigestFailure(path);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

}
