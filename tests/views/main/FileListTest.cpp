/*
 * Checks the file list pieces on their own: FileItemViewModel's size and type texts,
 * FileListModel's roles, lookups and replacement, and the row height inside the window's FilesList
 * view. Cases that depend on the locale pin the default QLocale for their span with LocaleScope,
 * so the decimal separator is fixed.
 */
#include "MainWindowFixture.h"

#include "views/main/FileItemViewModel.h"
#include "views/main/FileListModel.h"
#include "views/main/FileRowDelegate.h"

#include <QListView>
#include <QLocale>

using namespace ZEMClient::Views;

namespace {

// Sets the user's number format for one test.
class LocaleScope {
public:
    // m_saved is built from the default locale before this body runs, so it holds the previous
    // default, which the destructor puts back.
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

}

TEST(FileItemViewModel, FormatsSizesInStepsOf1024WithTwoDecimals)
{
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    // A size is divided by 1024 while it reaches 1024 and a larger unit is left. So 1536 / 1024 =
    // 1.50 KB, and 1024^5 bytes stops at TB as 1024.00 TB. Negative sizes are not scaled, so -2048
    // stays in B.
    const std::pair<qint64, const char*> cases[] = {
        { 0, "0.00 B" },
        { 1023, "1023.00 B" },
        { 1024, "1.00 KB" },
        { 1536, "1.50 KB" },
        { 1048576, "1.00 MB" },
        { 1099511627776, "1.00 TB" },
        { 1125899906842624, "1024.00 TB" },
        { -2048, "-2048.00 B" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FileItemViewModel::FormatSize(bytes).toStdString(), text) << bytes;
}

TEST(FileItemViewModel, UsesTheUsersDecimalSeparator)
{
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    // The same 1536 bytes as 1.50 KB, written with the German decimal comma.
    EXPECT_EQ(FileItemViewModel::FormatSize(1536).toStdString(), "1,50 KB");
}

TEST(FileItemViewModel, TypeAndSizeTextsFollowTheKindOfRow)
{
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        FileItemViewModel row;
        const char* type;
        const char* size;
    };
    // A folder shows - even with a size of 4096, while a file without a size shows 0.00 B rather
    // than -.
    const Case cases[] = {
        { { QStringLiteral("返回上一级"), QString(), true, true, std::nullopt, {} }, "返回", "-" },
        { { QStringLiteral("模组"), QStringLiteral("模组"), true, false, 4096, {} }, "DIR", "-" },
        { { QStringLiteral("a.zip"), QStringLiteral("模组/a.zip"), false, false, 1536, {} }, "FILE", "1.50 KB" },
        { { QStringLiteral("b.zip"), QStringLiteral("b.zip"), false, false, std::nullopt, {} }, "FILE", "0.00 B" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.row.TypeText().toStdString(), c.type) << c.row.Name.toStdString();
        EXPECT_EQ(c.row.SizeText().toStdString(), c.size) << c.row.Name.toStdString();
    }
}

using FileList = MainWindowFixture;

TEST_F(FileList, ModelGivesTheDelegateEachRowsTexts)
{
    auto* model = qobject_cast<FileListModel*>(Child<QListView>("FilesList")->model());
    ASSERT_NE(model, nullptr);
    // Rows are added one by one to the same model the window's list uses.
    model->Add({ QStringLiteral("模组"), QStringLiteral("模组"), true, false, std::nullopt, {} });
    model->Add({ QStringLiteral("a.zip"), QStringLiteral("模组/a.zip"), false, false, 2048, {} });
    ASSERT_EQ(model->rowCount(), 2);
    const QModelIndex file = model->index(1);
    EXPECT_EQ(file.data(Qt::DisplayRole).toString(), QStringLiteral("a.zip"));
    EXPECT_EQ(file.data(FileListModel::TypeTextRole).toString(), QStringLiteral("FILE"));
    EXPECT_EQ(file.data(FileListModel::RelativePathRole).toString(), QStringLiteral("模组/a.zip"));
    EXPECT_EQ(file.data(FileListModel::SizeTextRole).toString(), FileItemViewModel::FormatSize(2048));
    EXPECT_EQ(model->At(file)->Size, 2048);
    // An index past the last row gives a null item rather than a row.
    EXPECT_EQ(model->At(model->index(5)), nullptr);
    model->Clear();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(FileList, RowsHoldTwoLinesInsideTheirPadding)
{
    auto* list = Child<QListView>("FilesList");
    auto* model = qobject_cast<FileListModel*>(list->model());
    model->Add({ QStringLiteral("a.zip"), QStringLiteral("a.zip"), false, false, 1, {} });
    Settle();
    QFont semiBold = list->font();
    semiBold.setWeight(QFont::DemiBold);
    // The expected height is padding above and below, one line in the list font at demi-bold
    // weight, and one line in the plain list font.
    const int expected = 2 * FileRowDelegate::Padding + QFontMetrics(semiBold).height() + QFontMetrics(list->font()).height();
    EXPECT_EQ(list->visualRect(model->index(0)).height(), expected);
}

// A large listing replaces the rows at once and scrolls to its last row.
TEST_F(FileList, TenThousandRowsAreShownAndScrolled)
{
    auto* list = Child<QListView>("FilesList");
    auto* model = qobject_cast<FileListModel*>(list->model());
    QList<FileItemViewModel> rows;
    for (int i = 0; i < 10'000; ++i)
        rows.append({ QStringLiteral("文件-%1.zip").arg(i), QStringLiteral("模组/文件-%1.zip").arg(i), false, false, i * 1024LL, {} });
    // Reset swaps in all 10,000 rows at once. The repaints lay the view out before and after
    // scrolling, so visualRect reflects the scrolled position.
    model->Reset(std::move(rows));
    list->repaint();
    list->scrollToBottom();
    list->repaint();
    EXPECT_EQ(model->rowCount(), 10'000);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(model->index(9'999))));
}
