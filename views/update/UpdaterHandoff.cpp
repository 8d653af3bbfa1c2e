#include "views/update/UpdaterHandoff.h"

#include "service/Errors.h"
#include "service/JsonWriter.h"

#include <QFile>

namespace ZEMClient::Views {

namespace {

    // Indented by two blanks, CR LF between lines and none after the closing
    // brace, every member always present in its fixed order, escaped so the
    // file is plain ASCII.
    QByteArray UpdaterHandoffJson(const UpdaterHandoff& handoff)
    {
        JsonWriter writer(JsonWriter::Layout::Indented);
        writer.BeginObject();
        writer.Name(u"token");
        writer.String(QStringView(handoff.Token));
        writer.Name(u"package_path");
        writer.String(QStringView(handoff.PackagePath));
        writer.Name(u"package_sha256");
        writer.String(QStringView(handoff.PackageSha256));
        writer.Name(u"target_directory");
        writer.String(QStringView(handoff.TargetDirectory));
        writer.Name(u"restart_exe_path");
        writer.String(QStringView(handoff.RestartExePath));
        writer.Name(u"parent_process_id");
        writer.Int64(handoff.ParentProcessId);
        writer.Name(u"created_utc");
        writer.String(QStringView(FormatIso(handoff.CreatedUtc)));
        writer.EndObject();
        return writer.Bytes();
    }

}

void WriteUpdaterHandoff(const QString& path, const UpdaterHandoff& handoff)
{
    const QByteArray bytes = UpdaterHandoffJson(handoff);
    // The file carries the token: readable by the user alone, from the moment it exists.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw FileSystemError(u"The file \"" + path + u"\" cannot be created: " + file.errorString());
    // An existing file keeps its old permissions when it is opened.
    if (!file.setPermissions(ownerOnly))
        throw FileSystemError(u"The file \"" + path + u"\" cannot be made private: " + file.errorString());
    // The updater reads the file as soon as it starts, so it must be whole and closed before then.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemError(u"The file \"" + path + u"\" cannot be written: " + file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(u"The file \"" + path + u"\" cannot be written: " + file.errorString());
}

}
