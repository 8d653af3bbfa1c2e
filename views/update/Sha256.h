#pragma once

#include <QString>

namespace ZEMClient::Views {

// The SHA-256 digest of a file's bytes as 64 lower-case hexadecimal characters.
QString ComputeSha256Hex(const QString& path);

}
