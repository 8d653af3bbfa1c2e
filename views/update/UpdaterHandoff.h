#pragma once

#include "service/DateTime.h"

#include <QString>
#include <QtGlobal>

namespace ZEMClient::Views {

// What the client hands to the updater for one launch. Made once and never
// changed: every member is const.
struct UpdaterHandoff {
    // 32 random bytes as 64 upper-case hexadecimal characters; also on the updater's command line.
    const QString Token;
    const QString PackagePath;
    // 64 lower-case hexadecimal characters.
    const QString PackageSha256;
    const QString TargetDirectory;
    const QString RestartExePath;
    const qint32 ParentProcessId = 0;
    const DateTimeOffset CreatedUtc;

    bool operator==(const UpdaterHandoff&) const = default;
};

// Creates or empties the file, private to the user, and leaves it whole and closed.
void WriteUpdaterHandoff(const QString& path, const UpdaterHandoff& handoff);

}
