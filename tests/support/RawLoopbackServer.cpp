#include "RawLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ZemTest {

namespace {

    // No wait inside the server lasts longer than this, whatever the peer does.
    constexpr int WaitLimitMs = 20000;

    bool WaitReadable(int socket, const std::atomic<bool>& stopping)
    {
        // Polls in 50 ms slices so a stop request is noticed within about 50 ms, and gives up
        // after WaitLimitMs in all.
        for (int waited = 0; waited < WaitLimitMs && !stopping; waited += 50) {
            pollfd watch { socket, POLLIN, 0 };
            if (::poll(&watch, 1, 50) > 0)
                return true;
        }
        return false;
    }

    // Looks at header lines after the request line, matching the name in any case, and gives 0
    // when no Content-Length line exists. The caller passes the head through the last line's CRLF
    // so that every line has an end.
    std::size_t ContentLength(const std::string& head)
    {
        std::size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const std::size_t colon = head.find(':', at);
            const std::size_t end = head.find("\r\n", at);
            // Lines without a colon are skipped.
            if (colon == std::string::npos || end == std::string::npos || colon > end)
                continue;
            std::string name = head.substr(at, colon - at);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "content-length")
                return std::stoul(head.substr(colon + 1, end - colon - 1));
        }
        return 0;
    }

}

// Gives the header names in order and as spelled. For "GET / HTTP/1.1\r\nHost: x\r\nAccept:
// y\r\n\r\n" the result is {"Host", "Accept"}. The loop stops when the next CRLF is the one
// starting the blank line.
std::vector<std::string> HeaderNames(const std::string& request)
{
    std::vector<std::string> names;
    const std::size_t headEnd = request.find("\r\n\r\n");
    std::size_t at = request.find("\r\n");
    while (at != std::string::npos && at < headEnd) {
        at += 2;
        const std::size_t colon = request.find(':', at);
        if (colon == std::string::npos || colon > headEnd)
            break;
        names.push_back(request.substr(at, colon - at));
        at = request.find("\r\n", at);
    }
    return names;
}

struct RawLoopbackServer::State {
    std::vector<RawStep> script;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    std::vector<std::string> requests;
    int connections = 0;
    std::thread thread;

    RawStep NextStep()
    {
        std::lock_guard lock(mutex);
        // ReadRequest has just recorded a request, so requests is not empty. With two steps, the
        // third request overall gets index min(2, 1) = 1.
        const std::size_t index = std::min(requests.size() - 1, script.size() - 1);
        return script[index];
    }

    // Reads one request; false when the peer closed or nothing came.
    bool ReadRequest(int socket, std::string& pending)
    {
        for (;;) {
            const std::size_t headEnd = pending.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // The request ends four bytes past the head plus the body length.
                const std::size_t total = headEnd + 4 + ContentLength(pending.substr(0, headEnd + 2));
                if (pending.size() >= total) {
                    std::lock_guard lock(mutex);
                    requests.push_back(pending.substr(0, total));
                    // Bytes beyond this request stay in pending for the next request on the same
                    // connection.
                    pending.erase(0, total);
                    return true;
                }
            }
            if (!WaitReadable(socket, stopping))
                return false;
            char buffer[16384];
            const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Reads and drops everything until the peer closes.
    void Drain(int socket) const
    {
        char sink[4096];
        while (WaitReadable(socket, stopping) && ::recv(socket, sink, sizeof(sink), 0) > 0) { }
    }

    // Closing with a zero linger time sends a reset instead of the orderly end.
    static void Reset(int socket)
    {
        const linger abort { 1, 0 };
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        ::close(socket);
    }

    void Serve(int socket)
    {
        // A Greet first step sends its bytes without reading anything, and the remaining steps are
        // not used for this connection.
        if (script.front().What == RawStep::Action::Greet) {
            ::send(socket, script.front().Bytes.data(), script.front().Bytes.size(), MSG_NOSIGNAL);
            // Closing on what the peer sent would reset the connection; the peer ends it instead.
            Drain(socket);
            ::close(socket);
            return;
        }
        std::string pending;
        while (!stopping && ReadRequest(socket, pending)) {
            const RawStep step = NextStep();
            // Close ends the connection in order, without sending the step's bytes.
            if (step.What == RawStep::Action::Close)
                break;
            if (step.What == RawStep::Action::Reset) {
                Reset(socket);
                return;
            }
            ::send(socket, step.Bytes.data(), step.Bytes.size(), MSG_NOSIGNAL);
            // Sends the bytes and then stays silent, leaving the peer to close.
            if (step.What == RawStep::Action::SendAndHold) {
                // Silent until the peer gives up and closes.
                Drain(socket);
                break;
            }
        }
        ::close(socket);
    }

    void Run()
    {
        while (!stopping) {
            if (!WaitReadable(listener, stopping))
                continue;
            const int socket = ::accept(listener, nullptr, nullptr);
            if (socket < 0)
                continue;
            {
                std::lock_guard lock(mutex);
                ++connections;
            }
            // One connection at a time is all these cases need.
            Serve(socket);
        }
    }
};

RawLoopbackServer::RawLoopbackServer(std::vector<RawStep> script)
    : m_state(std::make_unique<State>())
{
    // NextStep and Serve index into the script, which therefore must not be empty.
    if (script.empty())
        throw std::invalid_argument("a raw server needs at least one step");
    m_state->script = std::move(script);
    m_state->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_state->listener < 0 || ::bind(m_state->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(m_state->listener, 8) != 0 || ::getsockname(m_state->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_state->listener >= 0)
            ::close(m_state->listener);
        throw std::runtime_error("the raw server cannot listen on 127.0.0.1");
    }
    m_state->port = ntohs(address.sin_port);
    // The thread gets the raw State pointer. The destructor joins the thread before m_state is
    // freed, so the pointer stays valid.
    m_state->thread = std::thread([state = m_state.get()] { state->Run(); });
}

RawLoopbackServer::~RawLoopbackServer()
{
    // Setting stopping makes every wait return within about 50 ms, so join does not block for
    // long.
    m_state->stopping = true;
    m_state->thread.join();
    ::close(m_state->listener);
}

int RawLoopbackServer::Port() const
{
    return m_state->port;
}

std::string RawLoopbackServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

ClosedLoopbackPort::ClosedLoopbackPort()
{
    // The socket is bound but never listens, which keeps the port from other sockets while
    // connections to it are refused.
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_socket >= 0)
            ::close(m_socket);
        throw std::runtime_error("no loopback port can be bound");
    }
    m_port = ntohs(address.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort()
{
    ::close(m_socket);
}

std::string ClosedLoopbackPort::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> RawLoopbackServer::Requests() const
{
    // Copies the requests under the lock, so the caller gets a snapshot while the server thread
    // may still be adding to them.
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int RawLoopbackServer::Connections() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

}
