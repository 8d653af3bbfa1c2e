#include "platform/CodePage.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// CTest runs this program with a Chinese locale, so the system's OEM code
// page is 936, as on the systems most mod archives are made on.
TEST(CodePageWindows, ReadsTheSystemsOemCodePage)
{
    ASSERT_EQ(GetOEMCP(), 936u);
    EXPECT_EQ(Platform::OemText("\xC1\xAA\xCD\xA8/a.txt"), "联通/a.txt");
    EXPECT_EQ(Platform::OemText("\xC1\xAA\xCD\xA8/\xD6\xD0\xCE\xC4.txt"), "联通/中文.txt");
    EXPECT_EQ(Platform::OemText("plain name.txt"), "plain name.txt");
    EXPECT_EQ(Platform::OemText(""), "");
    // Half a character at the end still gives text, never nothing.
    EXPECT_FALSE(Platform::OemText("name\xC1").empty());
}

}
