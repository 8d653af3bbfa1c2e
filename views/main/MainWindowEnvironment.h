#pragma once

#include "service/ZemApiClient.h"

#include <QString>
#include <QStringList>

namespace ZEMClient::Views {

// What the main window takes from the installation it runs in: fixed for one
// run, read once before the window is built. The program reads them from the
// system; tests hand in temporary folders, their own service and short limits.
struct MainWindowEnvironment {
    QString CurrentClientVersion;
    QString DefaultServerUrl;
    QString UserAgent;
    // Never logged or shown.
    QString ClientAesKeyBase64;
    // Beside the executable: downloads, update packages, the mod loader.
    QString ProgramDirectory;
    // The user's own settings: the offline game folder, the updater handoff.
    QString LocalSettingsDirectory;
    ZemApiTimeLimits ClientTimeLimits;
    // What was wrong with the deployment settings file, for the run log.
    QStringList DeploymentSettingsProblems;
    // A folder of the installation that the program cannot use, and what
    // that costs, for the run log.
    QStringList FolderProblems;

    static inline const QString DefaultUserAgent = QStringLiteral("ZEMClient/Emberline");

    // The running program's version, folders and deployment settings.
    static MainWindowEnvironment FromSystem();
    // The same for the program installed in programDirectory, whose user
    // keeps their settings in localSettingsDirectory.
    static MainWindowEnvironment FromInstallation(const QString& programDirectory, const QString& localSettingsDirectory);
};

}
