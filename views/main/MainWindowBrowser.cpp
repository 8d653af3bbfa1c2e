/*
 * Browses the server's folders. Path helpers normalise relative paths and filter hidden names.
 * RefreshFileListWithClientAsync asks the service for a folder and rebuilds the list model, with a
 * back row first below the root. The refresh, download and double-tap handlers each go through
 * RunSafeAsync with a fresh client. A selected folder opens by refreshing into it, and a selected
 * file goes to the download path. currentPath holds the folder last named by the service and is
 * what a refresh reuses.
 */
#include "views/main/MainWindow.h"

#include "service/Errors.h"
#include "service/ZemApiClient.h"
#include "views/main/FileBrowser.h"
#include "views/main/FileListModel.h"
#include "views/widgets/ElidedLabel.h"
#include "views/widgets/ElidingButton.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>

#include <QCoro/QCoroTask>

namespace ZEMClient::Views {

namespace {

    char16_t FoldAscii(char16_t c)
    {
        // Only A to Z are folded; every other character, non-ASCII letters included, is compared
        // as it is.
        return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
    }

    // Ordinal comparison with only the ASCII letters folded, whatever the user's language.
    bool StartsWithAsciiIgnoringCase(QStringView text, QStringView prefix)
    {
        // A prefix longer than the text cannot match, and an empty prefix matches any text.
        if (text.size() < prefix.size())
            return false;
        for (qsizetype i = 0; i < prefix.size(); ++i)
            if (FoldAscii(text[i].unicode()) != FoldAscii(prefix[i].unicode()))
                return false;
        return true;
    }

