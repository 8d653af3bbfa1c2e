#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <map>
#include <memory>
#include <set>

class QSocketNotifier;

namespace ZEMClient {

class HttpReply;

// One libcurl multi handle driven by the event loop of the thread that made
// it: a socket notifier for each socket curl watches and one timer for curl's
// own deadlines. Curl is only ever entered from these handlers or from plain
// calls of the owner, never from inside one of its own callbacks.
class CurlMulti final {
public:
    CurlMulti();
    // Cancels every transfer still attached, then closes the connections.
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Starts the transfer in this call: it connects, and sends its request
    // if the connection is made at once. It may even end here; the reply
    // learns of it as of any other ending.
    void Attach(HttpReply& reply, CURL* easy);
    void Detach(HttpReply& reply, CURL* easy);
    // Curl has to look at its handles again, e.g. after a transfer was unpaused.
    void Kick();
    // Lets curl read what the transfer's socket holds now, without waiting
    // for the event loop to report it.
    void Pull(CURL* easy);

private:
    struct SocketWatch {
        std::unique_ptr<QSocketNotifier> Read;
        std::unique_ptr<QSocketNotifier> Write;
    };

    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int OnTimer(CURLM* multi, long timeoutMs, void* self);
    // Lets curl act on its deadlines as soon as the loop is back: once,
    // however often it is asked before then.
    void ActSoon();
    // Acts on curl's deadlines if it asked for that and has not been served.
    void ActIfAsked();
    void Watch(curl_socket_t socket, int what);
    void Act(curl_socket_t socket, int events);
    void CollectFinished();

    CURLM* m_multi;
    QTimer m_timer;
    bool m_soon = false;
    bool m_soonPosted = false;
    std::map<curl_socket_t, SocketWatch> m_sockets;
    std::set<HttpReply*> m_attached;
    // Notifiers curl gave up while one of them may still be emitting; also
    // what the posted calls of ActSoon belong to, so that none outlives us.
    QObject m_retired;
};

}
