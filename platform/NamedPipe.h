#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace Platform {

// Where a client opens the pipe of this name. On Windows it is \\.\pipe\<name>;
// elsewhere a Unix domain socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR, else a 0700 folder of our own under the temp folder).
std::filesystem::path NamedPipePath(const std::string& name);

// How waiting for a client ended.
enum class PipeWait {
    Connected,
    // The caller's stop condition held (the process that should connect has ended).
    Stopped,
    TimedOut,
};

// The server end of a local, duplex, byte-stream pipe with at most one instance
// per name. Reading and writing may run on two threads at once; Close may come
// from either of them, and every use after it fails with std::system_error.
class NamedPipeServer final {
public:
    // Throws std::system_error when the pipe cannot be made, also when another
    // instance of the name is open (in this or another process); PipeIsHeld
    // tells that case from the others.
    static std::unique_ptr<NamedPipeServer> Create(const std::string& name);

    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    // Waits for a client whose process id acceptPeer takes. A client it refuses
    // is dropped and the wait goes on. stop is asked now and then; the wait ends
    // when it holds and no client is waiting. Throws std::system_error.
    PipeWait WaitForClient(
        std::chrono::milliseconds bound, const std::function<bool(std::uint32_t)>& acceptPeer, const std::function<bool()>& stop);

    // Writes all bytes. False when the bound is reached before the pipe took
    // them all (a pipe without a buffer takes bytes only as the client reads).
    // Throws std::system_error, also when the client is gone.
    bool Write(std::string_view bytes, std::chrono::milliseconds bound);

    // Waits until the client has read everything written so far. False when
    // the bound is reached first; throws std::system_error when the client
    // went away without reading it.
    bool WaitUntilRead(std::chrono::milliseconds bound);

    // Blocks until bytes, the end of the stream (0) or an error (std::system_error);
    // 0 comes only once the client has gone. A client that leaves with bytes
    // unread is an error where the system tells it (a reset here; Windows
    // reports both ways out as a broken pipe, the end of the stream).
    std::size_t Read(char* buffer, std::size_t size);

    // True from a made connection until the stream ended or Close.
    bool IsConnected() const;

    // Ends the conversation and gives the name free for a new instance.
    void Close();

private:
    struct State;
    explicit NamedPipeServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Whether NamedPipeServer::Create failed because another instance holds the
// name, rather than for a reason a retry later does not mend.
bool PipeIsHeld(const std::system_error& error);

}
