#pragma once

#include <QWidget>

class QListView;

namespace ZEMClient::Views {

class FileListModel;
struct FileItemViewModel;

// The "服务端文件列表" pane: a heading over the list of the server's rows,
// named "FilesList".
//
// It reports every way its rows or its selection change, a reset or a
// cleared list included, so that whatever shows the selected row stays true.
// A left double-click acts on the selected row wherever it lands; a click
// beside the rows leaves the selection as it is.
class FileBrowser final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileBrowser)

public:
    explicit FileBrowser(FileListModel* rows, QWidget* parent = nullptr);

    QListView* List() const { return m_list; }
    // The selected row, or none.
    const FileItemViewModel* SelectedRow() const;

signals:
    void SelectionChanged();
    void DoubleTapped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FileListModel* m_rows = nullptr;
    QListView* m_list = nullptr;
};

}
