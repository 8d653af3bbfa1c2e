/*
 * Runs the named pipe server over a Unix-domain stream socket kept in a folder that only the
 * effective user can reach. Create takes an exclusive flock on a sibling ".lock" file before it
 * removes any stale socket and binds, so a second server of the same name fails with EADDRINUSE,
 * which PipeIsHeld recognises. WaitForClient accepts one client that has our uid and passes the
 * caller's check, then closes the listener. Write, WaitUntilRead and Read all work on that single
 * connection. Close may run on another thread: it shuts the connection down and frees the name,
 * and the descriptor itself is closed only by the destructor.
 */
#include "platform/NamedPipe.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

    [[noreturn]] void ThrowErrno(int error, const std::string& what)
    {
        throw std::system_error(error, std::generic_category(), what);
    }

    bool IsPrivateFolder(const std::filesystem::path& folder)
    {
        struct stat info { };
        // lstat does not follow a symlink planted in the folder's place. The folder must be a real
        // directory owned by the effective user with no group or other bits, so mode 0700 passes
        // and 0750 fails.
        return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    }

    // Only the user may reach the socket: the runtime folder the session gives
    // us, or our own 0700 folder under the temp folder, never one that someone
    // else made or can enter.
    std::filesystem::path PrivateRuntimeFolder()
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime && IsPrivateFolder(runtime))
            return runtime;
        // The folder is named by effective uid, so uid 1000 gets "zemclient-1000" under the temp
        // folder.
        const std::filesystem::path own = std::filesystem::temp_directory_path() / ("zemclient-" + std::to_string(::geteuid()));
        // An existing folder is accepted here only to be checked below, so one made by another
        // user fails with EACCES.
        if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
            ThrowErrno(errno, "Creating the runtime folder " + own.string());
        if (!IsPrivateFolder(own))
            ThrowErrno(EACCES, "The runtime folder " + own.string() + " is not private to this user");
        return own;
    }

    sockaddr_un SocketAddress(const std::filesystem::path& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string& text = path.native();
        // sun_path must hold the path and its terminating NUL, so with the usual 108-byte field
        // the longest path accepted is 107 bytes.
        if (text.size() >= sizeof(address.sun_path))
            ThrowErrno(ENAMETOOLONG, "The pipe path " + text + " is too long for a socket");
        // The size + 1 bytes include the NUL that terminates the path.
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        return address;
    }

    std::chrono::milliseconds Remaining(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A passed deadline gives 0 ms rather than a negative count, which poll would treat as an
        // infinite wait.
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }

}

std::filesystem::path NamedPipePath(const std::string& name)
{
    return PrivateRuntimeFolder() / name;
}

struct NamedPipeServer::State {
    std::filesystem::path socketPath;
    int lockFd = -1;
    int listenFd = -1;
    // Kept open until destruction, so that a thread still reading or writing
    // never meets a number the system has handed out again.
    int connectionFd = -1;
    // Both are atomic because Close and IsConnected may run beside a thread that is reading or
    // writing.
    std::atomic<bool> connected = false;
    std::atomic<bool> closed = false;

    void ThrowIfClosed() const
    {
        if (closed)
            ThrowErrno(EPIPE, "The pipe is closed");
    }

    void CloseListener()
    {
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
    }

    // Reads and clears the socket's pending error. It gives 0 when there is none, and errno when
    // the query itself fails.
    int TakePendingError() const
    {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(connectionFd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        return error;
    }
};

NamedPipeServer::NamedPipeServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

NamedPipeServer::~NamedPipeServer()
{
    Close();
    // The descriptor is closed only here, after Close has shut the connection down.
    if (m_state->connectionFd >= 0)
        ::close(m_state->connectionFd);
}

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(const std::string& name)
{
    auto state = std::make_unique<State>();
    state->socketPath = NamedPipePath(name);
    const sockaddr_un address = SocketAddress(state->socketPath);
    const std::filesystem::path lockPath = state->socketPath.string() + ".lock";

    // O_NOFOLLOW refuses a symlink at the lock path. Close leaves the lock file in place, and the
    // flock on it is what marks the name as held.
    state->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state->lockFd < 0)
        ThrowErrno(errno, "Opening " + lockPath.string());
    if (::flock(state->lockFd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another server holds the lock, so it becomes EADDRINUSE for
        // PipeIsHeld; any other error passes through as it is.
        const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        ::close(state->lockFd);
        ThrowErrno(error, "The pipe " + name + " is already open");
    }
    // Holding the lock, any socket file left there is one of a run that ended
    // without removing it.
    std::unique_ptr<NamedPipeServer> server(new NamedPipeServer(std::move(state)));
    // The server owns the state from here, so a throw below runs the destructor, whose Close
    // releases the lock, closes the listener and unlinks the path.
    State& s = *server->m_state;
    ::unlink(s.socketPath.c_str());
    // Non-blocking, so accept4 cannot hang when a client that poll reported is gone by the time it
    // runs. Accepted sockets do not inherit this, so Read blocks in recv.
    s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.listenFd < 0)
        ThrowErrno(errno, "Creating the pipe " + name);
    if (::bind(s.listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s.listenFd, 4) != 0)
        ThrowErrno(errno, "Creating the pipe " + name);
    return server;
}

