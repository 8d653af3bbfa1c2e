#pragma once

#include "service/DateTime.h"
#include "service/Records.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ZEMClient::Views {

// One row of the server file list. Rows never change once made; a listing
// replaces them all.
struct FileItemViewModel {
    QString Name;
    QString RelativePath;
    bool IsDirectory = false;
    bool IsParentDirectory = false;
    std::optional<qint64> Size;
    DateTime LastWriteTimeUtc;

    // A row for one entry of a listing, as the service sent it.
    static FileItemViewModel FromDto(const FileItemDto& item);
    // The back row "返回上一级", leading to the given folder.
    static FileItemViewModel CreateParentDirectory(const QString& parentPath);

    QString TypeText() const;
    QString SizeText() const;

    // A byte count in B, KB, MB, GB or TB (steps of 1024) with two decimals
    // in the user's number format, without digit grouping.
    static QString FormatSize(qint64 bytes);

    bool operator==(const FileItemViewModel&) const = default;
};

}
