#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace ZEMClient {

// Base of every failure the program raises itself. The message is meant for
// the user; what() gives the same text as UTF-8.
class Failure : public std::exception {
public:
    explicit Failure(QString message);

    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    // The failure's kind as the run log names it.
    virtual QString Kind() const = 0;

private:
    QString m_message;
    QByteArray m_utf8;
};

// The client's own failures: fixed texts meant for the user.
class InvalidOperationError : public Failure {
public:
    using Failure::Failure;
    QString Kind() const override;
};

// A reply that is not the JSON the record expects. Path names the member, as
// $.items[3].size; the message already holds it.
class JsonError : public Failure {
public:
    JsonError(QString message, QString path);
    const QString& Path() const noexcept { return m_path; }
    QString Kind() const override;

private:
    QString m_path;
};

// A time limit ran out, or the operation was aborted.
class OperationCanceledError : public Failure {
public:
    using Failure::Failure;
    QString Kind() const override;
};

// The HTTP layer failed: bad URL, connection, protocol, or a body cut short.
class HttpRequestError : public Failure {
public:
    using Failure::Failure;
    QString Kind() const override;
};

// A folder or file could not be made, opened, written or read.
class FileSystemError : public Failure {
public:
    using Failure::Failure;
    QString Kind() const override;
};

// The full description of a failure for the run log: its kind and message,
// then each nested cause on a line of its own.
QString DescribeFailure(const std::exception_ptr& failure);

// The message of a failure alone, as a dialog shows it.
QString FailureMessage(const std::exception_ptr& failure);

}
