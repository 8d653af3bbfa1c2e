#include "service/DeploymentSettings.h"

#include "service/Logging.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>

Q_LOGGING_CATEGORY(lcService, "zem.service")

namespace ZEMClient {
namespace {

    void TakeText(const nlohmann::json& document, const char* name, QString& target, const QString& path)
    {
        const auto member = document.find(name);
        if (member == document.end() || member->is_null())
            return;
        if (!member->is_string()) {
            qCWarning(lcService).noquote() << path
                                           << QStringLiteral(": member \"%1\" is not a string; using the default").arg(QLatin1String(name));
            return;
        }
        target = QString::fromStdString(member->get<std::string>());
    }

}

DeploymentSettings DeploymentSettings::Load(const QString& programDirectory)
{
    DeploymentSettings settings { DefaultServerUrl, QString() };
    const QString path = QDir(programDirectory).filePath(FileName);
    QFile file(path);
    if (!file.exists())
        return settings;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcService).noquote() << path << u": cannot be read:" << file.errorString();
        return settings;
    }

    nlohmann::json document;
    try {
        const QByteArray bytes = file.readAll();
        document = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
    } catch (const nlohmann::json::exception& e) {
        qCWarning(lcService).noquote() << path << u": malformed, using the defaults:" << QString::fromUtf8(e.what());
        return settings;
    }
    if (!document.is_object()) {
        qCWarning(lcService).noquote() << path << u": not a JSON object, using the defaults";
        return settings;
    }
    TakeText(document, "serverUrl", settings.ServerUrl, path);
    TakeText(document, "clientKeyBase64", settings.ClientKeyBase64, path);
    return settings;
}

}
