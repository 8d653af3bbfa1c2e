#include "platform/NamedPipe.h"

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include <windows.h>

namespace Platform {

namespace {

    [[noreturn]] void ThrowLastError(DWORD error, const std::string& what)
    {
        throw std::system_error(static_cast<int>(error), std::system_category(), what);
    }

    std::wstring Wide(const std::string& text)
    {
        return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
    }

    // An event for one overlapped operation, closed with it.
    class Overlapped final {
    public:
        Overlapped()
        {
            m_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!m_overlapped.hEvent)
                ThrowLastError(GetLastError(), "Creating an event for the pipe");
        }
        ~Overlapped() { CloseHandle(m_overlapped.hEvent); }
        Overlapped(const Overlapped&) = delete;
        Overlapped& operator=(const Overlapped&) = delete;

        OVERLAPPED* Get() { return &m_overlapped; }

    private:
        OVERLAPPED m_overlapped {};
    };

    // Waits for an operation that was started overlapped; gives its byte count.
    DWORD Finish(HANDLE pipe, Overlapped& operation, BOOL started, const std::string& what)
    {
        DWORD count = 0;
        if (!started && GetLastError() != ERROR_IO_PENDING)
            ThrowLastError(GetLastError(), what);
        if (!GetOverlappedResult(pipe, operation.Get(), &count, TRUE))
            ThrowLastError(GetLastError(), what);
        return count;
    }

    std::chrono::milliseconds Remaining(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }

}

std::filesystem::path NamedPipePath(const std::string& name)
{
    return L"\\\\.\\pipe\\" + Wide(name);
}

struct NamedPipeServer::State {
    // Closed only on destruction, so that a thread still reading or writing
    // never meets a handle value the system has handed out again.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::atomic<bool> connected = false;
    std::atomic<bool> closed = false;

    void ThrowIfClosed() const
    {
        if (closed)
            ThrowLastError(ERROR_PIPE_NOT_CONNECTED, "The pipe is closed");
    }

    void ThrowIfNotConnected() const
    {
        ThrowIfClosed();
        if (!connected)
            ThrowLastError(ERROR_PIPE_NOT_CONNECTED, "The pipe has no client");
    }
};

NamedPipeServer::NamedPipeServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

NamedPipeServer::~NamedPipeServer()
{
    Close();
    CloseHandle(m_state->pipe);
}

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(const std::string& name)
{
    auto state = std::make_unique<State>();
    // One instance, so that a second server of the name is refused; no
    // security attributes, so the handle is not inherited by the loader.
    state->pipe = CreateNamedPipeW(NamedPipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
    if (state->pipe == INVALID_HANDLE_VALUE)
        ThrowLastError(GetLastError(), "Creating the pipe " + name);
    return std::unique_ptr<NamedPipeServer>(new NamedPipeServer(std::move(state)));
}

PipeWait NamedPipeServer::WaitForClient(
    std::chrono::milliseconds bound, const std::function<bool(std::uint32_t)>& acceptPeer, const std::function<bool()>& stop)
{
    State& s = *m_state;
    s.ThrowIfClosed();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        Overlapped operation;
        bool linked = ConnectNamedPipe(s.pipe, operation.Get()) != FALSE;
        const DWORD started = linked ? ERROR_SUCCESS : GetLastError();
        if (started == ERROR_PIPE_CONNECTED)
            linked = true;
        else if (started != ERROR_SUCCESS && started != ERROR_IO_PENDING)
            ThrowLastError(started, "Waiting for the pipe's client");

        // A client that connected just before its process ended still
        // counts, so one last look follows the stop condition.
        bool lastLook = false;
        while (!linked) {
            const DWORD slice = lastLook ? 0 : static_cast<DWORD>(std::min(Remaining(deadline), std::chrono::milliseconds(50)).count());
            const DWORD waited = WaitForSingleObject(operation.Get()->hEvent, slice);
            if (waited == WAIT_OBJECT_0) {
                DWORD ignored = 0;
                if (!GetOverlappedResult(s.pipe, operation.Get(), &ignored, FALSE))
                    ThrowLastError(GetLastError(), "Waiting for the pipe's client");
                linked = true;
                break;
            }
            if (waited != WAIT_TIMEOUT)
                ThrowLastError(GetLastError(), "Waiting for the pipe's client");
            const bool end = lastLook || (!lastLook && !stop() && Remaining(deadline).count() == 0);
            if (!lastLook && stop()) {
                lastLook = true;
                continue;
            }
            if (end) {
                CancelIoEx(s.pipe, operation.Get());
                DWORD ignored = 0;
                // The cancelled wait must be over before its event goes.
                const bool raced = GetOverlappedResult(s.pipe, operation.Get(), &ignored, TRUE) != FALSE;
                if (!raced)
                    return lastLook ? PipeWait::Stopped : PipeWait::TimedOut;
                linked = true;
            }
        }

        ULONG client = 0;
        if (GetNamedPipeClientProcessId(s.pipe, &client) && acceptPeer(static_cast<std::uint32_t>(client))) {
            s.connected = true;
            return PipeWait::Connected;
        }
        DisconnectNamedPipe(s.pipe);
        if (Remaining(deadline).count() == 0)
            return PipeWait::TimedOut;
    }
}

