/*
 * Turns error codes into the window's Chinese messages. A fixed table maps portable error
 * conditions to reasons, and each code is compared by equivalence, so codes from the system's own
 * category can match. An unknown code falls back to its raw number. The second overload adds the
 * action and the failing path around that reason.
 */
#include "views/install/FileErrorText.h"
#include "views/install/PathText.h"

#include <QDir>

#include <array>
#include <utility>

namespace ZEMClient::Views {

QString FileErrorText(const std::error_code& code)
{
    static const std::array<std::pair<std::errc, const char16_t*>, 15> reasons { {
        { std::errc::no_such_file_or_directory, u"文件或文件夹不存在" },
        { std::errc::permission_denied, u"没有访问权限" },
        { std::errc::operation_not_permitted, u"没有访问权限" },
        { std::errc::no_space_on_device, u"磁盘空间不足" },
        { std::errc::read_only_file_system, u"磁盘是只读的" },
        { std::errc::file_exists, u"同名的文件或文件夹已存在" },
        { std::errc::is_a_directory, u"同名的文件夹已存在" },
        { std::errc::not_a_directory, u"路径中有一段是文件而不是文件夹" },
        { std::errc::directory_not_empty, u"文件夹不是空的" },
        { std::errc::filename_too_long, u"路径过长" },
        { std::errc::device_or_resource_busy, u"文件正被其他程序占用" },
        { std::errc::text_file_busy, u"文件正被其他程序占用" },
        { std::errc::io_error, u"磁盘读写出错" },
        { std::errc::too_many_files_open, u"打开的文件过多" },
        { std::errc::cross_device_link, u"不能在不同的磁盘之间移动" },
    } };
    // The first matching row wins; == compares the error_code against each condition by
    // equivalence.
    for (const auto& [condition, reason] : reasons)
        if (code == condition)
            return QString::fromUtf16(reason);
    // For example, an unlisted code 1234 gives "系统错误 1234".
    return u"系统错误 " + QString::number(code.value());
}

QString FileErrorText(const QString& action, const std::filesystem::filesystem_error& error)
{
    // Only path1 is named, even for errors that carry two paths.
    return action + u"“" + NativePath(error.path1()) + u"”：" + FileErrorText(error.code()) + u'。';
}

}
