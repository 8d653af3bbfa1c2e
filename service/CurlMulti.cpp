#include "service/CurlMulti.h"

#include "service/HttpReply.h"

#include <QSocketNotifier>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ZEMClient {

namespace {

    void InitialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
                throw std::runtime_error("libcurl cannot be initialised");
        });
    }

}

CurlMulti::CurlMulti()
{
    InitialiseCurlOnce();
    m_multi = curl_multi_init();
    if (!m_multi)
        throw std::runtime_error("libcurl cannot make a multi handle");
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::OnSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::OnTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    for (HttpReply* reply : std::exchange(m_attached, {})) {
        curl_multi_remove_handle(m_multi, reply->m_easy);
        reply->Detached(QStringLiteral("请求已取消。"));
    }
    // Cleaning up may still call the socket and timer functions, so the
    // members they use stay until it returns.
    curl_multi_cleanup(m_multi);
}

void CurlMulti::Attach(HttpReply& reply, CURL* easy)
{
    m_attached.insert(&reply);
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        m_attached.erase(&reply);
        throw std::runtime_error("libcurl refuses a transfer");
    }
    // Adding it asked curl to act now. That happens here, in a plain call,
    // not from the loop: a window being shown holds the loop for its first
    // paints, and the request would wait behind them.
    ActIfAsked();
    // A connection to this machine is mostly made before connect() returns. Curl
    // checks a socket's state itself, so offering it the sockets it waits to
    // write on sends the request now rather than at the loop's next turn.
    std::vector<curl_socket_t> writing;
    for (const auto& [socket, watch] : m_sockets)
        if (watch.Write && watch.Write->isEnabled())
            writing.push_back(socket);
    for (const curl_socket_t socket : writing)
        if (m_sockets.contains(socket))
            Act(socket, CURL_CSELECT_OUT);
}

void CurlMulti::Detach(HttpReply& reply, CURL* easy)
{
    if (m_attached.erase(&reply) > 0)
        curl_multi_remove_handle(m_multi, easy);
}

void CurlMulti::Kick()
{
    ActSoon();
}

void CurlMulti::ActSoon()
{
    m_timer.stop();
    m_soon = true;
    if (m_soonPosted)
        return;
    m_soonPosted = true;
    // A timer of 0 ms would wait until the loop falls idle, behind every
    // repaint of a window being shown; a posted call comes before those.
    QMetaObject::invokeMethod(
        &m_retired,
        [this] {
            m_soonPosted = false;
            ActIfAsked();
        },
        Qt::QueuedConnection);
}

void CurlMulti::ActIfAsked()
{
    if (std::exchange(m_soon, false))
        Act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::Pull(CURL* easy)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        Act(socket, CURL_CSELECT_IN);
}

int CurlMulti::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    static_cast<CurlMulti*>(self)->Watch(socket, what);
    return 0;
}

int CurlMulti::OnTimer(CURLM*, long timeoutMs, void* self)
{
    auto* multi = static_cast<CurlMulti*>(self);
    // Curl must not be entered from here, so even "now" waits for the loop.
    if (timeoutMs == 0) {
        multi->ActSoon();
        return 0;
    }
    multi->m_soon = false;
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(static_cast<int>(timeoutMs));
    return 0;
}

void CurlMulti::Watch(curl_socket_t socket, int what)
{
    auto retire = [this](std::unique_ptr<QSocketNotifier>& notifier) {
        if (!notifier)
            return;
        // It may be the one whose signal is running now.
        notifier->setEnabled(false);
        notifier->setParent(&m_retired);
        notifier.release()->deleteLater();
    };
    if (what == CURL_POLL_REMOVE) {
        const auto found = m_sockets.find(socket);
        if (found == m_sockets.end())
            return;
        retire(found->second.Read);
        retire(found->second.Write);
        m_sockets.erase(found);
        return;
    }
    SocketWatch& watch = m_sockets[socket];
    auto update = [this, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool wanted, int event) {
        if (wanted && !notifier) {
            notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(socket), type);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, socket, event] { Act(socket, event); });
        }
        if (notifier)
            notifier->setEnabled(wanted);
    };
    update(watch.Read, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0, CURL_CSELECT_IN);
    update(watch.Write, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0, CURL_CSELECT_OUT);
}

void CurlMulti::Act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    CollectFinished();
}

void CurlMulti::CollectFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* const easy = message->easy_handle;
        const CURLcode result = message->data.result;
        HttpReply* reply = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &reply);
        curl_multi_remove_handle(m_multi, easy);
        if (reply && m_attached.erase(reply) > 0)
            reply->Finished(result);
    }
}

}
