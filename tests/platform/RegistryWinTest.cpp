/*
 * Checks the Windows registry reader against keys that the tests write themselves in the current
 * user's and the machine's hives. TestKey creates a per-process key through the wide-character
 * registry API, using the requested 32- or 64-bit view flag. The tests store values of many types
 * in it, and Read queries them through ReadRegistryValue with a file fallback that fails the test
 * if it is ever called. The destructor closes the handle and then deletes the key in the same view
 * it was created in.
 */
#include "platform/Registry.h"

#include "ChildPrograms.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Platform::ReadRegistryValue;
using Platform::RegistryHive;
using Platform::RegistryView;

namespace {

// Never consulted where the system has a registry.
std::optional<std::string> NoFile(const std::string&, const std::vector<std::string>&)
{
    // ADD_FAILURE records a non-fatal failure and lets the read go on, so the caller's expectation
    // still checks the none that comes back.
    ADD_FAILURE() << "the registry file was consulted";
    return std::nullopt;
}

// Every test reads through this wrapper, so the file fallback is always NoFile.
std::optional<std::string> Read(RegistryHive hive, RegistryView view, const std::string& subKey, const std::string& name)
{
    return ReadRegistryValue(hive, view, subKey, name, NoFile);
}

// Maps the view to the access flag that RegCreateKeyExW and RegDeleteKeyExW take; Default maps to
// 0, which leaves the process in its own view.
REGSAM ViewFlag(RegistryView view)
{
    return view == RegistryView::Registry32 ? KEY_WOW64_32KEY : view == RegistryView::Registry64 ? KEY_WOW64_64KEY : 0;
}

// A key of this test's own, written through the registry API and deleted
// with all its values afterwards.
class TestKey {
public:
    TestKey(HKEY hive, RegistryView view, std::string name)
        : m_hive(hive)
        , m_view(view)
        , m_name(std::move(name))
    {
        // The name is widened one byte per character, which gives the intended text only for ASCII
        // names such as those KeyName builds.
        const std::wstring wide(m_name.begin(), m_name.end());
        // RegCreateKeyExW also opens the key if it already exists; any failure throws, so the test
        // stops before any value is written.
        if (RegCreateKeyExW(hive, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(view), nullptr, &m_key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create " + m_name);
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    ~TestKey()
    {
        RegCloseKey(m_key);
        const std::wstring wide(m_name.begin(), m_name.end());
        // Deletion passes the same view flag as creation; otherwise the views test would not
        // remove the 32-bit and 64-bit keys it made.
        RegDeleteKeyExW(m_hive, wide.c_str(), ViewFlag(m_view), 0);
    }

    void Set(const std::wstring& name, DWORD type, const void* data, size_t size)
    {
        // ASSERT_EQ inside a void member returns from Set only, so a failed write marks the test
        // failed but the caller keeps running.
        ASSERT_EQ(RegSetValueExW(m_key, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)), ERROR_SUCCESS);
    }
    void SetText(const std::wstring& name, DWORD type, const std::wstring& text, bool withNul = true)
    {
        // The size is in bytes: wide characters times sizeof(wchar_t), plus one terminator when
        // withNul. For example, an 8-character text without the terminator stores 16 bytes.
        Set(name, type, text.c_str(), (text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
    }

    const std::string& Name() const { return m_name; }

private:
    HKEY m_hive;
    RegistryView m_view;
    std::string m_name;
    HKEY m_key = nullptr;
};

std::string KeyName(const std::string& label)
{
    // The process id keeps keys apart when tests run in several processes at once.
    return "Software\\ZEMClientTests\\" + label + "-" + std::to_string(GetCurrentProcessId());
}

TEST(RegistryWindows, TextValuesAreReadAndOtherTypesAreNone)
{
    TestKey key(HKEY_CURRENT_USER, RegistryView::Default, KeyName("types"));
    // Gives the Expandable value a variable with a known content, so its expansion can be checked
    // exactly.
    const ZEMClient::Testing::ScopedEnvironment root("ZEM_TEST_STEAM_ROOT", "D:\\Games");

    // Builds a value exactly 20000 wide characters long by repeating an ASCII path and cutting it.
    // Because the text is ASCII, narrowing each character gives its expected UTF-8 form below.
    std::wstring longText;
    while (longText.size() < 20000)
        longText += L"C:\\Program Files (x86)\\Steam\\";
    longText.resize(20000);
    const DWORD number = 0x1234;
    const unsigned long long bigNumber = 0x123456789ULL;
    const wchar_t multi[] = L"first\0second\0";
    const BYTE binary[] = { 0x43, 0x00, 0x3A, 0x00, 0x5C, 0x00 };

    // Stored in lower case so that the lookup under a differently cased name can be checked below.
    key.SetText(L"SteamPath", REG_SZ, L"c:/program files (x86)/steam");
    key.SetText(L"Unicode", REG_SZ, L"D:\\\u6E38\u620F\\Steam \U0001F3AE");
    key.SetText(L"Empty", REG_SZ, L"");
    // Stored without a terminator; the reader must still return the whole text.
    key.SetText(L"WithoutNul", REG_SZ, L"C:\\Steam", false);
    key.SetText(L"Long", REG_SZ, longText);
    key.SetText(L"Expandable", REG_EXPAND_SZ, L"%ZEM_TEST_STEAM_ROOT%\\Steam");
    // Refers to a variable that is not set; the expected result keeps the reference unexpanded.
    key.SetText(L"UnknownReference", REG_EXPAND_SZ, L"%ZEM_NO_SUCH_VARIABLE%\\Steam");
    // This and the next three types are not text, and every one of them is expected to read as
    // none.
    key.Set(L"Number", REG_DWORD, &number, sizeof(number));
    key.Set(L"BigNumber", REG_QWORD, &bigNumber, sizeof(bigNumber));
    key.Set(L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
    key.Set(L"Binary", REG_BINARY, binary, sizeof(binary));

    struct Case {
        std::string Value;
        std::optional<std::string> Expected;
    };
    const std::string longUtf8(longText.begin(), longText.end());
    // "steampath" shows that value names match regardless of case. The last name is not valid
    // UTF-8, and it must give none rather than a near match.
    const std::vector<Case> cases {
        { "SteamPath", "c:/program files (x86)/steam" },
        { "steampath", "c:/program files (x86)/steam" },
        { "Unicode", "D:\\\xE6\xB8\xB8\xE6\x88\x8F\\Steam \xF0\x9F\x8E\xAE" },
        { "Empty", "" },
        { "WithoutNul", "C:\\Steam" },
        { "Long", longUtf8 },
        { "Expandable", "D:\\Games\\Steam" },
        { "UnknownReference", "%ZEM_NO_SUCH_VARIABLE%\\Steam" },
        { "Number", std::nullopt },
        { "BigNumber", std::nullopt },
        { "Multi", std::nullopt },
        { "Binary", std::nullopt },
        { "Missing", std::nullopt },
        { "Steam\xFFPath", std::nullopt },
    };
    // Each expectation is labelled with its value name, so a failure shows which case broke.
    for (const Case& c : cases)
        EXPECT_EQ(Read(RegistryHive::CurrentUser, RegistryView::Default, key.Name(), c.Value), c.Expected) << c.Value;
}

TEST(RegistryWindows, AMissingKeyOrInvalidTextIsNone)
{
    TestKey key(HKEY_CURRENT_USER, RegistryView::Default, KeyName("missing"));
    key.SetText(L"SteamPath", REG_SZ, L"C:\\Steam");
    // ASSERT first proves the key itself is readable, so the nones below come from each changed
    // argument alone.
    ASSERT_EQ(Read(RegistryHive::CurrentUser, RegistryView::Default, key.Name(), "SteamPath"), "C:\\Steam");

    // A subkey that does not exist, under a key that does.
    EXPECT_EQ(Read(RegistryHive::CurrentUser, RegistryView::Default, key.Name() + "\\Absent", "SteamPath"), std::nullopt);
    EXPECT_EQ(Read(RegistryHive::CurrentUser, RegistryView::Default, "Software\\ZEMClientTests\\Never Made", "SteamPath"), std::nullopt);
    // The key exists only in the current user's hive, so looking it up in the machine hive gives
    // none.
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Default, key.Name(), "SteamPath"), std::nullopt);
    // Invalid UTF-8 in the key name, and on the next line in the value name, gives none rather
    // than an error.
    EXPECT_EQ(Read(RegistryHive::CurrentUser, RegistryView::Default, key.Name() + "\xC3", "SteamPath"), std::nullopt);
    EXPECT_EQ(Read(RegistryHive::CurrentUser, RegistryView::Default, key.Name(), "\xED\xA0\x80"), std::nullopt);
}

TEST(RegistryWindows, EachViewReadsItsOwnHalfOfTheMachineHive)
{
    const std::string name = KeyName("views");
    // The same name is created once in each view, which gives two separate keys; creating them
    // needs write access to the machine hive, and the constructor throws without it.
    TestKey thirtyTwo(HKEY_LOCAL_MACHINE, RegistryView::Registry32, name);
    TestKey sixtyFour(HKEY_LOCAL_MACHINE, RegistryView::Registry64, name);
    thirtyTwo.SetText(L"InstallPath", REG_SZ, L"C:\\Program Files (x86)\\Steam");
    sixtyFour.SetText(L"InstallPath", REG_SZ, L"C:\\Program Files\\Steam");
    // Present only in the 32-bit view, to show that the 64-bit view does not fall back to it.
    thirtyTwo.SetText(L"OnlyThirtyTwo", REG_SZ, L"32");

    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Registry32, name, "InstallPath"), "C:\\Program Files (x86)\\Steam");
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Registry64, name, "InstallPath"), "C:\\Program Files\\Steam");
    // This program is 64-bit, so its own view is the 64-bit one.
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Default, name, "InstallPath"), "C:\\Program Files\\Steam");
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Registry32, name, "OnlyThirtyTwo"), "32");
    EXPECT_EQ(Read(RegistryHive::LocalMachine, RegistryView::Registry64, name, "OnlyThirtyTwo"), std::nullopt);
}

}
