/*
 * A loopback HTTP service for tests, built on httplib, that checks and records every POST it gets
 * and answers it. Each connection is read through a stream that keeps the raw bytes, so the
 * headers can be recorded in the order they arrived. Each request is checked as an encrypted
 * envelope: timestamp and nonce headers, then an AES-256-GCM body bound to those headers. An
 * accepted request is answered by the next scripted reply if one is queued, or else by built-in
 * endpoints that report status and update settings and list or stream files under a root folder.
 * One mutex in the shared State guards the record, the script queue, the nonces and the settings;
 * Start binds and runs the listener on its own thread, and Stop wakes any stalled reply before
 * joining it.
 */
#include "ZemTestService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace ZemTest {

namespace {

    using Json = nlohmann::json;

    // Each char is cast to unsigned char before tolower, because passing a negative char to
    // tolower is undefined.
    bool EqualsIgnoringCase(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }

    // The header block of a request as it came, split into its lines.
    HeaderList ParseHeaderBlock(const std::string& raw)
    {
        // Names are kept as sent and duplicates are kept. Lines without a colon are skipped, and
        // values lose leading and trailing blanks and tabs. Example: "POST / HTTP/1.1\r\nA:  x
        // \r\n\r\n" gives one pair ("A", "x").
        HeaderList headers;
        // The first CR LF ends the request line, so header lines start after it.
        std::size_t pos = raw.find("\r\n");
        while (pos != std::string::npos) {
            const std::size_t start = pos + 2;
            const std::size_t end = raw.find("\r\n", start);
            // The loop stops at the empty line that ends the headers, or when no CR LF follows.
            // Any body bytes already captured after that line are ignored.
            if (end == std::string::npos || end == start)
                break;
            const std::string line = raw.substr(start, end - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::size_t valueStart = colon + 1;
                while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t'))
                    ++valueStart;
                std::size_t valueEnd = line.size();
                while (valueEnd > valueStart && (line[valueEnd - 1] == ' ' || line[valueEnd - 1] == '\t'))
                    --valueEnd;
                headers.emplace_back(line.substr(0, colon), line.substr(valueStart, valueEnd - valueStart));
            }
            // The next search starts at this line's own CR LF, whose two bytes are skipped by
            // start = pos + 2.
            pos = end;
        }
        return headers;
    }

    // Reads the socket like httplib's own stream, and keeps a copy of every
    // byte read so that the header block can be seen as it was sent.
    class RecordingStream final : public httplib::Stream {
    public:
        // The stopping flag is held by reference, so the server that owns it must outlive the
        // stream.
        RecordingStream(int socket, int readTimeoutMs, int writeTimeoutMs, const std::atomic<bool>& stopping)
            : m_socket(socket)
            , m_stopping(stopping)
            , m_readTimeoutMs(readTimeoutMs)
            , m_writeTimeoutMs(writeTimeoutMs)
        {
        }

        bool is_readable() const override { return Wait(POLLIN, m_readTimeoutMs); }
        bool is_writable() const override { return Wait(POLLOUT, m_writeTimeoutMs); }

        // Returns -1 when nothing becomes readable before the timeout or the stop. Only bytes
        // actually received are appended to Captured; a return of 0 means the peer closed.
        ssize_t read(char* ptr, size_t size) override
        {
            if (!is_readable())
                return -1;
            const ssize_t n = ::recv(m_socket, ptr, size, 0);
            if (n > 0)
                Captured.append(ptr, static_cast<std::size_t>(n));
            return n;
        }

        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t write(const char* ptr, size_t size) override
        {
            if (!is_writable())
                return -1;
            return ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        }

        void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
        void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
        socket_t socket() const override { return m_socket; }

        std::string Captured;

