#include "platform/FileManager.h"

#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace Platform {

namespace {

    // How long the desktop's file manager may take to answer before the
    // plain folder opener is used instead.
    constexpr int ReplyTimeoutMs = 2000;
    constexpr std::chrono::milliseconds AnswerLimit(ReplyTimeoutMs + 1000);

    std::optional<std::filesystem::path> FindOnPath(std::string_view program)
    {
        const char* path = std::getenv("PATH");
        if (!path)
            return std::nullopt;
        std::string_view folders(path);
        while (true) {
            const size_t colon = folders.find(':');
            const std::string_view folder = folders.substr(0, colon);
            // An empty or relative entry would mean the current folder; never run a program from there.
            if (!folder.empty() && folder.front() == '/') {
                const std::filesystem::path candidate = std::filesystem::path(folder) / program;
                if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                    return candidate;
            }
            if (colon == std::string_view::npos)
                return std::nullopt;
            folders.remove_prefix(colon + 1);
        }
    }

    // Every byte but the unreserved ones and "/" is escaped, commas included,
    // since dbus-send splits its array arguments at commas.
    std::string FileUri(const std::filesystem::path& path)
    {
        constexpr char Hex[] = "0123456789ABCDEF";
        std::string uri = "file://";
        for (const unsigned char c : path.string()) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_' || c == '~' || c == '/';
            if (plain) {
                uri += static_cast<char>(c);
            } else {
                uri += '%';
                uri += Hex[c >> 4];
                uri += Hex[c & 0x0F];
            }
        }
        return uri;
    }

    void OpenWithDesktop(const std::filesystem::path& folder)
    {
        const std::optional<std::filesystem::path> opener = FindOnPath("xdg-open");
        if (!opener)
            throw std::system_error(ENOENT, std::generic_category(), "xdg-open is not on PATH");
        // The folder is absolute, so the opener never reads it as an option.
        ChildProcess::Start({ .Program = *opener, .Arguments = { folder.string() } });
    }

    // Asks the desktop's file manager over D-Bus to show the item selected;
    // the asking program, or none when there is no session bus to ask on.
    std::optional<ChildProcess> AskOverDBus(const std::filesystem::path& item)
    {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus)
            return std::nullopt;
        const std::optional<std::filesystem::path> sender = FindOnPath("dbus-send");
        if (!sender)
            return std::nullopt;
        try {
            return ChildProcess::Start({
                .Program = *sender,
                .Arguments = {
                    "--session",
                    "--print-reply",
                    "--reply-timeout=" + std::to_string(ReplyTimeoutMs),
                    "--dest=org.freedesktop.FileManager1",
                    "--type=method_call",
                    "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + FileUri(item),
                    "string:",
                },
            });
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }

}

bool ItemShowing::Advance()
{
    if (!m_asker)
        return true;
    if (m_asker->HasExited()) {
        if (m_asker->ExitCode() == 0) {
            m_asker.reset();
            return true;
        }
    } else if (std::chrono::steady_clock::now() < m_deadline) {
        return false;
    } else {
        // A bus that never answers must not keep a program waiting on it.
        try {
            m_asker->Terminate();
        } catch (const std::system_error&) {
        }
    }
    m_asker.reset();
    OpenWithDesktop(m_folder);
    return true;
}

void OpenFolderInFileManager(const std::filesystem::path& folder)
{
    OpenWithDesktop(std::filesystem::absolute(folder));
}

ItemShowing ShowInFileManager(const std::filesystem::path& item)
{
    const std::filesystem::path absolute = std::filesystem::absolute(item);
    ItemShowing showing;
    showing.m_asker = AskOverDBus(absolute);
    showing.m_folder = absolute.parent_path();
    if (!showing.m_asker) {
        OpenWithDesktop(showing.m_folder);
        return showing;
    }
    showing.m_deadline = std::chrono::steady_clock::now() + AnswerLimit;
    return showing;
}

}
