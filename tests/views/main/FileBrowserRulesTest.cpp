/*
 * Unit checks of the rules behind the file browser: how MainWindow's static helpers clean a
 * relative path, find its parent and decide which listing names to hide, and how FileItemViewModel
 * builds the back row and copies a listing entry. Each table test feeds every case through the
 * helper and prints the input on failure, with "(none)" shown for an absent optional.
 */
#include "views/main/FileItemViewModel.h"
#include "views/main/MainWindow.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace ZEMClient::Views;

TEST(RelativePath, NormalisesSeparatorsBlanksAndRepeatedSlashes)
{
    // The whole string is trimmed first, so blanks at its ends go while blanks inside a segment
    // stay, as the CJK case shows. Backslashes then count as slashes, runs of slashes collapse,
    // and slashes at both ends are dropped. Blank, empty and absent input all give an empty path.
    const std::pair<std::optional<QString>, QString> cases[] = {
        { QStringLiteral("\\a\\\\b//c/ "), QStringLiteral("a/b/c") },
        { QStringLiteral("/"), QString() },
        { QStringLiteral(" \t "), QString() },
        { QString(), QString() },
        { std::nullopt, QString() },
        { QStringLiteral(" 模组/ 子 文件夹 /"), QStringLiteral("模组/ 子 文件夹 ") },
        { QStringLiteral("///a////b///"), QStringLiteral("a/b") },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(MainWindow::NormalizeRelativePath(path), expected) << path.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(RelativePath, ParentIsTheTextBeforeTheLastSlash)
{
    // The input is cleaned the same way before the cut, so "\\a\\b\\" becomes "a/b", whose parent
    // is "a". A path with no slash has the root, an empty string, as its parent.
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("a/b/c"), QStringLiteral("a/b") },
        { QStringLiteral("a"), QString() },
        { QString(), QString() },
        { QStringLiteral("\\a\\b\\"), QStringLiteral("a") },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(MainWindow::GetParentRelativePath(path), expected) << path.toStdString();
}

TEST(HiddenListItem, FixedNamesAndThePrefixInAnyLetterCase)
{
    // Two names match only as whole names and one text matches only at the start, all ignoring
    // letter case. Nothing is trimmed, so a leading blank or extra text around a fixed name keeps
    // the item visible.
    const std::pair<std::optional<QString>, bool> cases[] = {
        { QStringLiteral("@eaDir"), true },
        { QStringLiteral("@EADIR"), true },
        { QStringLiteral("@eadir"), true },
        { QStringLiteral("#recycle"), true },
        { QStringLiteral("#ReCyClE"), true },
        { QStringLiteral("zemclient-"), true },
        { QStringLiteral("ZEMClient-update.zip"), true },
        { QStringLiteral("ZeMcLiEnT-cache"), true },
        { QStringLiteral("zemclient"), false },
        { QStringLiteral("zemclient.zip"), false },
        { QStringLiteral("old@eaDir"), false },
        { QStringLiteral("my#recycle"), false },
        { QStringLiteral("@eaDir2"), false },
        { QStringLiteral(" @eaDir"), false },
        { QStringLiteral("模组"), false },
        { QString(), false },
        { std::nullopt, false },
    };
    for (const auto& [name, hidden] : cases)
        EXPECT_EQ(MainWindow::IsHiddenListItem(name), hidden) << name.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(FileItemViewModel, BackRowLeadsToTheParentAndShowsNoSize)
{
    // Ticks count 100-nanosecond steps from UnixEpochTicks, which is 10,000 per millisecond. The
    // back row's time must fall between this moment and one minute later.
    const qint64 before = UnixEpochTicks + QDateTime::currentMSecsSinceEpoch() * 10'000;
    const FileItemViewModel back = FileItemViewModel::CreateParentDirectory(QStringLiteral("a"));
    EXPECT_EQ(back.Name, QStringLiteral("返回上一级"));
    EXPECT_EQ(back.RelativePath, QStringLiteral("a"));
    EXPECT_TRUE(back.IsDirectory);
    EXPECT_TRUE(back.IsParentDirectory);
    EXPECT_EQ(back.Size, std::nullopt);
    EXPECT_EQ(back.LastWriteTimeUtc.Kind, DateTimeKind::Utc);
    EXPECT_GE(back.LastWriteTimeUtc.Ticks, before);
    EXPECT_LT(back.LastWriteTimeUtc.Ticks, before + 60 * TicksPerSecond);
}

TEST(FileItemViewModel, RowFromAListingEntryKeepsWhatTheServiceSent)
{
    // The entry's path keeps its backslash and its time is marked Local. FromDto passes both
    // through unchanged and sets IsParentDirectory to false.
    const FileItemDto entry { QStringLiteral("a.zip"), QStringLiteral("模组\\a.zip"), false, 1536,
        { 638000000000000000, DateTimeKind::Local } };
    const FileItemViewModel row = FileItemViewModel::FromDto(entry);
    EXPECT_EQ(
        row, (FileItemViewModel { QStringLiteral("a.zip"), QStringLiteral("模组\\a.zip"), false, false, 1536, entry.LastWriteTimeUtc }));
    EXPECT_EQ(FileItemViewModel::FromDto(FileItemDto {}).Name, QString());
}
