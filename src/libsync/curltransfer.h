#pragma once

#include "httpanswerhead.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

class QNetworkAccessManager;

namespace Quarn {

// A certificate the account's handler approved for a request: the connection of that request accepts exactly this
// certificate as the server's, and nothing else.
struct VORLANSYNC_EXPORT CurlPinnedCertificate
{
    // The pin of a certificate in DER form; an empty pin when it does not read as a certificate.
    static CurlPinnedCertificate of(const QByteArray &certificateDer, bool hostMismatchApproved);

    QByteArray certificateDer;
    // "sha256//" and the Base64 of the SHA-256 of the certificate's public key
    QByteArray publicKeyPin;
    // the approval covers a certificate issued for another name
    bool hostMismatchApproved = false;
    // Approved for this request: a new connection with this certificate is accepted. Otherwise the pin only
    // lets the request reuse a connection that was approved before; a new connection fails its handshake (and
    // goes to the account's handler).
    bool approvedForRequest = false;
};

// The body bytes a transfer received and its reader did not take yet, in blocks that are filled once and handed
// on whole where the reader takes that much: a block taken leaves by move, without a copy, and no byte already
// held is moved again while more arrive.
class VORLANSYNC_EXPORT CurlReceivedBytes
{
public:
    // the largest block
    static constexpr qsizetype blockSize = 1024 * 1024;

    [[nodiscard]] qint64 size() const { return _size; }
    [[nodiscard]] bool isEmpty() const { return _size == 0; }
    // Appends length bytes; expected: about how many more are to come (-1: unknown), so that a short body gets a
    // block of its size.
    void append(const char *data, qsizetype length, qint64 expected);
    // Copies up to maxlen bytes out and drops them; returns how many.
    qint64 read(char *data, qint64 maxlen);
    // Takes up to maxlen bytes, from the first block only: that block whole when it fits and nothing of it was
    // read, else a copy of its part.
    QByteArray take(qint64 maxlen);
    void clear();

private:
    std::deque<QByteArray> _blocks;
    // what of the first block was read already
    qsizetype _frontPos = 0;
    qint64 _size = 0;
};

// Everything a transfer is made with, filled on the reply's thread.
struct CurlRequest
{
    QByteArray url;
    QByteArray verb;
    // "Name: value" lines
    QList<QByteArray> headers;
    // the size of the body to send; -1: no body
    qint64 uploadSize = -1;
    bool http2 = false;
    // empty: no proxy
    QByteArray proxy;
    long proxyType = CURLPROXY_HTTP;
    QByteArray proxyUser;
    QByteArray proxyPassword;
    QByteArray clientCertificatePem;
    QByteArray clientKeyPem;
    // the certificate authorities to trust; empty: the system's
    QByteArray caCertificatesPem;
    bool ocspStapling = false;
    std::optional<CurlPinnedCertificate> pinned;
    // body bytes received may wait unread up to this many; 0: up to hardReceiveLimit
    qint64 receiveLimit = 0;
    // the answer may come compressed in any encoding the library knows, and is handed on decoded; the reader
    // bounds what the decoded bytes may be
    bool decodeBody = false;
};

// One transfer, shared by the reply on its thread and the transfer thread of the account (CurlEngine). The
// transfer thread puts the answer's head and body in, and takes the request's body out; the reply does the
// reverse. Whatever changes is announced to the receiver on its own thread by a queued call of its
// "transferChanged" slot, one at a time: the receiver looks at everything each time.
class VORLANSYNC_EXPORT CurlTransfer : public std::enable_shared_from_this<CurlTransfer>
{
public:
    // what may wait unread when the reader set no limit of its own
    static constexpr qint64 hardReceiveLimit = 64 * 1024 * 1024;

    struct Head
    {
        int status = 0;
        int version = 0;
        QByteArray reason;
        HttpAnswerHead::Headers headers;
        qint64 contentLength = -1;
        bool chunked = false;
    };

    // the state the reply reads, under mutex
    struct Shared
    {
        std::optional<Head> head;
        // the answer's body bytes not read yet
        CurlReceivedBytes received;
        qint64 receivedTotal = 0;
        qint64 receiveLimit = 0;
        bool receivePaused = false;

