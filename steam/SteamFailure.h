#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace ZEMClient {

// Base of the failures that the game lookup raises. The message is meant for
// the user; what() gives the same text as UTF-8, so a handler that knows only
// std::exception still shows it.
class SteamFailure : public std::exception {
public:
    explicit SteamFailure(QString message);

    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    // The failure's kind as the run log names it.
    virtual QString Kind() const = 0;

private:
    QString m_message;
    QByteArray m_utf8;
};

}

namespace SteamVDFParser {

// A key/value text of a shape the parser refuses.
class VdfFormatError final : public ZEMClient::SteamFailure {
public:
    using SteamFailure::SteamFailure;
    QString Kind() const override;
};

}

namespace SteamPathHelper {

// Steam's library list exists but could not be read.
class LibraryFileError final : public ZEMClient::SteamFailure {
public:
    using SteamFailure::SteamFailure;
    QString Kind() const override;
};

}
