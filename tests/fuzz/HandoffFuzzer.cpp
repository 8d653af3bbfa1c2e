// The updater's handoff file: whatever the record holds, the file is plain
// ASCII with CR LF line ends and no final line break, and it reads back, as
// JSON, as the same record.
#include "FuzzSupport.h"

#include "service/DateTime.h"
#include "views/update/UpdaterHandoff.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using namespace ZEMClient;

QString Text(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made once for the whole run, so every input overwrites the same handoff.json in one folder.
    static QTemporaryDir folder;
    Fuzz::Input input(data, size);
    qint64 ticks = 0;
    // Eight bytes build the tick count big-endian; missing bytes read as zero, so a short input
    // gives small values.
    for (int i = 0; i < 8; ++i)
        ticks = (ticks << 8) | input.TakeByte();
    const int offset = int(input.TakeByte()) * 7 - 840; // -14:00 .. +15:45, some beyond a real offset
    qint32 pid = 0;
    // The shift goes through quint32, so the fourth byte can set the sign bit and negative ids are
    // written too.
    for (int i = 0; i < 4; ++i)
        pid = qint32((quint32(pid) << 8) | input.TakeByte());
    // Each text field stops at a NUL byte, which is dropped; only the last field, taking the rest,
    // can hold NULs.
    const QString token = QString::fromUtf8(input.TakeUntil('\0'));
    const QString package = QString::fromUtf8(input.TakeUntil('\0'));
    const QString sha = QString::fromUtf8(input.TakeUntil('\0'));
    const QString target = QString::fromUtf8(input.TakeUntil('\0'));
    const QString restart = QString::fromUtf8(input.TakeRest());

    // Masking the sign bit first keeps the remainder in 0..MaxTicks, since a negative dividend
    // would give a negative remainder.
    const qint64 clock = (ticks & std::numeric_limits<qint64>::max()) % (MaxTicks + 1);
    // Byte 255 gives 945 minutes, which is clamped here to 840, or +14:00.
    const DateTimeOffset created { clock, std::clamp(offset, -840, 840) };
    // A clock near either end of the range, moved by the offset, can leave 0..MaxTicks, and such
    // records are not written.
    if (created.UtcTicks() < 0 || created.UtcTicks() > MaxTicks)
        return 0;
    const Views::UpdaterHandoff handoff { token, package, sha, target, restart, pid, created };

    const QString path = folder.filePath(QStringLiteral("handoff.json"));
    Views::WriteUpdaterHandoff(path, handoff);
    QFile file(path);
    FUZZ_REQUIRE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    FUZZ_REQUIRE(!bytes.endsWith('\n') && !bytes.endsWith('\r'));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Any byte of 0x80 or above fails the range test, so non-ASCII text must come out escaped.
        FUZZ_REQUIRE(c >= 0x20 && c < 0x7F || c == '\r' || c == '\n');
        if (c == '\n')
            FUZZ_REQUIRE(i > 0 && bytes[i - 1] == '\r');
        if (c == '\r')
            FUZZ_REQUIRE(i + 1 < bytes.size() && bytes[i + 1] == '\n');
    }

    // Values escape every quote, so a quoted name with its colon can only be the member itself.
    qsizetype previous = -1;
    for (const char* name : { "\"token\": ", "\"package_path\": ", "\"package_sha256\": ", "\"target_directory\": ",
             "\"restart_exe_path\": ", "\"parent_process_id\": ", "\"created_utc\": " }) {
        const qsizetype at = bytes.indexOf(name);
        // The first index must be at least 0, so a missing member fails as well as one out of
        // order.
        FUZZ_REQUIRE(at > previous);
        previous = at;
    }

    const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    // Seven members, so the file holds no extra member beyond those checked below.
    FUZZ_REQUIRE(json.size() == 7);
    FUZZ_REQUIRE(Text(json.at("token")) == token);
    FUZZ_REQUIRE(Text(json.at("package_path")) == package);
    FUZZ_REQUIRE(Text(json.at("package_sha256")) == sha);
    FUZZ_REQUIRE(Text(json.at("target_directory")) == target);
    FUZZ_REQUIRE(Text(json.at("restart_exe_path")) == restart);
    FUZZ_REQUIRE(json.at("parent_process_id").get<qint64>() == pid);
    const std::optional<IsoDateTimeText> stamp = ParseIsoDateTime(Text(json.at("created_utc")));
    FUZZ_REQUIRE(stamp.has_value());
    const std::optional<DateTimeOffset> back = ToDateTimeOffset(*stamp);
    FUZZ_REQUIRE(back.has_value());
    // Only the instant is compared, not the offset written with it.
    FUZZ_REQUIRE(back->UtcTicks() == created.UtcTicks());
    return 0;
}
