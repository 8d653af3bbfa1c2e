#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace ZEMClient::AesGcm {

inline constexpr qsizetype KeySize = 32;
inline constexpr qsizetype NonceSize = 12;
inline constexpr qsizetype TagSize = 16;

struct Sealed {
    QByteArray Ciphertext; // as long as the plaintext
    QByteArray Tag; // TagSize bytes
};

// AES-256-GCM with a 96-bit nonce and a 128-bit tag. The nonce is a parameter
// so that known-answer vectors can be checked; every request takes a fresh one
// from RandomNonce(). A key or nonce of another size throws
// std::invalid_argument before anything is computed; a cipher failure throws
// std::runtime_error.
Sealed Seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView associatedData);

// NonceSize bytes from the operating system's cryptographic random source.
QByteArray RandomNonce();

}
