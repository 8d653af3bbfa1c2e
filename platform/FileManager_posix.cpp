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

struct ItemShowing::State {
    ChildProcess asker;
    std::filesystem::path folder;
    std::chrono::steady_clock::time_point deadline;
};

ItemShowing::ItemShowing() = default;
ItemShowing::ItemShowing(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}
ItemShowing::ItemShowing(ItemShowing&&) noexcept = default;
ItemShowing& ItemShowing::operator=(ItemShowing&&) noexcept = default;
ItemShowing::~ItemShowing() = default;

bool ItemShowing::Advance()
{
    if (!m_state)
        return true;
    if (m_state->asker.HasExited()) {
        if (m_state->asker.ExitCode() == 0) {
            m_state.reset();
            return true;
        }
    } else if (std::chrono::steady_clock::now() < m_state->deadline) {
        return false;
    } else {
        // A bus that never answers must not keep a program waiting on it.
        try {
            m_state->asker.Terminate();
        } catch (const std::system_error&) {
        }
    }
    const std::filesystem::path folder = std::move(m_state->folder);
    m_state.reset();
    OpenWithDesktop(folder);
    return true;
}

void OpenFolderInFileManager(const std::filesystem::path& folder)
{
    OpenWithDesktop(std::filesystem::absolute(folder));
}

ItemShowing ShowInFileManager(const std::filesystem::path& item)
{
    const std::filesystem::path absolute = std::filesystem::absolute(item);
    std::optional<ChildProcess> asker = AskOverDBus(absolute);
    if (!asker) {
        OpenWithDesktop(absolute.parent_path());
        return ItemShowing();
    }
    return ItemShowing(std::make_unique<ItemShowing::State>(
        ItemShowing::State { std::move(*asker), absolute.parent_path(), std::chrono::steady_clock::now() + AnswerLimit }));
}

}
