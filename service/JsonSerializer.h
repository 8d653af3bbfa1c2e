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
// skipped whatever valid value they hold, absent members defaulted. The JSON
// literal null gives none. Any breach, a NUL or other stray byte among them,
// throws JsonError naming the member's path; a name in the path is cut to 100
// UTF-16 units. A list of more than MaxListEntries entries fails at the first
// entry beyond. Time and memory grow linearly with the body.
template <WireRecord T> std::optional<T> Deserialize(QByteArrayView body);

inline constexpr int MaxDepth = 64;
inline constexpr qsizetype MaxListEntries = 100'000;

}
