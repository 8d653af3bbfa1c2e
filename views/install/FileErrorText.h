#pragma once

#include <QString>

#include <filesystem>
#include <system_error>

namespace ZEMClient::Views {

// Why a file operation failed, in the window's own language.
QString FileErrorText(const std::error_code& code);

// A filesystem_error in the window's words: what could not be done with which
// path, and why.
QString FileErrorText(const QString& action, const std::filesystem::filesystem_error& error);

}
