#pragma once

#include <QStringList>
#include <QStringView>

#include <optional>

namespace ZEMClient::Views {

// A name that Windows reduces to nothing, or to "." or "..": it names no
// folder of its own.
bool IsOnlyDotsAndBlanks(QStringView name);

// Where an entry lands inside the target folder, as folder names from the
// target down; empty for the target itself. None for a name that could land
// anywhere else, on any system: an absolute path, a drive letter, a ".."
// that climbs above the target, a name of only dots and blanks (Windows
// drops those); and none for a name that Windows cannot hold: one ending in
// a dot or a blank, a device name, a colon (a file's stream), a control
// character or one of < > " | ? *. Backslashes separate folders, as Windows
// tools write them.
std::optional<QStringList> EntryPathSegments(QStringView name);

// Why an entry's name is refused: it could land outside the target folder,
// or it names nothing that Windows can hold.
enum class EntryNameFault { Outside, NotForWindows };

// The segments of EntryPathSegments, or why there are none.
std::optional<EntryNameFault> PlaceEntry(QStringView name, QStringList& segments);

}
