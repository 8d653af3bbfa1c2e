/*
 * Checks two value rules of the record types: the arithmetic of DownloadProgressInfo::Percent, and
 * memberwise equality in which an absent optional differs from zero or an empty string.
 */
#include "service/Records.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

TEST(DownloadProgressInfo, PercentIsUnroundedAndZeroWithoutTotal)
{
    struct Case {
        qint64 downloaded;
        qint64 total;
        double percent;
    };
    // The result is downloaded * 100 / total, unrounded, so 1 of 3 gives 33.33…. It is 0 whenever
    // total is zero or negative, whatever was downloaded.
    const Case cases[] = {
        { 0, 0, 0.0 },
        { 500, 0, 0.0 },
        { 0, 1000, 0.0 },
        { 1, 3, 100.0 / 3.0 },
        { 1000, 1000, 100.0 },
        { 1500, 1000, 150.0 }, // not clamped
        { 5, -1, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ((DownloadProgressInfo { c.downloaded, c.total }.Percent()), c.percent) << c.downloaded << "/" << c.total;
}

TEST(Records, EqualityIsMemberwiseAndAbsentDiffersFromZeroOrEmpty)
{
    const FileItemDto item { u"a"_s, u"m/a"_s, false, std::nullopt, DateTime {} };
    FileItemDto zeroSize = item;
    zeroSize.Size = 0;
    EXPECT_EQ(item, (FileItemDto { u"a"_s, u"m/a"_s, false, std::nullopt, DateTime {} }));
    EXPECT_NE(item, zeroSize);

    // A null QString is still a present value, so it differs from nullopt; DateTime kind and
    // offset minutes also count.
    EXPECT_NE(CheckRequest { std::nullopt }, CheckRequest { QString() });
    EXPECT_NE((DateTime { 5, DateTimeKind::Utc }), (DateTime { 5, DateTimeKind::Local }));
    EXPECT_NE((DateTimeOffset { 5, 0 }), (DateTimeOffset { 5, 60 }));
}

}