    private:
        // Waits in slices, so that stopping the service ends a write to a
        // client that no longer reads.
        bool Wait(short events, int timeoutMs) const
        {
            // With a 5000 ms timeout this is at most 100 polls of 50 ms each, so a stop is noticed
            // within about 50 ms. A poll error returns false.
            for (int waited = 0; waited < timeoutMs && !m_stopping; waited += 50) {
                pollfd descriptor { m_socket, events, 0 };
                const int ready = ::poll(&descriptor, 1, std::min(50, timeoutMs - waited));
                if (ready != 0)
                    return ready > 0;
            }
            return false;
        }

        // Only IPv4 is decoded, which fits a listener bound to 127.0.0.1. If the query fails, ip
        // and port are left as they were.
        void Address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const
        {
            sockaddr_in address {};
            socklen_t length = sizeof(address);
            if (query(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
            ip = text;
            port = ntohs(address.sin_port);
        }

        int m_socket;
        const std::atomic<bool>& m_stopping;
        int m_readTimeoutMs;
        int m_writeTimeoutMs;
    };

    // Set in the request callback and read by Handle, both on the thread that serves the
    // connection. Each worker thread has its own copy, so concurrent connections do not see each
    // other's headers.
    thread_local HeaderList t_headersInOrder;

    class RecordingServer final : public httplib::Server {
    public:
        std::atomic<bool> stopping { false };

    private:
        // One connection is served for up to 100 requests, or until a request fails, httplib marks
        // the connection closed, the service stops, or no request arrives in time. The socket is
        // shut down and closed here in every case.
        bool process_and_close_socket(socket_t sock) override
        {
            RecordingStream stream(sock, 5000, 5000, stopping);
            bool result = false;
            for (int served = 0; served < 100 && !stopping; ++served) {
                if (!WaitForRequest(sock))
                    break;
                bool closed = false;
                // Cleared before each request, so Captured holds only the bytes of the request now
                // being read.
                stream.Captured.clear();
                result = process_request(stream, false, closed, [&stream](httplib::Request& request) {
                    t_headersInOrder = ParseHeaderBlock(stream.Captured);
                    // Replies are encoded only when a test asks for it, so
                    // httplib must not compress on its own.
                    request.headers.erase("Accept-Encoding");
                });
                if (!result || closed)
                    break;
            }
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
            return result;
        }

        // Waits at most 50 slices of 100 ms (5 s) for an idle keep-alive connection to send its
        // next request, checking the stop flag between slices.
        bool WaitForRequest(int sock) const
        {
            for (int slice = 0; slice < 50 && !stopping; ++slice) {
                pollfd descriptor { sock, POLLIN, 0 };
                const int ready = ::poll(&descriptor, 1, 100);
                if (ready != 0)
                    return ready > 0;
            }
            return false;
        }
    };

    // The output buffer is sized by deflateBound, so one deflate call with Z_FINISH has room for
    // everything and must end the stream. windowBits 15 + 16 makes zlib write a gzip wrapper; 15
    // alone writes the zlib wrapper that the HTTP "deflate" coding uses. Any failure throws.
    std::string Compress(const std::string& data, ScriptedReply::Coding coding)
    {
        z_stream stream {};
        const int windowBits = coding == ScriptedReply::Coding::Gzip ? 15 + 16 : 15;
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
        if (result != Z_STREAM_END)
            throw std::runtime_error("deflate failed");
        // total_out is the number of compressed bytes, so the unused tail of the buffer is
        // dropped.
        out.resize(stream.total_out);
        return out;
    }

    // Formats the time as ISO 8601 UTC with seven fractional digits of 100 ns ticks. Example: 1.5
    // s after the epoch gives 15'000'000 ticks, so 1 second and fraction 5000000, which prints as
    // "1970-01-01T00:00:01.5000000Z".
    std::string IsoUtc(std::filesystem::file_time_type time)
    {
        const auto system = std::chrono::file_clock::to_sys(time);
        const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count() / 100;
        const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
        std::tm parts {};
        gmtime_r(&seconds, &parts);
        char text[64];
        std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(ticks % 10'000'000));
        return text;
    }

