#include "platform/NamedPipe.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include <windows.h>

namespace Platform {

namespace {

    [[noreturn]] void ThrowError(DWORD error, const std::string& what)
    {
        throw std::system_error(static_cast<int>(error), std::system_category(), what);
    }

    std::wstring Wide(const std::string& text)
    {
        return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
    }

    std::chrono::milliseconds Remaining(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }

    DWORD Slice(std::chrono::milliseconds left, std::chrono::milliseconds most)
    {
        return static_cast<DWORD>(std::min(left, most).count());
    }

    // One overlapped operation and its event.
    class Operation final {
    public:
        Operation()
        {
            m_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!m_overlapped.hEvent)
                ThrowError(GetLastError(), "Creating an event for the pipe");
        }
        ~Operation() { CloseHandle(m_overlapped.hEvent); }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        OVERLAPPED* Get() { return &m_overlapped; }
        HANDLE Event() const { return m_overlapped.hEvent; }

        // Cancels the operation and waits until it is over, as it must be
        // before its event and buffer go; true when it completed after all.
        bool Cancel(HANDLE pipe, DWORD& count)
        {
            CancelIoEx(pipe, &m_overlapped);
            return GetOverlappedResult(pipe, &m_overlapped, &count, TRUE) != FALSE;
        }

    private:
        OVERLAPPED m_overlapped {};
    };

}

std::filesystem::path NamedPipePath(const std::string& name)
{
    return L"\\\\.\\pipe\\" + Wide(name);
}

struct NamedPipeServer::State {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::atomic<bool> connected = false;
    std::atomic<bool> closed = false;
    // The handle is closed by whoever leaves it last after Close, so that a
    // read or write on another thread never meets a handle that is gone or
    // that the system has handed out again.
    std::atomic<int> users = 0;
    std::atomic<bool> handleClosed = false;
    // A write that the bound cut short stays pending with its bytes, as
    // cancelling it breaks the pipe under Wine; it ends when the client reads
    // it or the pipe goes.
    std::unique_ptr<Operation> pendingWrite;
    std::string writing;

    void Enter()
    {
        ++users;
        if (closed) {
            Leave();
            ThrowError(ERROR_PIPE_NOT_CONNECTED, "The pipe is closed");
        }
    }

    void Leave()
    {
        if (--users == 0 && closed && !handleClosed.exchange(true))
            CloseHandle(pipe);
    }

    // Leaves the handle when the scope ends.
    struct Use {
        State& state;
        ~Use() { state.Leave(); }
    };

    void EnterConnected()
    {
        Enter();
        if (!connected) {
            Leave();
            ThrowError(ERROR_PIPE_NOT_CONNECTED, "The pipe has no client");
        }
    }
};

NamedPipeServer::NamedPipeServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