void NamedPipeServer::Write(std::string_view bytes)
{
    State& s = *m_state;
    s.ThrowIfNotConnected();
    while (!bytes.empty()) {
        Overlapped operation;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        const BOOL started = WriteFile(s.pipe, bytes.data(), size, nullptr, operation.Get());
        bytes.remove_prefix(Finish(s.pipe, operation, started, "Writing to the pipe"));
    }
}

bool NamedPipeServer::WaitUntilRead(std::chrono::milliseconds bound)
{
    State& s = *m_state;
    s.ThrowIfNotConnected();
    // FlushFileBuffers returns once the client has read everything; it has no
    // bound of its own, so it runs beside us and is cancelled when the bound
    // is reached.
    HANDLE pipe = s.pipe;
    std::promise<DWORD> done;
    std::future<DWORD> result = done.get_future();
    std::thread flusher([pipe, &done] { done.set_value(FlushFileBuffers(pipe) ? ERROR_SUCCESS : GetLastError()); });
    const bool inTime = result.wait_for(bound) == std::future_status::ready;
    if (!inTime) {
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            CancelSynchronousIo(flusher.native_handle());
    }
    flusher.join();
    const DWORD error = result.get();
    if (!inTime)
        return false;
    if (error != ERROR_SUCCESS)
        ThrowLastError(error, "Waiting for the pipe's client to read");
    return true;
}

std::size_t NamedPipeServer::Read(char* buffer, std::size_t size)
{
    State& s = *m_state;
    s.ThrowIfNotConnected();
    Overlapped operation;
    const BOOL started = ReadFile(s.pipe, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20)), nullptr, operation.Get());
    DWORD count = 0;
    if ((started || GetLastError() == ERROR_IO_PENDING) && GetOverlappedResult(s.pipe, operation.Get(), &count, TRUE))
        return count;
    const DWORD error = GetLastError();
    // The client closing its end is the end of the stream; so is our own
    // Close from another thread.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_OPERATION_ABORTED || s.closed) {
        s.connected = false;
        return 0;
    }
    ThrowLastError(error, "Reading from the pipe");
}

bool NamedPipeServer::IsConnected() const
{
    return m_state->connected && !m_state->closed;
}

void NamedPipeServer::Close()
{
    State& s = *m_state;
    if (s.closed.exchange(true))
        return;
    s.connected = false;
    // Ends a read another thread may be waiting in, then the conversation.
    CancelIoEx(s.pipe, nullptr);
    DisconnectNamedPipe(s.pipe);
}

}