    // Each byte that is not a letter, a digit or one of the listed punctuation marks becomes %XX
    // in uppercase hex, so each UTF-8 byte is encoded separately. Example: "é" (bytes C3 A9)
    // becomes "%C3%A9".
    std::string PercentEncode(const std::string& text)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
                out += static_cast<char>(c);
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    // Every byte outside printable ASCII, and every quote and backslash, becomes '_', so the
    // quoted filename= value needs no escaping. Example: "é.zip" becomes "__.zip", one underscore
    // per UTF-8 byte.
    std::string AsciiFallback(const std::string& name)
    {
        std::string out;
        for (unsigned char c : name)
            out += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
        return out;
    }

}

// Returns the first header whose name matches without regard to case, in arrival order, or nullopt
// if there is none.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const
{
    for (const auto& [key, value] : Headers)
        if (EqualsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

// Only the standard alphabet is taken: no whitespace and no URL-safe letters. The length must be a
// multiple of four, and up to two trailing '=' are stripped; an '=' anywhere else is rejected.
// Empty text decodes to an empty string. Example: "TWE=" has one pad and three characters, which
// is 18 bits and so two bytes, "Ma"; the two leftover bits are dropped.
std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string out;
    unsigned accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = value(text[i]);
        if (v < 0)
            return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return out;
}

// Key, nonce and tag must be 32, 12 and 16 bytes, or the result is nullopt. The associated data
// goes in first, with no output buffer. The tag is set before the final step, which fails when
// authentication fails, so plaintext is returned only when the tag matches.
std::optional<std::string> OpenAesGcm(
    std::string_view key, std::string_view nonce, std::string_view ciphertext, std::string_view tag, std::string_view associatedData)
{
    if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    auto bytes = [](std::string_view view) { return reinterpret_cast<const unsigned char*>(view.data()); };
    int length = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    if (!associatedData.empty()
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData), static_cast<int>(associatedData.size())) != 1)
        return std::nullopt;
    // GCM output is the same length as its input, so the buffer is sized to the ciphertext, and
    // the final step adds no bytes.
    std::string plaintext(ciphertext.size(), '\0');
    int total = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length, bytes(ciphertext),
                static_cast<int>(ciphertext.size()))
            != 1)
            return std::nullopt;
        total = length;
    }
    // Copied because the tag control takes a writable pointer while the view is const.
    std::string tagCopy(tag);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + total, &length) != 1)
        return std::nullopt;
    return plaintext;
}

struct ZemTestService::State {
    std::filesystem::path root;
    std::string key;
    RecordingServer server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::deque<ScriptedReply> scripts;
    std::set<std::string> nonces;
    std::string notification;
    std::string latestVersion = "1.0.0";
    std::string updateFileName = "updates/ZEMClient-1.0.0.zip";
    bool forceUpdate = false;
    std::chrono::seconds skew { 300 };

    void Handle(const httplib::Request& request, httplib::Response& response);
    std::string CheckEnvelope(const httplib::Request& request, const HeaderList& headers, std::optional<std::string>& plaintext);
    void Serve(const std::string& path, const Json& body, httplib::Response& response);
    void ServeScript(ScriptedReply script, httplib::Response& response);
    std::optional<std::filesystem::path> Resolve(const std::string& relativePath) const;
    void StallFor(std::chrono::milliseconds duration);
};

// Returns when the duration has passed or as soon as Stop sets stopping, so a stalled reply cannot
// hold up shutdown.
void ZemTestService::State::StallFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex);
    wake.wait_for(lock, duration, [this] { return stopping; });
}

