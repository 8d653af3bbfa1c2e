#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A bare TCP listener on 127.0.0.1 for what a real HTTP server never does:
// close without a reply, reset the connection, answer before it was asked,
// or send part of a body and go silent. It reads each request whole (headers
// and Content-Length body) and answers it with the next scripted step;
// requests beyond the script get the last step again.
namespace ZemTest {

struct RawStep {
    enum class Action {
        Close, // close the connection without a byte of reply
        Reply, // send Bytes, keep the connection for another request
        SendAndHold, // send Bytes, then send nothing until the peer closes
        Reset, // abort the connection (a TCP reset) without a byte of reply
        Greet, // send Bytes as soon as the connection is accepted, read nothing, then close
    };
    Action What = Action::Close;
    std::string Bytes;
};

class RawLoopbackServer {
public:
    explicit RawLoopbackServer(std::vector<RawStep> script);
    // Stops holding, closes every connection and joins the thread.
    ~RawLoopbackServer();
    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

    int Port() const;
    std::string BaseUrl() const;

    // Every request read so far, exactly as it came: request line, headers, body.
    std::vector<std::string> Requests() const;
    int Connections() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A loopback port that refuses every connection: bound, never listening, and
// so taken by nobody else while it lives.
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const;

private:
    int m_socket = -1;
    int m_port = 0;
};

// The header names of a raw request, in order.
std::vector<std::string> HeaderNames(const std::string& request);

}
