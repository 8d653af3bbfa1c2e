/*
 * Checks that QStringFromPath and PathFromQString give back every path's bytes unchanged. Valid
 * UTF-8 becomes its text, and each byte outside valid UTF-8 becomes one lone surrogate, 0xDC00
 * plus the byte, which HoldsRawBytes then reports.
 */
#include "views/install/PathText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace ZEMClient::Views;
namespace fs = std::filesystem;

namespace {

// Builds text from raw UTF-16 units, so a case can name surrogates, paired or lone, that no
// literal could hold.
QString Units(std::initializer_list<char16_t> units)
{
    QString text;
    for (const char16_t unit : units)
        text += QChar(unit);
    return text;
}

}

TEST(PathText, EveryNameComesBackByteForByte)
{
    struct Case {
        std::string Bytes;
        QString Text;
        bool Raw;
    };
    const Case cases[] = {
        { "/games/模组 mods/中文.txt", QStringLiteral("/games/模组 mods/中文.txt"), false },
        { "/emoji \xf0\x9f\x92\x80", u"/emoji " + Units({ 0xD83D, 0xDC80 }), false },
        { "\xef\xbb\xbf"
          "bom",
            Units({ 0xFEFF }) + u"bom", false },
        { "/tmp/\xff\xfe", u"/tmp/" + Units({ 0xDCFF, 0xDCFE }), true },
        // "联通" in GBK; as UTF-8 its first two bytes look like an overlong form.
        { "/mods/\xc1\xaa\xcd\xa8", u"/mods/" + Units({ 0xDCC1, 0xDCAA }) + QChar(0x0368), true },
        { "\xed\xa0\x80", Units({ 0xDCED, 0xDCA0, 0xDC80 }), true },
        { "\xf4\x90\x80\x80", Units({ 0xDCF4, 0xDC90, 0xDC80, 0xDC80 }), true },
        { "cut \xe4\xb8", u"cut " + Units({ 0xDCE4, 0xDCB8 }), true },
        { "\xf0\x9f\x92\x80\xff", Units({ 0xD83D, 0xDC80, 0xDCFF }), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        const QString text = QStringFromPath(fs::path(c.Bytes));
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(HoldsRawBytes(text), c.Raw);
        // The round trip is the main rule: raw or not, the text must turn back into the very bytes
        // it came from.
        EXPECT_EQ(PathFromQString(text).native(), c.Bytes);
    }
}

TEST(PathText, LongNamesAndTextNoFolderCouldHoldConvertWithoutFailing)
{
    QString longName;
    for (int i = 0; i < 300; ++i)
        longName += QStringLiteral("模");
    const std::string bytes = "/" + longName.toStdString() + "/\x80";
    EXPECT_EQ(PathFromQString(QStringFromPath(fs::path(bytes))).native(), bytes);

    // An unpaired high surrogate comes from no file system here; it is
    // written as Qt's UTF-8 writes what it cannot hold.
    const QString lone = u"a" + Units({ 0xD800 }) + u"b";
    EXPECT_EQ(PathFromQString(lone).native(), "a?b");
    // 0xD800 is a high surrogate, not one of the units that raw bytes become, so the text is not
    // counted as raw.
    EXPECT_FALSE(HoldsRawBytes(lone));
    // NativePath shows the same byte as U+FFFD, so its text is for display and cannot give the
    // byte back.
    EXPECT_EQ(NativePath(fs::path("/tmp/\xff")), QStringLiteral("/tmp/\uFFFD"));
}