NamedPipeServer::~NamedPipeServer()
{
    State& s = *m_state;
    // Closing the handle ends a pending write; the system still writes its
    // result into the operation, so both stay alive until then, and are left
    // to the process should that never come.
    Close();
    if (s.pendingWrite && WaitForSingleObject(s.pendingWrite->Event(), 5000) != WAIT_OBJECT_0)
        (void)m_state.release();
}

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(const std::string& name)
{
    auto state = std::make_unique<State>();
    // One instance, so that a second server of the name is refused; no
    // security attributes, so the loader does not inherit the handle.
    state->pipe = CreateNamedPipeW(NamedPipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
    if (state->pipe == INVALID_HANDLE_VALUE)
        ThrowError(GetLastError(), "Creating the pipe " + name);
    return std::unique_ptr<NamedPipeServer>(new NamedPipeServer(std::move(state)));
}

PipeWait NamedPipeServer::WaitForClient(
    std::chrono::milliseconds bound, const std::function<bool(std::uint32_t)>& acceptPeer, const std::function<bool()>& stop)
{
    State& s = *m_state;
    s.Enter();
    const State::Use use { s };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        Operation operation;
        bool linked = false;
        if (!ConnectNamedPipe(s.pipe, operation.Get())) {
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED)
                linked = true;
            else if (error == ERROR_NO_DATA) {
                // A client came and went before we looked.
                DisconnectNamedPipe(s.pipe);
                if (Remaining(deadline).count() == 0)
                    return PipeWait::TimedOut;
                continue;
            } else if (error != ERROR_IO_PENDING)
                ThrowError(error, "Waiting for the pipe's client");
        }

        // A client that connected just before its process ended still
        // counts, so one last look follows the stop condition.
        bool lastLook = false;
        while (!linked) {
            const DWORD waited
                = WaitForSingleObject(operation.Event(), lastLook ? 0 : Slice(Remaining(deadline), std::chrono::milliseconds(50)));
            DWORD ignored = 0;
            if (waited == WAIT_OBJECT_0) {
                if (!GetOverlappedResult(s.pipe, operation.Get(), &ignored, FALSE))
                    ThrowError(GetLastError(), "Waiting for the pipe's client");
                linked = true;
                break;
            }
            if (waited != WAIT_TIMEOUT)
                ThrowError(GetLastError(), "Waiting for the pipe's client");
            PipeWait ending = PipeWait::TimedOut;
            if (lastLook)
                ending = PipeWait::Stopped;
            else if (stop()) {
                lastLook = true;
                continue;
            } else if (Remaining(deadline).count() > 0)
                continue;
            if (operation.Cancel(s.pipe, ignored)) {
                linked = true;
                break;
            }
            return ending;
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

bool NamedPipeServer::Write(std::string_view bytes, std::chrono::milliseconds bound)
{
    State& s = *m_state;
    s.EnterConnected();
    const State::Use use { s };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    DWORD count = 0;
    if (s.pendingWrite) {
        if (WaitForSingleObject(s.pendingWrite->Event(), Slice(Remaining(deadline), bound)) != WAIT_OBJECT_0)
            return false;
        const bool written = GetOverlappedResult(s.pipe, s.pendingWrite->Get(), &count, FALSE) != FALSE;
        s.pendingWrite.reset();
        if (!written)
            ThrowError(GetLastError(), "Writing to the pipe");
    }
    s.writing.assign(bytes);
    std::string_view rest = s.writing;
    while (!rest.empty()) {
        auto operation = std::make_unique<Operation>();
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
        if (!WriteFile(s.pipe, rest.data(), size, nullptr, operation->Get()) && GetLastError() != ERROR_IO_PENDING)
            ThrowError(GetLastError(), "Writing to the pipe");
        // Without a buffer of its own the pipe takes the bytes only as the
        // client reads them.
        if (WaitForSingleObject(operation->Event(), Slice(Remaining(deadline), bound)) != WAIT_OBJECT_0) {
            s.pendingWrite = std::move(operation);
            return false;
        }
        if (!GetOverlappedResult(s.pipe, operation->Get(), &count, FALSE))
            ThrowError(GetLastError(), "Writing to the pipe");
        rest.remove_prefix(count);
    }
    return true;
}

bool NamedPipeServer::WaitUntilRead(std::chrono::milliseconds bound)
{
    State& s = *m_state;
    s.EnterConnected();
    const State::Use use { s };
    // FlushFileBuffers returns once the client has read everything. It has no
    // bound of its own, so it runs beside us and is cancelled at the bound; a
    // read that another thread had pending is cancelled with it, and Read
    // starts it again.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (s.pendingWrite) {
        // A write still pending is the part not yet read.
        if (WaitForSingleObject(s.pendingWrite->Event(), Slice(Remaining(deadline), bound)) != WAIT_OBJECT_0)
            return false;
        DWORD count = 0;
        const bool written = GetOverlappedResult(s.pipe, s.pendingWrite->Get(), &count, FALSE) != FALSE;
        s.pendingWrite.reset();
        if (!written)
            ThrowError(GetLastError(), "Writing to the pipe");
    }
    HANDLE pipe = s.pipe;
    std::promise<DWORD> done;
    std::future<DWORD> result = done.get_future();
    std::thread flusher([pipe, &done] { done.set_value(FlushFileBuffers(pipe) ? ERROR_SUCCESS : GetLastError()); });
    const bool inTime = result.wait_for(Remaining(deadline)) == std::future_status::ready;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        CancelIoEx(pipe, nullptr);
        // A flush the system does not cancel ends with the conversation.
        if (std::chrono::steady_clock::now() > giveUp)
            Close();
    }
    flusher.join();
    const DWORD error = result.get();
    if (!inTime)
        return false;
    if (error != ERROR_SUCCESS)
        ThrowError(error, "Waiting for the pipe's client to read");
    return true;
}

std::size_t NamedPipeServer::Read(char* buffer, std::size_t size)
{
    State& s = *m_state;
    s.EnterConnected();
    const State::Use use { s };
    for (;;) {
        Operation operation;
        DWORD count = 0;
        const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if ((ReadFile(s.pipe, buffer, most, nullptr, operation.Get()) || GetLastError() == ERROR_IO_PENDING)
            && GetOverlappedResult(s.pipe, operation.Get(), &count, TRUE)) {
            // A client's zero-byte write reads as nothing while it stays
            // connected; only a broken pipe is the end of the stream.
            if (count == 0 && !s.closed)
                continue;
            if (count == 0)
                s.connected = false;
            return count;
        }
        const DWORD error = GetLastError();
        // A bounded drain wait may have cancelled the read; only our own
        // Close ends it.
        if (error == ERROR_OPERATION_ABORTED && !s.closed)
            continue;
        // The client closing its end is the end of the stream.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_OPERATION_ABORTED) {
            s.connected = false;
            return 0;
        }
        ThrowError(error, "Reading from the pipe");
    }
}

bool NamedPipeServer::IsConnected() const
{
    return m_state->connected && !m_state->closed;
}

void NamedPipeServer::Close()
{
    State& s = *m_state;
    ++s.users;
    if (!s.closed.exchange(true)) {
        s.connected = false;
        // Ends a read another thread may be waiting in.
        CancelIoEx(s.pipe, nullptr);
        DisconnectNamedPipe(s.pipe);
    }
    s.Leave();
}

bool PipeIsHeld(const std::system_error& error)
{
    // A second instance is refused as busy, or as denied when the first was
    // made with FILE_FLAG_FIRST_PIPE_INSTANCE.
    return error.code().category() == std::system_category()
        && (error.code().value() == ERROR_PIPE_BUSY || error.code().value() == ERROR_ACCESS_DENIED);
}

}