PipeWait NamedPipeServer::WaitForClient(
    std::chrono::milliseconds bound, const std::function<bool(std::uint32_t)>& acceptPeer, const std::function<bool()>& stop)
{
    State& s = *m_state;
    s.ThrowIfClosed();
    if (s.listenFd < 0)
        ThrowErrno(EISCONN, "The pipe already has a client");
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // A client that connected just before its process ended still counts, so
    // one last look follows the stop condition.
    bool lastLook = false;
    for (;;) {
        // Waits in slices of at most 50 ms, so stop is asked at least that often. With 120 ms
        // left, the slices are 50, 50 and 20. The last look only checks, with 0 ms.
        const auto slice = lastLook ? std::chrono::milliseconds(0) : std::min(Remaining(deadline), std::chrono::milliseconds(50));
        pollfd waiting { s.listenFd, POLLIN, 0 };
        const int ready = ::poll(&waiting, 1, static_cast<int>(slice.count()));
        // On EINTR, ready stays negative, and the loop falls through to the stop and deadline
        // checks below.
        if (ready < 0 && errno != EINTR)
            ThrowErrno(errno, "Waiting for the pipe's client");
        if (ready > 0) {
            const int client = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // These arise when the connection poll reported was aborted before accept4 took
                // it, so waiting goes on.
                if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                    continue;
                ThrowErrno(errno, "Accepting the pipe's client");
            }
            ucred peer {};
            socklen_t size = sizeof peer;
            const bool known = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
            // A peer whose credentials cannot be read, or that has another uid or is refused by
            // acceptPeer, is dropped, and waiting resumes against the same deadline.
            if (!known || peer.uid != ::geteuid() || !acceptPeer(static_cast<std::uint32_t>(peer.pid))) {
                ::close(client);
                continue;
            }
            s.connectionFd = client;
            s.connected = true;
            // The listener goes once a client is kept, so later connects are refused and a second
            // WaitForClient throws EISCONN.
            s.CloseListener();
            return PipeWait::Connected;
        }
        // The last look has found nothing, so the stop request wins over any time left.
        if (lastLook)
            return PipeWait::Stopped;
        if (stop())
            lastLook = true;
        else if (Remaining(deadline).count() == 0)
            return PipeWait::TimedOut;
    }
}

bool NamedPipeServer::Write(std::string_view bytes, std::chrono::milliseconds bound)
{
    State& s = *m_state;
    s.ThrowIfClosed();
    if (s.connectionFd < 0)
        ThrowErrno(ENOTCONN, "The pipe has no client");
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a departed client into an EPIPE error instead of SIGPIPE.
        // MSG_DONTWAIT keeps send from blocking past the bound.
        const ssize_t written = ::send(s.connectionFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            // A partial send drops the bytes it took and retries with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ThrowErrno(errno, "Writing to the pipe");
        // False can come after part of the bytes were already sent.
        if (Remaining(deadline).count() == 0)
            return false;
        // poll's result is not needed, since the loop simply tries send again.
        pollfd room { s.connectionFd, POLLOUT, 0 };
        ::poll(&room, 1, static_cast<int>(Remaining(deadline).count()));
    }
    return true;
}

bool NamedPipeServer::WaitUntilRead(std::chrono::milliseconds bound)
{
    State& s = *m_state;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        s.ThrowIfClosed();
        // A client that ends with bytes unread leaves a reset on our side.
        if (const int error = s.TakePendingError())
            ThrowErrno(error, "Waiting for the pipe's client to read");
        int unread = 0;
        // SIOCOUTQ reports the bytes still queued on our side, taken here as what the client has
        // not yet read.
        if (::ioctl(s.connectionFd, SIOCOUTQ, &unread) != 0)
            ThrowErrno(errno, "Waiting for the pipe's client to read");
        if (unread == 0) {
            // Checked again once the queue is empty, since a reset may have come as the last bytes
            // left.
            if (const int error = s.TakePendingError())
                ThrowErrno(error, "Waiting for the pipe's client to read");
            return true;
        }
        if (Remaining(deadline).count() == 0)
            return false;
        // Polls the queue every 2 ms until it drains or the bound passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::size_t NamedPipeServer::Read(char* buffer, std::size_t size)
{
    State& s = *m_state;
    s.ThrowIfClosed();
    if (s.connectionFd < 0)
        ThrowErrno(ENOTCONN, "The pipe has no client");
    for (;;) {
        const ssize_t got = ::recv(s.connectionFd, buffer, size, 0);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got == 0) {
            // An orderly end from the client gives 0 and marks the pipe disconnected.
            s.connected = false;
            return 0;
        }
        if (errno == EINTR)
            continue;
        // A client that leaves before reading all we sent resets the socket:
        // the conversation broke off rather than ended.
        if (errno == ECONNRESET)
            s.connected = false;
        // Every error but EINTR is thrown, a reset included, after it has marked the pipe
        // disconnected.
        ThrowErrno(errno, "Reading from the pipe");
    }
}

bool NamedPipeServer::IsConnected() const
{
    return m_state->connected && !m_state->closed;
}

void NamedPipeServer::Close()
{
    State& s = *m_state;
    // exchange lets only the first Close do the work, even when two threads call it at once.
    if (s.closed.exchange(true))
        return;
    s.connected = false;
    if (s.connectionFd >= 0)
        ::shutdown(s.connectionFd, SHUT_RDWR);
    s.CloseListener();
    ::unlink(s.socketPath.c_str());
    if (s.lockFd >= 0)
        ::close(s.lockFd);
    s.lockFd = -1;
}

bool PipeIsHeld(const std::system_error& error)
{
    // Matches the EADDRINUSE that Create throws when another server holds the lock.
    return error.code() == std::errc::address_in_use;
}

}
