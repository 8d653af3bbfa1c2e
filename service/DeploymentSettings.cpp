/*
 * Loads the deployment settings file that sits beside the program. Load starts from the defaults
 * and returns them unchanged, with one problem sentence, when the file cannot be opened, is not
 * valid JSON, or is not an object. A Reader takes each text member in turn, logs each problem to
 * the service log category and collects it in Problems. For a parse error, Position turns the
 * failing byte offset into a line and column, so that no text from the file appears in a report.
 */
#include "service/DeploymentSettings.h"

#include "service/Logging.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>

#include <algorithm>

// Defines the category that Reader::Report logs to.
Q_LOGGING_CATEGORY(lcService, "zem.service")

namespace ZEMClient {
namespace {

    QString Quoted(const QString& path)
    {
        return QStringLiteral("“") + QDir::toNativeSeparators(path) + QStringLiteral("”");
    }

    // Line and column, both from 1, of the character at byte `offset`; the
    // column counts characters, not bytes, and a leading byte-order mark is none.
    std::pair<int, int> Position(const QByteArray& bytes, qsizetype offset)
    {
        // Clamping covers an offset of -1 when the library reports byte 0, and any value past the
        // end.
        offset = std::clamp<qsizetype>(offset, 0, bytes.size());
        int line = 1;
        int column = 1;
        // The byte-order mark's three bytes are skipped rather than counted as columns; min keeps
        // start within offset.
        const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? std::min<qsizetype>(3, offset) : 0;
        for (qsizetype at = start; at < offset; ++at) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            if (byte == '\n') {
                ++line;
                column = 1;
            } else if ((byte & 0xC0) != 0x80) {
                ++column;
            }
        }
        return { line, column };
    }

    class Reader {
    public:
        Reader(DeploymentSettings& settings, QString path)
            : m_settings(settings)
            , m_path(std::move(path))
        {
        }

        void Report(const QString& problem)
        {
            // The sentence names the file and what is wrong, never its content.
            qCWarning(lcService).noquote() << problem;
            m_settings.Problems.append(problem);
        }

        // A missing or null member leaves the default in place. A value of another type is
        // reported by member name only, and the target is left unchanged.
        void TakeText(const nlohmann::json& document, const char* name, QString& target)
        {
            const auto member = document.find(name);
            if (member == document.end() || member->is_null())
                return;
            if (!member->is_string()) {
                Report(QStringLiteral("设置文件%1中 %2 的值不是字符串，没有采用。").arg(Quoted(m_path), QLatin1String(name)));
                return;
            }
            target = QString::fromStdString(member->get<std::string>());
        }

        const QString& Path() const { return m_path; }

    private:
        DeploymentSettings& m_settings;
        QString m_path;
    };

}

QString DeploymentSettings::FilePath(const QString& programDirectory)
{
    return QDir(programDirectory).filePath(FileName);
}

DeploymentSettings DeploymentSettings::Load(const QString& programDirectory)
{
    // Defaults first, so every early return below still yields usable settings.
    DeploymentSettings settings { DefaultServerUrl, QString(), {} };
    Reader reader(settings, FilePath(programDirectory));
    QFile file(reader.Path());
    // An absent file is normal and is not reported.
    if (!file.exists())
        return settings;
    if (!file.open(QIODevice::ReadOnly)) {
        reader.Report(QStringLiteral("无法读取设置文件%1（%2），其中的设置都没有采用。").arg(Quoted(reader.Path()), file.errorString()));
        return settings;
    }

    const QByteArray bytes = file.readAll();
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
    } catch (const nlohmann::json::parse_error& e) {
        // The library's own message quotes the text it last read, which may be the key.
        const auto [line, column] = Position(bytes, static_cast<qsizetype>(e.byte) - 1);
        reader.Report(QStringLiteral("设置文件%1不是合法的 JSON（第 %2 行第 %3 列），其中的设置都没有采用。")
                          .arg(Quoted(reader.Path()))
                          .arg(line)
                          .arg(column));
        return settings;
    }
    if (!document.is_object()) {
        reader.Report(QStringLiteral("设置文件%1的内容不是 JSON 对象，其中的设置都没有采用。").arg(Quoted(reader.Path())));
        return settings;
    }
    reader.TakeText(document, "serverUrl", settings.ServerUrl);
    reader.TakeText(document, "clientKeyBase64", settings.ClientKeyBase64);
    return settings;
}

}
