#pragma once

#include "service/AppJsonSerializerContext.h"
#include "service/JsonWriter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace ZEMClient::JsonSerializer {

// A record as JSON: compact for the wire, indented for the run log's dumps.
template <WireRecord T> QByteArray Serialize(const T& record, JsonWriter::Layout layout = JsonWriter::Layout::Compact);

// A reply body read as a record under the reply rules: one JSON value, a UTF-8
// byte-order mark skipped, no comments or trailing commas, nesting of at most
// 64 levels, member names matched without regard to case, unknown members
// skipped, absent members defaulted. The JSON literal null gives none.
// Any breach throws JsonError naming the member's path.
template <WireRecord T> std::optional<T> Deserialize(QByteArrayView body);

inline constexpr int MaxDepth = 64;

}
