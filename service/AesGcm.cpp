/*
 * Encrypts with AES-256-GCM through OpenSSL's EVP interface and draws random nonces. Seal checks
 * key and nonce sizes, sets up a context that is freed on every way out, feeds the associated data
 * before the plaintext, then finishes and reads the tag. Each OpenSSL step goes through Check,
 * which turns a failing result into std::runtime_error.
 */
#include "service/AesGcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace ZEMClient::AesGcm {

namespace {

    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

    // OpenSSL takes unsigned char pointers; the bytes are reinterpreted, not copied.
    const unsigned char* Bytes(QByteArrayView view)
    {
        return reinterpret_cast<const unsigned char*>(view.data());
    }

    void Check(int result, const char* step)
    {
        if (result != 1)
            throw std::runtime_error(std::string("AES-GCM: ") + step + " failed");
    }

    // OpenSSL lengths are int, so a longer view throws rather than being truncated.
    int Length(QByteArrayView view)
    {
        if (view.size() > std::numeric_limits<int>::max())
            throw std::invalid_argument("AES-GCM: input too long");
        return static_cast<int>(view.size());
    }

}

Sealed Seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView associatedData)
{
    if (key.size() != KeySize)
        throw std::invalid_argument("AES-GCM: the key must be 32 bytes");
    if (nonce.size() != NonceSize)
        throw std::invalid_argument("AES-GCM: the nonce must be 12 bytes");

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw std::runtime_error("AES-GCM: no cipher context");
    // The cipher is chosen first, the nonce length set next, and key and nonce given last, as GCM
    // needs the length before the nonce.
    Check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
    Check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr), "nonce length");
    Check(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)), "key");

    int written = 0;
    if (!associatedData.isEmpty())
        Check(EVP_EncryptUpdate(context.get(), nullptr, &written, Bytes(associatedData), Length(associatedData)), "associated data");

    Sealed sealed;
    sealed.Ciphertext.resize(plaintext.size());
    auto* out = reinterpret_cast<unsigned char*>(sealed.Ciphertext.data());
    int total = 0;
    // An empty plaintext skips the update, but the final step still runs so that a tag is
    // produced.
    if (!plaintext.isEmpty()) {
        Check(EVP_EncryptUpdate(context.get(), out, &written, Bytes(plaintext), Length(plaintext)), "encrypt");
        total = written;
    }
    Check(EVP_EncryptFinal_ex(context.get(), out + total, &written), "final");
    total += written;
    // GCM is a stream mode, so 5 plaintext bytes give 5 ciphertext bytes and the final step writes
    // 0.
    if (total != plaintext.size())
        throw std::runtime_error("AES-GCM: ciphertext length differs from the plaintext");

    sealed.Tag.resize(TagSize);
    // The tag can be read only after the final step.
    Check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, sealed.Tag.data()), "tag");
    return sealed;
}

QByteArray RandomNonce()
{
    QByteArray nonce(NonceSize, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NonceSize) != 1)
        throw std::runtime_error("the random source failed");
    return nonce;
}

}
