#include "platform/Registry.h"

#include "platform/WideText.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace Platform {

namespace {

    // Closes the key on every way out of the scope that opened it.
    class KeyHandle {
    public:
        KeyHandle() = default;
        KeyHandle(const KeyHandle&) = delete;
        KeyHandle& operator=(const KeyHandle&) = delete;
        ~KeyHandle()
        {
            if (m_key != nullptr)
                RegCloseKey(m_key);
        }

        HKEY* Receive() { return &m_key; }
        HKEY Get() const { return m_key; }

    private:
        HKEY m_key = nullptr;
    };

    REGSAM ViewFlag(RegistryView view)
    {
        switch (view) {
        case RegistryView::Registry32:
            return KEY_WOW64_32KEY;
        case RegistryView::Registry64:
            return KEY_WOW64_64KEY;
        case RegistryView::Default:
            break;
        }
        return 0;
    }

    // Reads the raw bytes of a value. The value may grow between the size
    // query and the read, so the read is repeated until the buffer holds it.
    bool QueryValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<BYTE>& data)
    {
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
                return false;
            data.resize(size);
            status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
            if (status == ERROR_SUCCESS) {
                data.resize(size);
                return true;
            }
        }
        return false;
    }

    // String data may or may not carry its terminating NULs.
    std::wstring StringData(const std::vector<BYTE>& data)
    {
        std::wstring text(data.size() / sizeof(wchar_t), L'\0');
        if (!text.empty())
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return text;
    }

    std::optional<std::wstring> Expanded(const std::wstring& text)
    {
        DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        for (int attempt = 0; attempt < 8 && size != 0; ++attempt) {
            std::wstring expanded(size, L'\0');
            const DWORD written = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
            if (written == 0)
                return std::nullopt;
            if (written <= size) {
                expanded.resize(written - 1);
                return expanded;
            }
            size = written;
        }
        return std::nullopt;
    }

    // Only a string names a folder. A number, binary data or a list of
    // strings never does, not even a list that holds one path, so they read as
    // no value.
    std::optional<std::wstring> ValueText(DWORD type, const std::vector<BYTE>& data)
    {
        switch (type) {
        case REG_SZ:
            return StringData(data);
        case REG_EXPAND_SZ:
            return Expanded(StringData(data));
        default:
            return std::nullopt;
        }
    }

    HKEY HiveKey(RegistryHive hive)
    {
        return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    }

}

std::optional<std::string> ReadRegistryValue(
    RegistryHive hive, RegistryView view, const std::string& subKey, const std::string& valueName, const RegistryFileLookup&)
{
    try {
        const auto wideSubKey = Widen(subKey);
        const auto wideName = Widen(valueName);
        if (!wideSubKey || !wideName)
            return std::nullopt;
        const REGSAM access = KEY_READ | ViewFlag(view);
        KeyHandle base;
        if (RegOpenKeyExW(HiveKey(hive), nullptr, 0, access, base.Receive()) != ERROR_SUCCESS)
            return std::nullopt;
        KeyHandle key;
        if (RegOpenKeyExW(base.Get(), wideSubKey->c_str(), 0, access, key.Receive()) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        if (!QueryValue(key.Get(), *wideName, type, data))
            return std::nullopt;
        const auto text = ValueText(type, data);
        if (!text)
            return std::nullopt;
        return Utf8(*text);
    } catch (...) {
        // A registry read never fails a lookup: whatever goes wrong is a missing value.
        return std::nullopt;
    }
}

}
