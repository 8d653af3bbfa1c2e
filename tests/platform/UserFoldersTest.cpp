/*
 * Portable tests for the folder helpers. The local application data folder is checked against the
 * XDG base directory rules for combinations of XDG_DATA_HOME and HOME, and the executable path
 * must name this test program. ScopedEnv sets or unsets each variable for one loop pass and puts
 * the earlier value back when the pass ends.
 */
#include "platform/ExecutablePath.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        // Copies the old value, because the pointer that getenv returns may not stay valid after
        // the setenv below.
        if (const char* old = std::getenv(name))
            m_old = old;
        // A null value means the variable is unset for the duration of the test.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UserFolders, LocalApplicationDataFollowsTheBaseDirectoryRules)
{
    struct Case {
        const char* dataHome;
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    // Empty and relative XDG_DATA_HOME values are both ignored in favour of HOME/.local/share;
    // with neither variable set, there is no folder.
    const Case cases[] = {
        { "/data/home", "/home/u", std::filesystem::path("/data/home") },
        { nullptr, "/home/u", std::filesystem::path("/home/u/.local/share") },
        { "", "/home/u", std::filesystem::path("/home/u/.local/share") },
        { "relative/path", "/home/u", std::filesystem::path("/home/u/.local/share") },
        { nullptr, nullptr, std::nullopt },
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so both variables are restored before the next case sets them.
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(Platform::LocalApplicationDataFolder(), c.expected) << (c.dataHome ? c.dataHome : "(unset)");
    }
}

TEST(ExecutablePath, NamesThisTestProgram)
{
    const auto path = Platform::OwnExecutablePath();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "platform_tests");
}

}
