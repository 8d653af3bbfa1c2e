/*
 * Maps each wire record type to a compile-time tuple of JsonMember entries, each pairing a JSON
 * member name with a pointer to the field it fills. The primary AppJsonSerializerContext is only
 * declared, so WireRecord holds exactly for the types specialised here, and reading and writing
 * code can constrain on it and walk Members. ZEM_MEMBER builds each entry from the field's
 * declared type and turns the name literal into UTF-16; it is undefined at the end so it stays
 * local to this header.
 */
#pragma once

#include "service/Records.h"

#include <string_view>
#include <tuple>

namespace ZEMClient {

// The member tables of the wire records, fixed at build time: each member's
// JSON name and the field it fills, in wire order. Reading and writing walk
// these tables; nothing about a record is looked up at run time.
template <typename Record, typename Value> struct JsonMember {
    // Every name comes from a string literal with static storage, so the view never dangles.
    std::u16string_view Name;
    // Value is the field's own declared type, so the member pointer matches the field exactly.
    Value Record::*Field;
};

// Left undefined: a record without a specialisation is an incomplete type and fails WireRecord.
template <typename Record> struct AppJsonSerializerContext;

template <typename T>
concept WireRecord = requires
{
    AppJsonSerializerContext<T>::Members;
};

// u##Json pastes the prefix onto the literal, so "tag" becomes u"tag".
#define ZEM_MEMBER(Record, Field, Json)                                                                                                    \
    JsonMember<Record, decltype(Record::Field)>                                                                                            \
    {                                                                                                                                      \
        u##Json, &Record::Field                                                                                                            \
    }

template <> struct AppJsonSerializerContext<SecureEnvelope> {
    // Class template argument deduction gives the tuple one element type per entry, such as
    // JsonMember<SecureEnvelope, decltype(SecureEnvelope::Tag)>.
    static constexpr std::tuple Members {
        ZEM_MEMBER(SecureEnvelope, Tag, "tag"),
        ZEM_MEMBER(SecureEnvelope, Data, "data"),
    };
};

template <> struct AppJsonSerializerContext<CheckRequest> {
    static constexpr std::tuple Members { ZEM_MEMBER(CheckRequest, ClientVersion, "clientVersion") };
};

template <> struct AppJsonSerializerContext<UpdateCheckRequest> {
    static constexpr std::tuple Members { ZEM_MEMBER(UpdateCheckRequest, ClientVersion, "clientVersion") };
};

template <> struct AppJsonSerializerContext<NotificationRequest> {
    static constexpr std::tuple Members { ZEM_MEMBER(NotificationRequest, ClientVersion, "clientVersion") };
};

template <> struct AppJsonSerializerContext<ListFilesRequest> {
    static constexpr std::tuple Members { ZEM_MEMBER(ListFilesRequest, RelativePath, "relativePath") };
};

template <> struct AppJsonSerializerContext<DownloadFileRequest> {
    static constexpr std::tuple Members { ZEM_MEMBER(DownloadFileRequest, RelativePath, "relativePath") };
};

template <> struct AppJsonSerializerContext<CheckResponse> {
    static constexpr std::tuple Members {
        ZEM_MEMBER(CheckResponse, Ok, "ok"),
        ZEM_MEMBER(CheckResponse, Service, "service"),
        ZEM_MEMBER(CheckResponse, Message, "message"),
        ZEM_MEMBER(CheckResponse, ClientVersion, "clientVersion"),
        ZEM_MEMBER(CheckResponse, ServerTime, "serverTime"),
    };
};

// These wire names are snake_case while most other records use camelCase; each name is written
// out, and nothing derives it from the field name.
template <> struct AppJsonSerializerContext<UpdateCheckResponse> {
    static constexpr std::tuple Members {
        ZEM_MEMBER(UpdateCheckResponse, Status, "status"),
        ZEM_MEMBER(UpdateCheckResponse, LatestVersion, "latest_version"),
        ZEM_MEMBER(UpdateCheckResponse, UpdateFileName, "update_file_name"),
        ZEM_MEMBER(UpdateCheckResponse, ForceUpdate, "force_update"),
    };
};

template <> struct AppJsonSerializerContext<NotificationResponse> {
    static constexpr std::tuple Members {
        ZEM_MEMBER(NotificationResponse, Status, "status"),
        ZEM_MEMBER(NotificationResponse, NotificationContent, "notification_content"),
    };
};

template <> struct AppJsonSerializerContext<FileItemDto> {
    static constexpr std::tuple Members {
        ZEM_MEMBER(FileItemDto, Name, "name"),
        ZEM_MEMBER(FileItemDto, RelativePath, "relativePath"),
        ZEM_MEMBER(FileItemDto, IsDirectory, "isDirectory"),
        ZEM_MEMBER(FileItemDto, Size, "size"),
        ZEM_MEMBER(FileItemDto, LastWriteTimeUtc, "lastWriteTimeUtc"),
    };
};

template <> struct AppJsonSerializerContext<ListFilesResponse> {
    static constexpr std::tuple Members {
        ZEM_MEMBER(ListFilesResponse, Ok, "ok"),
        ZEM_MEMBER(ListFilesResponse, RelativePath, "relativePath"),
        ZEM_MEMBER(ListFilesResponse, Items, "items"),
    };
};

#undef ZEM_MEMBER

}
