#include "views/main/MainWindow.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using ZEMClient::Views::MainWindow;

namespace {

// Wraps a UTF-8 literal as a present optional field, so that reply fields can be written inline.
std::optional<QString> Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Makes count identical file entries. Only their number reaches the summary, as "项目数：3".
FileItemList Items(int count)
{
    FileItemList items;
    for (int i = 0; i < count; ++i)
        items.append(FileItemDto { Text("a.zip"), Text("a.zip"), false, 1, {} });
    return items;
}

}

TEST(ReplySummary, FollowsTheTableRowByRow)
{
    struct Case {
        QString summary;
        const char* expected;
    };
    // Status words are matched case by case: "Update-Available" and "HAS-notifications" count as
    // no update and no notice. The notice length counts UTF-16 units, so "维护公告😀" is 4 + 2 = 6. An
    // empty folder shows as "/", and any other folder gets "/" in front. Types with no summary of
    // their own give "请求完成".
    const Case cases[] = {
        { MainWindow::FormatLogSummary(std::optional<CheckResponse>()), "无响应" },
        { MainWindow::FormatLogSummary(std::optional<ListFilesResponse>()), "无响应" },
        { MainWindow::FormatLogSummary(std::optional<CheckResponse>(CheckResponse { true, Text("ZEM"), {}, {}, {} })),
            "鉴权成功，服务：ZEM" },
        { MainWindow::FormatLogSummary(CheckResponse { true, std::nullopt, {}, {}, {} }), "鉴权成功，服务：未知" },
        { MainWindow::FormatLogSummary(CheckResponse { true, Text(""), {}, {}, {} }), "鉴权成功，服务：" },
        { MainWindow::FormatLogSummary(CheckResponse { false, Text("ZEM"), {}, {}, {} }), "鉴权失败或服务响应异常" },
        { MainWindow::FormatLogSummary(UpdateCheckResponse { Text("update-available"), Text("1.0.8"), Text("ZEMClient-1.0.8.zip"), true }),
            "发现新版本 1.0.8，更新文件：ZEMClient-1.0.8.zip，强制更新：是" },
        { MainWindow::FormatLogSummary(UpdateCheckResponse { Text("update-available"), std::nullopt, std::nullopt, false }),
            "发现新版本 ，更新文件：，强制更新：否" },
        { MainWindow::FormatLogSummary(UpdateCheckResponse { Text("Update-Available"), Text("1.0.8"), Text("x.zip"), true }),
            "无需更新，最新版本：1.0.8" },
        { MainWindow::FormatLogSummary(UpdateCheckResponse { std::nullopt, std::nullopt, std::nullopt, false }), "无需更新，最新版本：" },
        { MainWindow::FormatLogSummary(NotificationResponse { Text("has-notifications"), Text("维护公告😀") }), "有公告，正文长度：6 字符" },
        { MainWindow::FormatLogSummary(NotificationResponse { Text("has-notifications"), std::nullopt }), "有公告，正文长度：0 字符" },
        { MainWindow::FormatLogSummary(NotificationResponse { Text("HAS-notifications"), Text("x") }), "无公告" },
        { MainWindow::FormatLogSummary(NotificationResponse { std::nullopt, Text("x") }), "无公告" },
        { MainWindow::FormatLogSummary(ListFilesResponse { true, Text(""), Items(3) }), "文件列表已获取，目录：/，项目数：3" },
        { MainWindow::FormatLogSummary(ListFilesResponse { false, Text("模组/a"), std::nullopt }),
            "文件列表已获取，目录：/模组/a，项目数：0" },
        { MainWindow::FormatLogSummary(FileItemDto {}), "请求完成" },
        { MainWindow::FormatLogSummary(DownloadFileRequest {}), "请求完成" },
    };
    // Compared as std::string, so a failure prints both texts.
    for (const Case& c : cases)
        EXPECT_EQ(c.summary.toStdString(), c.expected);
}

TEST(PrettyJson, WritesAnUpdateStateIndentedWithChineseEscaped)
{
    const UpdateCheckResponse reply { Text("update-available"), Text("1.0.8"), Text("更新包 v1.0.8.zip"), true };
    EXPECT_EQ(MainWindow::PrettyJson(reply).toStdString(),
        "{\r\n"
        "  \"status\": \"update-available\",\r\n"
        "  \"latest_version\": \"1.0.8\",\r\n"
        "  \"update_file_name\": \"\\u66F4\\u65B0\\u5305 v1.0.8.zip\",\r\n"
        "  \"force_update\": true\r\n"
        "}");
}

TEST(PrettyJson, WritesAbsentMembersAsNullAndEscapesEveryCharacterItMust)
{
    const UpdateCheckResponse reply { Text("维护\"&'+<>`\\\n\r\t\b\f😀é~"), std::nullopt, std::nullopt, false };
    EXPECT_EQ(MainWindow::PrettyJson(reply).toStdString(),
        "{\r\n"
        "  \"status\": \"\\u7EF4\\u62A4\\u0022\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060\\\\\\n\\r\\t\\b\\f\\uD83D\\uDE00\\u00E9~\",\r\n"
        "  \"latest_version\": null,\r\n"
        "  \"update_file_name\": null,\r\n"
        "  \"force_update\": false\r\n"
        "}");
}
