#pragma once

#include <QString>

#include <curl/curl.h>

namespace ZEMClient {

// What curl tells of a transfer that failed.
struct CurlFailure {
    CURLcode Code = CURLE_OK;
    // The system's error number of the last connection attempt; 0 when there is none.
    long OsError = 0;
    // A connection to the server was made before the failure.
    bool Connected = false;
    // Curl's own description; when empty, curl's text for the code stands in.
    QString Detail;
};

// What the user reads when the HTTP layer fails: a Chinese sentence for what
// went wrong, then curl's own words in parentheses for whoever has to find out why.
QString TransportFailureText(const CurlFailure& failure);

}
