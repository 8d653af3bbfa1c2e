/*
 * Gives the program's own failures a user-facing message and a kind name, and turns any
 * exception_ptr into text. Describe chooses Kind and Message for a Failure, and the demangled type
 * name and what() for any other std::exception. DescribeFailure then follows std::nested_exception
 * causes one line each, while FailureMessage keeps only the outermost message.
 */
#include "service/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace ZEMClient {

Failure::Failure(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

QString InvalidOperationError::Kind() const
{
    return QStringLiteral("InvalidOperationError");
}

JsonError::JsonError(QString message, QString path)
    : Failure(std::move(message))
    , m_path(std::move(path))
{
}

QString JsonError::Kind() const
{
    return QStringLiteral("JsonError");
}
QString OperationCanceledError::Kind() const
{
    return QStringLiteral("OperationCanceledError");
}
QString HttpRequestError::Kind() const
{
    return QStringLiteral("HttpRequestError");
}
QString FileSystemError::Kind() const
{
    return QStringLiteral("FileSystemError");
}

namespace {

    QString Demangled(const std::type_info& type)
    {
        int status = 0;
        // __cxa_demangle returns a malloc'd buffer, which std::free releases. If demangling fails,
        // the mangled name is used instead.
        std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
        return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
    }

    struct Described {
        QString kind;
        QString message;
    };

    Described Describe(const std::exception& e)
    {
        if (const auto* own = dynamic_cast<const Failure*>(&e))
            return { own->Kind(), own->Message() };
        return { Demangled(typeid(e)), QString::fromUtf8(e.what()) };
    }

    // Appends the nested cause of `e`, if any, and then its own causes.
    void AppendCauses(const std::exception& e, QString& out)
    {
        try {
            // This throws only when e also derives from std::nested_exception; otherwise nothing
            // is appended and the recursion stops.
            std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
            const auto d = Describe(cause);
            // Each level adds a line such as "\n ---> std::runtime_error: …".
            out += u"\n ---> " + d.kind + u": " + d.message;
            AppendCauses(cause, out);
        } catch (...) {
            // A cause that is not a std::exception ends the chain, since its own causes cannot be
            // reached.
            out += QStringLiteral("\n ---> unknown failure");
        }
    }

}

QString DescribeFailure(const std::exception_ptr& failure)
{
    // A null pointer gives empty text rather than "unknown failure".
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        const auto d = Describe(e);
        QString out = d.kind + u": " + d.message;
        AppendCauses(e, out);
        return out;
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QString FailureMessage(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return Describe(e).message;
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

}
