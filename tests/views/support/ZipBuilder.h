#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <memory>
#include <string>
#include <vector>

// Writes real ZIP archives with libzip for the tests: files (deflated),
// folders and symbolic links as Info-ZIP stores them.
class ZipBuilder {
public:
    ZipBuilder& File(const QString& name, const QByteArray& bytes)
    {
        m_entries.push_back({ name.toStdString(), bytes.toStdString(), Kind::File });
        return *this;
    }
    ZipBuilder& Folder(const QString& name)
    {
        m_entries.push_back({ name.toStdString(), {}, Kind::Folder });
        return *this;
    }
    ZipBuilder& Link(const QString& name, const QString& target)
    {
        m_entries.push_back({ name.toStdString(), target.toStdString(), Kind::Link });
        return *this;
    }

    // Writes the archive; false when libzip refuses.
    bool WriteTo(const QString& path) const
    {
        int error = 0;
        zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive)
            return false;
        for (const Entry& entry : m_entries) {
            zip_int64_t index = -1;
            if (entry.kind == Kind::Folder) {
                index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
                index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
                if (index < 0 && source)
                    zip_source_free(source);
            }
            if (index < 0) {
                zip_discard(archive);
                return false;
            }
            if (entry.kind == Kind::Link)
                zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777) << 16);
        }
        return zip_close(archive) == 0;
    }

private:
    enum class Kind { File, Folder, Link };
    struct Entry {
        std::string name;
        std::string data;
        Kind kind;
    };
    std::vector<Entry> m_entries;
};

// Every path below the folder, relative to it and sorted, to compare what an
// extraction left with what was expected; links are listed, not followed.
inline QStringList Tree(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(folder).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}