// Returns an empty string when the request is accepted, or else the first reason it is refused.
// plaintext is left set only on acceptance. The checks run in order: headers, timestamp, skew,
// nonce, body shape, Base64, decryption, replay, and then JSON.
std::string ZemTestService::State::CheckEnvelope(
    const httplib::Request& request, const HeaderList& headers, std::optional<std::string>& plaintext)
{
    auto header = [&headers](std::string_view name) -> std::optional<std::string> {
        for (const auto& [k, v] : headers)
            if (EqualsIgnoringCase(k, name))
                return v;
        return std::nullopt;
    };
    const auto userAgent = header("User-Agent");
    const auto timestamp = header("X-QJ-Timestamp");
    const auto nonceText = header("X-QJ-Nonce");
    if (!userAgent || !timestamp || !nonceText)
        return "missing User-Agent, X-QJ-Timestamp or X-QJ-Nonce";
    // The timestamp must be plain digits with no leading zero, and at most 18 of them, so stoll
    // cannot overflow.
    if (timestamp->empty() || timestamp->size() > 18
        || !std::all_of(timestamp->begin(), timestamp->end(), [](char c) { return c >= '0' && c <= '9'; })
        || (timestamp->size() > 1 && (*timestamp)[0] == '0'))
        return "timestamp is not plain decimal digits";
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Example: with a skew of 300 and a clock at 1000, timestamps from 700 through 1300 pass.
    if (std::llabs(std::stoll(*timestamp) - now) > skew.count())
        return "timestamp is outside the allowed skew";
    const auto nonce = DecodeBase64(*nonceText);
    // Twelve bytes encode as exactly 16 Base64 characters with no padding.
    if (!nonce || nonce->size() != 12 || nonceText->size() != 16)
        return "nonce is not 12 bytes of Base64";

    Json envelope;
    try {
        envelope = Json::parse(request.body);
    } catch (const Json::exception&) {
        return "body is not JSON";
    }
    // The body must have exactly the two members tag and data, both strings, so any extra member
    // is refused.
    if (!envelope.is_object() || envelope.size() != 2 || !envelope.contains("tag") || !envelope.contains("data")
        || !envelope["tag"].is_string() || !envelope["data"].is_string())
        return "body is not an envelope of tag and data";
    const auto tag = DecodeBase64(envelope["tag"].get<std::string>());
    const auto ciphertext = DecodeBase64(envelope["data"].get<std::string>());
    if (!tag || tag->size() != 16 || !ciphertext)
        return "tag or data is not Base64 of the right size";
    // The three header values, with the nonce as sent in Base64, are joined by '|' and
    // authenticated with the body, so changing any of them makes decryption fail.
    const std::string associatedData = *userAgent + "|" + *timestamp + "|" + *nonceText;
    plaintext = OpenAesGcm(key, *nonce, *ciphertext, *tag, associatedData);
    if (!plaintext)
        return "envelope does not open with this key and associated data";
    {
        std::lock_guard lock(mutex);
        // A nonce is recorded only after the envelope opens, so a request that fails earlier does
        // not use one up. A replay of a valid request is refused. Nonces are kept for the life of
        // the service.
        if (!nonces.insert(*nonce).second) {
            plaintext.reset();
            return "nonce was used before";
        }
    }
    if (!Json::accept(*plaintext)) {
        plaintext.reset();
        return "plaintext is not JSON";
    }
    return {};
}

// Every request is recorded, refused ones included, with their reason. The refusal and plaintext
// are copied first because the record is moved into the list. Only an accepted request takes a
// scripted reply, so a refused one leaves the queue as it was.
void ZemTestService::State::Handle(const httplib::Request& request, httplib::Response& response)
{
    RecordedRequest record;
    record.Method = request.method;
    record.Path = request.path;
    record.Headers = t_headersInOrder;
    record.RawBody = request.body;
    record.Refusal = CheckEnvelope(request, record.Headers, record.Plaintext);
    const bool accepted = record.Refusal.empty();
    const std::string refusal = record.Refusal;
    const std::optional<std::string> plaintext = record.Plaintext;
    std::optional<ScriptedReply> script;
    {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(record));
        if (accepted && !scripts.empty()) {
            script = std::move(scripts.front());
            scripts.pop_front();
        }
    }
    if (!accepted) {
        response.status = 401;
        response.set_content(Json { { "ok", false }, { "message", "refused: " + refusal } }.dump(), "application/json; charset=utf-8");
        return;
    }
    if (script) {
        ServeScript(std::move(*script), response);
        return;
    }
    // The plaintext already passed Json::accept, so this parse does not throw.
    Serve(request.path, Json::parse(*plaintext), response);
}

