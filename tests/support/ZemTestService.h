#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A ZEM service for tests, on 127.0.0.1: it checks every request the way a
// strict server does and serves the five endpoints from a folder tree, unless
// a test scripts the reply. It shares no code with the client.
namespace ZemTest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string Method;
    std::string Path;
    HeaderList Headers; // as they came on the wire, in order
    std::string RawBody;
    std::optional<std::string> Plaintext; // the opened envelope
    std::string Refusal; // why the envelope was refused; empty when it passed

    // The first header of that name, without regard to case.
    std::optional<std::string> Header(std::string_view name) const;
};

// A reply a test puts in place of the folder tree's. It answers the next
// request whose envelope passes the checks.
struct ScriptedReply {
    enum class Coding { Identity, Gzip, Deflate };

    int Status = 200;
    std::optional<std::string> Location;
    std::optional<std::string> ContentType = "application/json; charset=utf-8";
    std::string Body;
    // Gzip and Deflate encode Body and send the matching Content-Encoding.
    Coding Encoding = Coding::Identity;
    // Sent as it is, with Body untouched (for codings the client must pass through).
    std::optional<std::string> ContentEncodingHeader;
    HeaderList Headers; // further headers, e.g. Content-Disposition
    bool Chunked = false; // chunked framing, no Content-Length
    std::optional<std::size_t> BreakAfter; // send this many body bytes, then drop the connection; past the end, the whole body
    std::chrono::milliseconds StallBeforeHeaders { 0 };
    std::chrono::milliseconds ChunkDelay { 0 }; // pause before each body chunk
    std::size_t ChunkSize = 16 * 1024;
};

// The endpoints' own answers. The announcement comes from SetNotification
// (or the executable's --notification), not from the folder tree, so that the
// tree holds only files to list and download.
class ZemTestService {
public:
    // The key is the client key as Base64 text; it must decode to 32 bytes.
    ZemTestService(std::filesystem::path root, const std::string& keyBase64);
    ~ZemTestService();
    ZemTestService(const ZemTestService&) = delete;
    ZemTestService& operator=(const ZemTestService&) = delete;

    // Binds 127.0.0.1 (port 0: any free port), serves on a thread of its own
    // and gives the bound port.
    int Start(int port = 0);
    // Ends stalls, stops serving and joins the thread.
    void Stop();

    int Port() const;
    std::string BaseUrl() const;

    void Script(ScriptedReply reply);
    void SetNotification(std::string text);
    void SetUpdate(std::string latestVersion, std::string updateFileName, bool forceUpdate);
    // How far a request's timestamp may lie from the service's clock.
    void SetAllowedSkew(std::chrono::seconds skew);

    std::vector<RecordedRequest> Requests() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// AES-256-GCM opening as the service does it: the plaintext, or none when the
// tag does not match or the sizes are wrong (key 32, nonce 12, tag 16 bytes).
std::optional<std::string> OpenAesGcm(
    std::string_view key, std::string_view nonce, std::string_view ciphertext, std::string_view tag, std::string_view associatedData);

// Strict standard Base64 with padding; none for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

}
