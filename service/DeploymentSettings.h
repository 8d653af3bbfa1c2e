#pragma once

#include <QString>

namespace ZEMClient {

// Where this installation's service lives and the key it shares with it. Both
// come from ZEMClient.settings.json beside the executable, never from the code:
//   {"serverUrl": "...", "clientKeyBase64": "..."}
// A missing file or member takes the default; a malformed file is reported on
// stderr and treated as missing. The key is never logged.
struct DeploymentSettings {
    QString ServerUrl;
    QString ClientKeyBase64;

    static inline const QString FileName = QStringLiteral("ZEMClient.settings.json");
    static inline const QString DefaultServerUrl = QStringLiteral("http://127.0.0.1:8266");

    static DeploymentSettings Load(const QString& programDirectory);

    bool operator==(const DeploymentSettings&) const = default;
};

}