// Splits on both kinds of slash. A leading slash, any ':' or NUL, and any ".." segment are
// rejected, while empty and "." segments are skipped. Example: "a//./b/" resolves to root/a/b, and
// "" resolves to root itself.
std::optional<std::filesystem::path> ZemTestService::State::Resolve(const std::string& relativePath) const
{
    std::filesystem::path path = root;
    std::string segment;
    auto take = [&]() -> bool {
        if (segment == "..")
            return false;
        if (!segment.empty() && segment != ".")
            path /= segment;
        segment.clear();
        return true;
    };
    if (!relativePath.empty() && (relativePath[0] == '/' || relativePath[0] == '\\'))
        return std::nullopt;
    for (char c : relativePath) {
        if (c == ':' || c == '\0')
            return std::nullopt;
        if (c == '/' || c == '\\') {
            if (!take())
                return std::nullopt;
        } else
            segment += c;
    }
    if (!take())
        return std::nullopt;
    // A link inside the tree must not lead out of it either.
    std::error_code error;
    const auto canonicalRoot = std::filesystem::weakly_canonical(root, error);
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    // Compares the paths element by element, so the root must be a whole leading part of the
    // result; the second iterator goes unused.
    const auto [rootEnd, unused] = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), canonical.begin(), canonical.end());
    if (error || rootEnd != canonicalRoot.end())
        return std::nullopt;
    return path;
}

// body is the decrypted plaintext, and member gives null JSON for a missing name or a non-object
// body. The lock is held while the shared settings are read, and released before any file work, so
// slow listings and downloads do not block other requests.
void ZemTestService::State::Serve(const std::string& path, const Json& body, httplib::Response& response)
{
    const auto json = [&response](int status, const Json& value) {
        response.status = status;
        response.set_content(value.dump(), "application/json; charset=utf-8");
    };
    auto member = [&body](const char* name) -> Json { return body.is_object() && body.contains(name) ? body[name] : Json(); };
    std::unique_lock lock(mutex);
    if (path == "/check") {
        const auto now = std::chrono::file_clock::now();
        std::string serverTime = IsoUtc(now);
        // IsoUtc ends in 'Z'; it is replaced so the time ends in "+00:00".
        serverTime.back() = '+';
        serverTime += "00:00";
        json(200,
            { { "ok", true }, { "service", "ZEM" }, { "message", "running" }, { "clientVersion", member("clientVersion") },
                { "serverTime", serverTime } });
    } else if (path == "/zem/update-check") {
        // The reply is "up-to-date" only when no latest version is set or clientVersion equals it.
        // A clientVersion that is missing or not a string compares unequal and gets
        // "update-available".
        json(200,
            { { "status", latestVersion.empty() || member("clientVersion") == latestVersion ? "up-to-date" : "update-available" },
                { "latest_version", latestVersion }, { "update_file_name", updateFileName }, { "force_update", forceUpdate } });
    } else if (path == "/zem/notification") {
        json(200,
            { { "status", notification.empty() ? "no-notifications" : "has-notifications" }, { "notification_content", notification } });
    } else if (path == "/zem/update-list" || path == "/zem/download") {
        lock.unlock();
        const Json relative = member("relativePath");
        const std::string relativePath = relative.is_string() ? relative.get<std::string>() : std::string();
        const auto resolved = Resolve(relativePath);
        if (!resolved) {
            json(403, { { "ok", false }, { "message", "the path leaves the served folder" } });
            return;
        }
        if (path == "/zem/update-list") {
            if (!std::filesystem::is_directory(*resolved)) {
                json(404, { { "ok", false }, { "message", "no such folder" } });
                return;
            }
            // Folders sort before files, and each group is sorted by file name.
            std::vector<std::filesystem::directory_entry> entries(std::filesystem::directory_iterator(*resolved), {});
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                if (a.is_directory() != b.is_directory())
                    return a.is_directory();
                return a.path().filename() < b.path().filename();
            });
            Json items = Json::array();
            // Trailing separators are stripped so that children join with one '/'. Example:
            // "updates/" and "a.zip" give "updates/a.zip", while an empty path gives the bare
            // name.
            std::string prefix = relativePath;
            while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\'))
                prefix.pop_back();
            for (const auto& entry : entries) {
                const std::string name = entry.path().filename().string();
                items.push_back({ { "name", name }, { "relativePath", prefix.empty() ? name : prefix + "/" + name },
                    { "isDirectory", entry.is_directory() },
                    { "size", entry.is_directory() ? 0 : static_cast<long long>(entry.file_size()) },
                    { "lastWriteTimeUtc", IsoUtc(entry.last_write_time()) } });
            }
            json(200, { { "ok", true }, { "relativePath", relativePath }, { "items", items } });
            return;
        }
        if (!std::filesystem::is_regular_file(*resolved)) {
            response.status = 404;
            response.set_content("no such file", "text/plain; charset=utf-8");
            return;
        }
        const std::string name = resolved->filename().string();
        // The size is read once, before streaming. httplib then calls the provider with offsets,
        // and each call reads up to 256 KiB at that offset. When nothing is read, the provider
        // returns false and the response ends early.
        const auto size = static_cast<std::size_t>(std::filesystem::file_size(*resolved));
        response.status = 200;
        response.set_header(
            "Content-Disposition", "attachment; filename=\"" + AsciiFallback(name) + "\"; filename*=UTF-8''" + PercentEncode(name));
        // The shared pointers keep the file stream and the buffer alive for as long as httplib
        // holds the provider.
        auto file = std::make_shared<std::ifstream>(*resolved, std::ios::binary);
        auto chunk = std::make_shared<std::string>(256 * 1024, '\0');
        response.set_content_provider(
            size, "application/octet-stream", [file, chunk](size_t offset, size_t length, httplib::DataSink& sink) {
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(chunk->data(), static_cast<std::streamsize>(std::min(length, chunk->size())));
                const auto got = file->gcount();
                return got > 0 && sink.write(chunk->data(), static_cast<size_t>(got));
            });
    } else {
        json(404, { { "ok", false }, { "message", "no such endpoint" } });
    }
}

