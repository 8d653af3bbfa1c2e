#pragma once

#include <QString>
#include <QStringList>

namespace ZEMClient {

// Where this installation's service lives and the key it shares with it. Both
// come from ZEMClient.settings.json beside the executable, never from the code:
//   {"serverUrl": "...", "clientKeyBase64": "..."}
// A missing file or member takes the default. A file that cannot be read, is
// not JSON or not an object is treated as missing, and a member of another
// type than text as absent; each such problem is reported on stderr and kept
// in Problems for the user. No text of the file, and so never the key, is
// quoted in a report.
struct DeploymentSettings {
    QString ServerUrl;
    QString ClientKeyBase64;
    // What is wrong with the file, one sentence each, naming the file's full
    // path; empty when the file is sound or absent.
    QStringList Problems;

    static inline const QString FileName = QStringLiteral("ZEMClient.settings.json");
    static inline const QString DefaultServerUrl = QStringLiteral("http://127.0.0.1:8266");

    // The settings file of the program in that folder.
    static QString FilePath(const QString& programDirectory);
    static DeploymentSettings Load(const QString& programDirectory);

    bool operator==(const DeploymentSettings&) const = default;
};

}
