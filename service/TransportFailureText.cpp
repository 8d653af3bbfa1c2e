/*
 * Turns a curl failure into the text the user sees. Sentence picks a sentence from the curl code,
 * refining a connect failure by the system error and a timeout by whether a connection existed.
 * TransportFailureText then adds curl's detail, or curl's standard text for the code, in
 * full-width parentheses.
 */
#include "service/TransportFailureText.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace ZEMClient {

namespace {

    // Curl gives the socket layer's own error numbers, which Windows numbers apart from errno.
#ifdef _WIN32
    constexpr long ConnectionRefused = WSAECONNREFUSED;
    constexpr long ConnectionTimedOut = WSAETIMEDOUT;
#else
    constexpr long ConnectionRefused = ECONNREFUSED;
    constexpr long ConnectionTimedOut = ETIMEDOUT;
#endif

    QString Sentence(const CurlFailure& failure)
    {
        switch (failure.Code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("服务端地址无法使用。");
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("找不到服务端的主机。");
        case CURLE_COULDNT_CONNECT:
            // A refused connection and a timed-out connection are told apart by the platform's own
            // numbers, chosen above.
            if (failure.OsError == ConnectionRefused)
                return QStringLiteral("无法连接到服务端：连接被拒绝。");
            if (failure.OsError == ConnectionTimedOut)
                return QStringLiteral("无法连接到服务端：连接超时。");
            return QStringLiteral("无法连接到服务端。");
        case CURLE_GOT_NOTHING:
            return QStringLiteral("服务端没有回复就关闭了连接。");
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("服务端的回复没有传完，连接就断开了。");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return QStringLiteral("与服务端的连接中断了。");
        case CURLE_OPERATION_TIMEDOUT:
            // A timeout before any connection reads the same as a connect timeout.
            return failure.Connected ? QStringLiteral("与服务端的连接超时。") : QStringLiteral("无法连接到服务端：连接超时。");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return QStringLiteral("无法与服务端建立安全连接。");
        // Every other code lands here, CURLE_OK included.
        default:
            return QStringLiteral("与服务端通信失败。");
        }
    }

}

QString TransportFailureText(const CurlFailure& failure)
{
    // Curl's detail is preferred; when it is empty, curl_easy_strerror's text for the code is used
    // instead.
    const QString why = failure.Detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(failure.Code)) : failure.Detail;
    return Sentence(failure) + QStringLiteral("（") + why + QStringLiteral("）");
}

}