// The stall comes before any header is sent. With an Encoding set, the body is compressed and
// labelled. Otherwise ContentEncodingHeader only sets the header and the body goes out as given,
// so the header can name a coding the body does not have.
void ZemTestService::State::ServeScript(ScriptedReply script, httplib::Response& response)
{
    if (script.StallBeforeHeaders.count() > 0)
        StallFor(script.StallBeforeHeaders);
    response.status = script.Status;
    if (script.Location)
        response.set_header("Location", *script.Location);
    for (const auto& [name, value] : script.Headers)
        response.set_header(name, value);
    std::string body = script.Body;
    if (script.Encoding != ScriptedReply::Coding::Identity) {
        body = Compress(body, script.Encoding);
        response.set_header("Content-Encoding", script.Encoding == ScriptedReply::Coding::Gzip ? "gzip" : "deflate");
    } else if (script.ContentEncodingHeader) {
        response.set_header("Content-Encoding", *script.ContentEncodingHeader);
    }

    // A reply that is not streamed is set whole, and httplib sends its length. Chunking, a break
    // or a chunk delay each make the body go out through a provider.
    const bool streamed = script.Chunked || script.BreakAfter || script.ChunkDelay.count() > 0;
    if (!streamed) {
        response.body = std::move(body);
        if (script.ContentType)
            response.set_header("Content-Type", *script.ContentType);
        return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    // A break past the end sends the whole body and ends it as usual.
    const std::size_t limit = std::min(script.BreakAfter.value_or(shared->size()), shared->size());
    // A ChunkSize of 0 is taken as 1, since 0 would write nothing and never advance.
    const std::size_t chunkSize = std::max<std::size_t>(1, script.ChunkSize);
    const auto delay = script.ChunkDelay;
    // this is captured so that a delay between chunks goes through StallFor and Stop can wake it.
    // In the sized form the full size is announced, so a break leaves the client short of the
    // announced length.
    auto provide = [this, shared, limit, chunkSize, delay](size_t offset, httplib::DataSink& sink) {
        if (offset >= limit) {
            if (limit < shared->size())
                return false; // drop the connection mid-body
            sink.done();
            return true;
        }
        if (delay.count() > 0)
            StallFor(delay);
        const std::size_t n = std::min(chunkSize, limit - offset);
        return sink.write(shared->data() + offset, n);
    };
    const std::string contentType = script.ContentType.value_or("");
    if (script.Chunked)
        response.set_chunked_content_provider(
            contentType, [provide](size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
    else
        response.set_content_provider(
            shared->size(), contentType, [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    // When no type is scripted, any Content-Type added for the provider is removed, so the reply
    // carries none.
    if (!script.ContentType)
        response.headers.erase("Content-Type");
}

// Throws unless the key decodes to 32 bytes. One POST handler covers every path. It holds a raw
// State pointer, which stays valid because the destructor stops and joins the listener before
// m_state is freed.
ZemTestService::ZemTestService(std::filesystem::path root, const std::string& keyBase64)
    : m_state(std::make_unique<State>())
{
    const auto key = DecodeBase64(keyBase64);
    if (!key || key->size() != 32)
        throw std::invalid_argument("the service key must be Base64 of 32 bytes");
    m_state->root = std::move(root);
    m_state->key = *key;
    // The port is this service's alone: without SO_REUSEPORT, which the HTTP
    // library sets by default, a leftover service on the same port makes the
    // bind fail instead of sharing connections with it.
    m_state->server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_state->server.Post(R"(/.*)",
        [state = m_state.get()](const httplib::Request& request, httplib::Response& response) { state->Handle(request, response); });
}

ZemTestService::~ZemTestService()
{
    Stop();
}

// Port 0 binds a free port chosen by the system. A requested port that cannot be bound gives -1,
// and both failures throw.
int ZemTestService::Start(int port)
{
    auto& server = m_state->server;
    if (port == 0)
        m_state->port = server.bind_to_any_port("127.0.0.1");
    else
        m_state->port = server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (m_state->port <= 0)
        throw std::runtime_error("the test service cannot bind 127.0.0.1");
    // The server is captured by reference, which holds because it lives in State for as long as
    // the service does.
    m_state->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() is a no-op until the listening loop runs, so Stop right after
    // Start would otherwise leave the thread listening forever.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_state->port;
}

// Does nothing if the service was never started or has already stopped, since a joined thread is
// no longer joinable. The flag under the lock wakes StallFor, the server flag ends the sliced
// waits, and then the listener is stopped and joined.
void ZemTestService::Stop()
{
    if (!m_state->thread.joinable())
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    m_state->server.stopping = true;
    m_state->server.stop();
    m_state->thread.join();
}

int ZemTestService::Port() const
{
    return m_state->port;
}

std::string ZemTestService::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

// Replies queue in order, and each accepted request takes the front one.
void ZemTestService::Script(ScriptedReply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts.push_back(std::move(reply));
}

void ZemTestService::SetNotification(std::string text)
{
    std::lock_guard lock(m_state->mutex);
    m_state->notification = std::move(text);
}

void ZemTestService::SetUpdate(std::string latestVersion, std::string updateFileName, bool forceUpdate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->latestVersion = std::move(latestVersion);
    m_state->updateFileName = std::move(updateFileName);
    m_state->forceUpdate = forceUpdate;
}

// The check compares the absolute difference with the skew, so a skew of 0 allows only the current
// second.
void ZemTestService::SetAllowedSkew(std::chrono::seconds skew)
{
    std::lock_guard lock(m_state->mutex);
    m_state->skew = skew;
}

// Returns a copy taken under the lock, so the caller can read it while the service goes on
// recording.
std::vector<RecordedRequest> ZemTestService::Requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

}