    bool EqualsAsciiIgnoringCase(QStringView text, QStringView other)
    {
        // Equal lengths plus a full prefix match means the two texts are equal.
        return text.size() == other.size() && StartsWithAsciiIgnoringCase(text, other);
    }

}

QString MainWindow::NormalizeRelativePath(const std::optional<QString>& path)
{
    // Null, empty or blank input gives empty text, which stands for the root.
    if (!path || path->trimmed().isEmpty())
        return QString();
    QString normal = *path;
    normal.replace(u'\\', u'/');
    normal = normal.trimmed();
    // The loop repeats because one pass turns "///" into "//". For example, " \a//b\\c/ " becomes
    // "/a//b//c/" after the replace and trim, then "/a/b/c/", and finally "a/b/c" once the outer
    // slashes are cut.
    while (normal.contains(QStringLiteral("//")))
        normal.replace(QStringLiteral("//"), QStringLiteral("/"));
    qsizetype start = 0;
    while (start < normal.size() && normal[start] == u'/')
        ++start;
    qsizetype end = normal.size();
    while (end > start && normal[end - 1] == u'/')
        --end;
    return normal.mid(start, end - start);
}

QString MainWindow::GetParentRelativePath(const std::optional<QString>& path)
{
    const QString normal = NormalizeRelativePath(path);
    const qsizetype slash = normal.lastIndexOf(u'/');
    // "a/b/c" gives "a/b". "a" and the root both give the root.
    return slash < 0 ? QString() : normal.left(slash);
}

bool MainWindow::IsHiddenListItem(const std::optional<QString>& name)
{
    // Blank names are never hidden.
    if (!name || name->trimmed().isEmpty())
        return false;
    // Folders the storage keeps for itself, and the client's own files.
    return EqualsAsciiIgnoringCase(*name, u"@eaDir") || EqualsAsciiIgnoringCase(*name, u"#recycle")
        || StartsWithAsciiIgnoringCase(*name, u"zemclient-");
}

QCoro::Task<> MainWindow::RefreshFileListWithClientAsync(ZemApiClient& client, QString relativePath)
{
    // The request always uses the normalised path.
    const ListFilesResponse reply = co_await client.ListFilesAsync(NormalizeRelativePath(relativePath));

    // The browser follows the folder the service names, not the one it asked for.
    currentPath = NormalizeRelativePath(reply.RelativePath);
    QList<FileItemViewModel> rows;
    // The back row appears only below the root and leads to the parent of the folder the service
    // reported.
    if (!currentPath.isEmpty())
        rows.append(FileItemViewModel::CreateParentDirectory(GetParentRelativePath(currentPath)));
    // On a malformed reply, the rows built so far (the back row and any entries before the bad
    // one) still replace the list before the throw, so the user can still go up. currentPath is
    // already set by then.
    const auto failWith = [&](const QString& message) {
        fileItems->Reset(std::move(rows));
        throw InvalidOperationError(message);
    };
    if (!reply.Items)
        failWith(QStringLiteral("文件列表响应缺少 items。"));
    for (const std::optional<FileItemDto>& item : *reply.Items) {
        // A single null entry fails the whole listing.
        if (!item)
            failWith(QStringLiteral("文件列表响应中有空项目。"));
        if (!IsHiddenListItem(item->Name))
            rows.append(FileItemViewModel::FromDto(*item));
    }
    // One reset replaces every row, instead of announcing each insertion separately.
    fileItems->Reset(std::move(rows));

    CurrentDirectoryText->setText(u"当前目录：/" + currentPath);
    // No selection carries over into the new folder.
    FilesList->selectionModel()->clear();
    Log(FormatLogSummary(reply));
    // The back row is not counted. For example, a subfolder with 3 visible entries holds 4 rows
    // but logs 3. Hidden entries were never added, so they are not counted either.
    qsizetype count = fileItems->Count();
    if (!currentPath.isEmpty() && count > 0)
        --count;
    Log(u"文件列表已刷新：/" + currentPath + u"，共 " + QString::number(count) + u" 项。");
}

QCoro::Task<> MainWindow::OpenOrDownloadItemAsync(ZemApiClient& client, FileItemViewModel item)
{
    // The back row is a directory too, so opening it refreshes into the parent path.
    if (item.IsDirectory)
        co_await RefreshFileListWithClientAsync(client, item.RelativePath);
    else
        co_await DownloadFileItemAsync(client, std::move(item));
}

std::optional<FileItemViewModel> MainWindow::SelectedItem() const
{
    const FileItemViewModel* item = fileBrowser->SelectedRow();
    // The row is copied, so it stays valid after the command it feeds resets the model.
    return item ? std::optional(*item) : std::nullopt;
}

void MainWindow::UpdateDownloadButtonText()
{
    // Selection changes can come while the layout is still being built.
    if (!DownloadSelectedButton || !fileBrowser)
        return;
    // Only the name gives way when the toolbar is short of room.
    const std::optional<FileItemViewModel> item = SelectedItem();
    // The back row is checked before the directory case because it is also marked as a directory.
    if (!item)
        DownloadSelectedButton->SetCaption(QStringLiteral("下载选中文件"));
    else if (item->IsParentDirectory)
        DownloadSelectedButton->SetCaption(QStringLiteral("返回上一级"));
    else if (item->IsDirectory)
        DownloadSelectedButton->SetCaption(QStringLiteral("进入 "), item->Name, QStringLiteral(" 文件夹"));
    else
        DownloadSelectedButton->SetCaption(QStringLiteral("下载 "), item->Name);
}

QCoro::Task<> MainWindow::RefreshListButton_Click()
{
    // currentPath is read only when the lambda runs, after the client exists.
    co_await RunSafeAsync([this](ZemApiClient& client) { return RefreshFileListWithClientAsync(client, currentPath); });
}

QCoro::Task<> MainWindow::DownloadSelectedButton_Click()
{
    co_await RunSafeAsync([this](ZemApiClient& client) -> QCoro::Task<> {
        // Read only now: after the busy state is set and the client is made.
        if (const std::optional<FileItemViewModel> item = SelectedItem())
            co_await OpenOrDownloadItemAsync(client, *item);
        else
            co_await ShowInfoAsync(QStringLiteral("未选择文件"), QStringLiteral("请先在文件列表中选择一个文件或文件夹。"), 300, 460);
    });
}

QCoro::Task<> MainWindow::FilesList_DoubleTapped()
{
    co_await RunSafeAsync([this](ZemApiClient& client) -> QCoro::Task<> {
        // With nothing selected, a double-tap does nothing, unlike the download button, which
        // shows a message.
        if (const std::optional<FileItemViewModel> item = SelectedItem())
            co_await OpenOrDownloadItemAsync(client, *item);
    });
}

void MainWindow::FilesList_SelectionChanged()
{
    UpdateDownloadButtonText();
}

}
