/*
 * Turns each kind of service reply into a one-line summary for the run log, with one overload per
 * reply type. Each overload tests a single flag or status string; a missing optional field becomes
 * empty text, or "未知" for the service name, and a missing item list counts as zero.
 */
#include "views/main/MainWindow.h"

namespace ZEMClient::Views {

QString MainWindow::FormatLogSummary(const CheckResponse& reply)
{
    if (reply.Ok)
        return u"鉴权成功，服务：" + reply.Service.value_or(QStringLiteral("未知"));
    return QStringLiteral("鉴权失败或服务响应异常");
}

QString MainWindow::FormatLogSummary(const UpdateCheckResponse& reply)
{
    // Every other status, including one this code does not know, is summarised as no update
    // needed.
    if (reply.Status == QStringLiteral("update-available"))
        return u"发现新版本 " + reply.LatestVersion.value_or(QString()) + u"，更新文件：" + reply.UpdateFileName.value_or(QString())
            + u"，强制更新：" + (reply.ForceUpdate ? u"是" : u"否");
    return u"无需更新，最新版本：" + reply.LatestVersion.value_or(QString());
}

QString MainWindow::FormatLogSummary(const NotificationResponse& reply)
{
    if (reply.Status == QStringLiteral("has-notifications"))
        return u"有公告，正文长度：" + QString::number(reply.NotificationContent.value_or(QString()).size()) + u" 字符";
    return QStringLiteral("无公告");
}

QString MainWindow::FormatLogSummary(const ListFilesResponse& reply)
{
    return u"文件列表已获取，目录：/" + reply.RelativePath.value_or(QString()) + u"，项目数："
        + QString::number(reply.Items ? reply.Items->size() : 0);
}

}