        // the request's body, handed over and not taken yet, from sendPos on
        QByteArray toSend;
        qint64 sendPos = 0;
        // body bytes handed over since the last rewind
        qint64 queued = 0;
        bool sendPaused = false;
        // counts the rewinds of the body (a request sent again on a new connection); the reply starts over
        int rewinds = 0;
        qint64 uploaded = 0;

        // a connection stands and the request goes out on it now
        bool requestStarted = false;
        // that connection is a new TLS connection
        bool newTlsConnection = false;
        // bytes of an answer came
        bool answerStarted = false;

        bool done = false;
        CURLcode result = CURLE_OK;
        // why the answer was refused (HttpAnswerHead), or the library's own text of the failure
        QByteArray failure;
        bool answerRefused = false;
        long connectCode = 0;
        bool http2Used = false;
    };

    CurlTransfer(QObject *receiver, const CurlRequest &request);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // false when the library refused the request's settings
    [[nodiscard]] bool isValid() const { return _easy != nullptr; }
    [[nodiscard]] const QByteArray &setupError() const { return _setupError; }

    // the receiver goes away: nothing is announced from now on
    void detach();

    std::mutex mutex;
    Shared shared;

private:
    friend class CurlEngine;

    static size_t headerCallback(char *data, size_t size, size_t count, void *transfer);
    static size_t writeCallback(char *data, size_t size, size_t count, void *transfer);
    static size_t readCallback(char *data, size_t size, size_t count, void *transfer);
    static int seekCallback(void *transfer, curl_off_t offset, int origin);
    static int debugCallback(CURL *easy, curl_infotype type, char *data, size_t size, void *transfer);
    static int progressCallback(
        void *transfer, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded);
    static int prerequestCallback(void *transfer, char *remoteIp, char *localIp, int remotePort, int localPort);
    static CURLcode sslContextCallback(CURL *easy, void *context, void *transfer);

    // under mutex: a queued call of the receiver's slot, unless one is on its way
    void announce();
    // on the transfer thread, when the library is done with it
    void finish(CURLcode result);
    // the pause state the library should have, from the shared flags (under mutex)
    [[nodiscard]] int pauseBits() const;

    QObject *_receiver = nullptr;
    bool _announced = false;
    CURL *_easy = nullptr;
    curl_slist *_headerList = nullptr;
    bool _tls = false;
    std::optional<CurlPinnedCertificate> _pinned;
    QByteArray _setupError;
    char _errorBuffer[CURL_ERROR_SIZE] = {};
    // transfer thread only
    HttpAnswerHead _head;
    // the request carries credentials for a proxy, which the library gives again after a challenge
    bool _proxyCredentials = false;
    // A proxy's challenge (407), held back: the library answers it with the credentials and the request goes
    // again, with an answer of its own. Only a challenge that stands (it has a body, or ends the transfer) is
    // the answer.
    std::optional<Head> _challenge;
};

// The transfer thread of one access manager, its child: one connection cache, so that connections (and the TLS
// decisions made for them) serve the account they were made for only, and go with its access manager. The thread
// waits in the library's poll for sockets, timers and commands; it never spins.
class VORLANSYNC_EXPORT CurlEngine : public QObject
{
public:
    // The manager's engine, made the first time it is asked for; null when the transfer library cannot be loaded.
    static CurlEngine *of(QNetworkAccessManager *manager);
    ~CurlEngine() override;

    void add(const std::shared_ptr<CurlTransfer> &transfer);
    // the reply changed a pause flag: the library follows
    void resume(const std::shared_ptr<CurlTransfer> &transfer);
    // ends a transfer that is not done yet; it is marked done with CURLE_ABORTED_BY_CALLBACK
    void cancel(const std::shared_ptr<CurlTransfer> &transfer);

private:
    explicit CurlEngine(QObject *parent);
    void post(std::function<void()> command);
    void run();
    void drop(CURL *easy, CURLcode result);

    CURLM *_multi = nullptr;
    std::thread _thread;
    std::mutex _mutex;
    std::deque<std::function<void()>> _commands;
    bool _stop = false;
    // transfer thread only
    std::unordered_map<CURL *, std::shared_ptr<CurlTransfer>> _running;
};

} // namespace Quarn
