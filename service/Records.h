#pragma once

#include "service/DateTime.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace ZEMClient {

// The records that travel to and from the service. Members stand in wire order;
// a text a reply may leave out is an optional, whatever the service promises,
// because reading fills only what the reply holds.

struct SecureEnvelope {
    std::optional<QString> Tag;
    std::optional<QString> Data;

    bool operator==(const SecureEnvelope&) const = default;
};

struct CheckRequest {
    std::optional<QString> ClientVersion;

    bool operator==(const CheckRequest&) const = default;
};

struct UpdateCheckRequest {
    std::optional<QString> ClientVersion;

    bool operator==(const UpdateCheckRequest&) const = default;
};

struct NotificationRequest {
    std::optional<QString> ClientVersion;

    bool operator==(const NotificationRequest&) const = default;
};

struct ListFilesRequest {
    std::optional<QString> RelativePath;

    bool operator==(const ListFilesRequest&) const = default;
};

struct DownloadFileRequest {
    std::optional<QString> RelativePath;

    bool operator==(const DownloadFileRequest&) const = default;
};

struct CheckResponse {
    bool Ok = false;
    std::optional<QString> Service;
    std::optional<QString> Message;
    std::optional<QString> ClientVersion;
    std::optional<DateTimeOffset> ServerTime;

    bool operator==(const CheckResponse&) const = default;
};

struct UpdateCheckResponse {
    std::optional<QString> Status;
    std::optional<QString> LatestVersion;
    std::optional<QString> UpdateFileName;
    bool ForceUpdate = false;

    bool operator==(const UpdateCheckResponse&) const = default;
};

struct NotificationResponse {
    std::optional<QString> Status;
    std::optional<QString> NotificationContent;

    bool operator==(const NotificationResponse&) const = default;
};

struct FileItemDto {
    std::optional<QString> Name;
    std::optional<QString> RelativePath;
    bool IsDirectory = false;
    std::optional<qint64> Size;
    DateTime LastWriteTimeUtc;

    bool operator==(const FileItemDto&) const = default;
};

// A listing keeps a JSON null entry as an absent item, in its place.
using FileItemList = QList<std::optional<FileItemDto>>;

struct ListFilesResponse {
    bool Ok = false;
    std::optional<QString> RelativePath;
    std::optional<FileItemList> Items;

    bool operator==(const ListFilesResponse&) const = default;
};

// Download progress for the caller; never part of a request or reply body.
struct DownloadProgressInfo {
    qint64 DownloadedBytes = 0;
    qint64 TotalBytes = 0;

    // From 0 to 100 while the download runs; 0 when the length is unknown.
    double Percent() const { return TotalBytes > 0 ? static_cast<double>(DownloadedBytes) * 100.0 / static_cast<double>(TotalBytes) : 0.0; }

    bool operator==(const DownloadProgressInfo&) const = default;
};

}
