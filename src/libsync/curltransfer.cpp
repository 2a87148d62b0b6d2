#include "curltransfer.h"

#include "accessmanager.h"
#include "curllibrary.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkAccessManager>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <pthread.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCurlTransfer, "brelmont.sync.networkjob.curl", QtInfoMsg)

namespace {

const char engineName[] = "brelmont_curl_engine";

// what the library reads from a connection at once, and hands over per call
constexpr long receiveBlock = 512 * 1024;
// what it takes of the request's body at once
constexpr long sendBlock = 512 * 1024;
// the reply is asked for more of the body when less than this waits
constexpr qint64 sendLowWater = 2 * 1024 * 1024;

// the certificate an approved connection accepts, kept with the TLS context it was set on
int pinnedIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void *, void *pinned, CRYPTO_EX_DATA *, int, long, void *) {
            delete static_cast<QByteArray *>(pinned);
        });
    return index;
}

// Accepts as the server's certificate exactly the one the account's handler approved, whatever the chain's
// verification would say about it (that is what was approved); any other certificate fails the handshake.
// Without an approval for the request (an empty pin), every new connection fails.
int verifyPinned(X509_STORE_CTX *store, void *pinned)
{
    const auto *der = static_cast<const QByteArray *>(pinned);
    X509 *leaf = X509_STORE_CTX_get0_cert(store);
    if (!der || der->isEmpty()) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    unsigned char *encoded = nullptr;
    const int length = leaf ? i2d_X509(leaf, &encoded) : -1;
    const bool same = length > 0 && der && QByteArrayView(reinterpret_cast<const char *>(encoded), length) == *der;
    OPENSSL_free(encoded);
    if (!same) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

template <typename T>
bool set(CURL *easy, CURLoption option, T value, QByteArray *error)
{
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK && error->isEmpty()) {
        *error = curl_easy_strerror(code);
    }
    return code == CURLE_OK;
}

bool setBlob(CURL *easy, CURLoption option, const QByteArray &bytes, QByteArray *error)
{
    curl_blob blob {};
    blob.data = const_cast<char *>(bytes.constData());
    blob.len = static_cast<size_t>(bytes.size());
    blob.flags = CURL_BLOB_COPY;
    return set(easy, option, &blob, error);
}

} // namespace

// ---- CurlReceivedBytes -----------------------------------------------------------------------------------------

void CurlReceivedBytes::append(const char *data, qsizetype length, qint64 expected)
{
    while (length > 0) {
        if (_blocks.empty() || _blocks.back().size() == _blocks.back().capacity()) {
            // a small block for what is still to come of a known length, else a full one (for an unknown length
            // at least what came now)
            const qint64 wanted = expected >= 0 ? std::max<qint64>(expected, length) : std::max<qint64>(length, 65536);
            _blocks.emplace_back();
            _blocks.back().reserve(static_cast<qsizetype>(std::min<qint64>(wanted, blockSize)));
        }
        QByteArray &tail = _blocks.back();
        const qsizetype n = std::min(length, tail.capacity() - tail.size());
        tail.append(data, n);
        data += n;
        length -= n;
        expected = std::max<qint64>(expected - n, -1);
        _size += n;
    }
}

qint64 CurlReceivedBytes::read(char *data, qint64 maxlen)
{
    qint64 copied = 0;
    while (copied < maxlen && !_blocks.empty()) {
        const QByteArray &front = _blocks.front();
        const qsizetype n = static_cast<qsizetype>(std::min<qint64>(maxlen - copied, front.size() - _frontPos));
        memcpy(data + copied, front.constData() + _frontPos, static_cast<size_t>(n));
        copied += n;
        _frontPos += n;
        if (_frontPos == front.size()) {
            _blocks.pop_front();
            _frontPos = 0;
        }
    }
    _size -= copied;
    return copied;
}

QByteArray CurlReceivedBytes::take(qint64 maxlen)
{
    if (_blocks.empty() || maxlen <= 0) {
        return {};
    }
    QByteArray &front = _blocks.front();
    if (_frontPos == 0 && front.size() <= maxlen) {
        QByteArray whole = std::move(front);
        _blocks.pop_front();
        _size -= whole.size();
        return whole;
    }
    QByteArray part(static_cast<qsizetype>(std::min<qint64>(maxlen, front.size() - _frontPos)), Qt::Uninitialized);
    read(part.data(), part.size());
    return part;
}

void CurlReceivedBytes::clear()
{
    _blocks.clear();
    _frontPos = 0;
    _size = 0;
}

// ---- CurlPinnedCertificate -------------------------------------------------------------------------------------

CurlPinnedCertificate CurlPinnedCertificate::of(const QByteArray &certificateDer, bool hostMismatchApproved)
{
    CurlPinnedCertificate pin;
    const auto *bytes = reinterpret_cast<const unsigned char *>(certificateDer.constData());
    X509 *certificate = d2i_X509(nullptr, &bytes, certificateDer.size());
    if (!certificate) {
        return pin;
    }
    unsigned char *publicKey = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(certificate), &publicKey);
    if (length > 0) {
        pin.certificateDer = certificateDer;
        pin.publicKeyPin = "sha256//"
            + QCryptographicHash::hash(
                QByteArrayView(reinterpret_cast<const char *>(publicKey), length), QCryptographicHash::Sha256)
                  .toBase64();
        pin.hostMismatchApproved = hostMismatchApproved;
    }
    OPENSSL_free(publicKey);
    X509_free(certificate);
    return pin;
}

// ---- CurlTransfer ----------------------------------------------------------------------------------------------

CurlTransfer::CurlTransfer(QObject *receiver, const CurlRequest &request)
    : _receiver(receiver)
    , _pinned(request.pinned)
{
    if (!CurlLibrary::start()) {
        _setupError = CurlLibrary::startError();
        return;
    }
    _easy = curl_easy_init();
    if (!_easy) {
        _setupError = "could not make a transfer";
        return;
    }
    shared.receiveLimit = request.receiveLimit;
    _tls = request.url.startsWith("https:");
    QByteArray error;
    CURL *easy = _easy;
    bool ok = set(easy, CURLOPT_URL, request.url.constData(), &error)
        && set(easy, CURLOPT_PROTOCOLS_STR, "http,https", &error)
        && set(easy, CURLOPT_PATH_AS_IS, 1L, &error)
        && set(easy, CURLOPT_NOSIGNAL, 1L, &error)
        && set(easy, CURLOPT_FOLLOWLOCATION, 0L, &error)
        && set(easy, CURLOPT_TCP_NODELAY, 1L, &error)
        && set(easy, CURLOPT_TCP_KEEPALIVE, 1L, &error)
        // bodies come as stored unless the request takes a compressed answer, which is then decoded here
        && set(easy, CURLOPT_HTTP_CONTENT_DECODING, request.decodeBody ? 1L : 0L, &error)
        && (!request.decodeBody || set(easy, CURLOPT_ACCEPT_ENCODING, "", &error))
        && set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, &error)
        && set(easy, CURLOPT_BUFFERSIZE, receiveBlock, &error)
        && set(easy, CURLOPT_UPLOAD_BUFFERSIZE, sendBlock, &error)
        && set(easy, CURLOPT_ERRORBUFFER, _errorBuffer, &error)
        && set(easy, CURLOPT_HTTP_VERSION,
            request.http2 && _tls ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1), &error)
        // Transfers that start together while the first connection is still being made wait for it: over HTTP/2
        // they become streams of that one connection instead of each making a connection of its own.
        && set(easy, CURLOPT_PIPEWAIT, request.http2 && _tls ? 1L : 0L, &error)
        && set(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::headerCallback, &error)
        && set(easy, CURLOPT_HEADERDATA, this, &error)
        && set(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::writeCallback, &error)
        && set(easy, CURLOPT_WRITEDATA, this, &error)
        && set(easy, CURLOPT_NOPROGRESS, 0L, &error)
        && set(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::progressCallback, &error)
        && set(easy, CURLOPT_XFERINFODATA, this, &error)
        && set(easy, CURLOPT_PREREQFUNCTION, &CurlTransfer::prerequestCallback, &error)
        && set(easy, CURLOPT_PREREQDATA, this, &error)
        && set(easy, CURLOPT_PRIVATE, this, &error);

    if (ok && lcCurlTransfer().isDebugEnabled()) {
        // the library's own account of the connection and the answer's head; the request's head (with its
        // credentials) is left out
        ok = set(easy, CURLOPT_DEBUGFUNCTION, &CurlTransfer::debugCallback, &error)
            && set(easy, CURLOPT_DEBUGDATA, this, &error) && set(easy, CURLOPT_VERBOSE, 1L, &error);
    }

    // the account's proxy settings alone decide, not the environment
    ok = ok && set(easy, CURLOPT_PROXY, request.proxy.constData(), &error)
        && set(easy, CURLOPT_NOPROXY, "", &error);
    _proxyCredentials = !request.proxy.isEmpty() && !request.proxyUser.isEmpty();
    if (ok && !request.proxy.isEmpty()) {
        ok = set(easy, CURLOPT_PROXYTYPE, request.proxyType, &error)
            && (request.proxyUser.isEmpty()
                || (set(easy, CURLOPT_PROXYUSERNAME, request.proxyUser.constData(), &error)
                    && set(easy, CURLOPT_PROXYPASSWORD, request.proxyPassword.constData(), &error)
                    && set(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY, &error)));
    }

    if (ok && _tls) {
        ok = set(easy, CURLOPT_SSL_VERIFYPEER, 1L, &error)
            && set(easy, CURLOPT_SSL_VERIFYHOST, _pinned && _pinned->hostMismatchApproved ? 0L : 2L, &error)
            && set(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2), &error)
            && set(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlTransfer::sslContextCallback, &error)
            && set(easy, CURLOPT_SSL_CTX_DATA, this, &error);
        if (ok && request.ocspStapling) {
            ok = set(easy, CURLOPT_SSL_VERIFYSTATUS, 1L, &error);
        }
        if (ok && !request.caCertificatesPem.isEmpty()) {
            ok = setBlob(easy, CURLOPT_CAINFO_BLOB, request.caCertificatesPem, &error)
                && set(easy, CURLOPT_CAPATH, static_cast<const char *>(nullptr), &error);
        }
        if (ok && !request.clientCertificatePem.isEmpty() && !request.clientKeyPem.isEmpty()) {
            ok = set(easy, CURLOPT_SSLCERTTYPE, "PEM", &error)
                && setBlob(easy, CURLOPT_SSLCERT_BLOB, request.clientCertificatePem, &error)
                && set(easy, CURLOPT_SSLKEYTYPE, "PEM", &error)
                && setBlob(easy, CURLOPT_SSLKEY_BLOB, request.clientKeyPem, &error);
        }
        if (ok && _pinned) {
            // A connection made under an approval is kept apart from the others: it is reused only by requests
            // with the same approval, and no TLS session of it is resumed by another connection.
            ok = set(easy, CURLOPT_PINNEDPUBLICKEY, _pinned->publicKeyPin.constData(), &error)
                && set(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L, &error);
        }
    }

    if (ok && request.uploadSize >= 0) {
        ok = set(easy, CURLOPT_UPLOAD, 1L, &error)
            && set(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.uploadSize), &error)
            && set(easy, CURLOPT_READFUNCTION, &CurlTransfer::readCallback, &error)
            && set(easy, CURLOPT_READDATA, this, &error)
            && set(easy, CURLOPT_SEEKFUNCTION, &CurlTransfer::seekCallback, &error)
            && set(easy, CURLOPT_SEEKDATA, this, &error);
        if (ok && request.verb != "PUT") {
            ok = set(easy, CURLOPT_CUSTOMREQUEST, request.verb.constData(), &error);
        }
    } else if (ok) {
        ok = set(easy, CURLOPT_HTTPGET, 1L, &error);
        if (ok && request.verb != "GET") {
            ok = set(easy, CURLOPT_CUSTOMREQUEST, request.verb.constData(), &error);
        }
    }

    for (const auto &line : request.headers) {
        _headerList = curl_slist_append(_headerList, line.constData());
    }
    // no "Expect: 100-continue": the body follows the head at once, as with the access manager
    _headerList = curl_slist_append(_headerList, "Expect:");
    ok = ok && set(easy, CURLOPT_HTTPHEADER, _headerList, &error);

    if (!ok) {
        _setupError = error;
        curl_easy_cleanup(_easy);
        _easy = nullptr;
    }
}

CurlTransfer::~CurlTransfer()
{
    if (_easy) {
        curl_easy_cleanup(_easy);
    }
    if (_headerList) {
        curl_slist_free_all(_headerList);
    }
}

void CurlTransfer::detach()
{
    std::lock_guard lock(mutex);
    _receiver = nullptr;
}

void CurlTransfer::announce()
{
    if (_announced || !_receiver) {
        return;
    }
    _announced = true;
    QMetaObject::invokeMethod(
        _receiver,
        [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            QObject *receiver = nullptr;
            {
                std::lock_guard lock(self->mutex);
                self->_announced = false;
                receiver = self->_receiver;
            }
            if (receiver) {
                QMetaObject::invokeMethod(receiver, "transferChanged", Qt::DirectConnection);
            }
        },
        Qt::QueuedConnection);
}

int CurlTransfer::pauseBits() const
{
    return (shared.receivePaused ? CURLPAUSE_RECV : 0) | (shared.sendPaused ? CURLPAUSE_SEND : 0);
}

void CurlTransfer::finish(CURLcode result)
{
    long connectCode = 0;
    long version = 0;
    if (_easy) {
        curl_easy_getinfo(_easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        curl_easy_getinfo(_easy, CURLINFO_HTTP_VERSION, &version);
    }
    std::lock_guard lock(mutex);
    if (shared.done) {
        return;
    }
    if (!shared.head && _challenge) {
        // the proxy's challenge stands: it is the answer
        shared.head = std::exchange(_challenge, std::nullopt);
    }
    shared.done = true;
    shared.result = result;
    shared.connectCode = connectCode;
    shared.http2Used = version == CURL_HTTP_VERSION_2_0;
    if (shared.failure.isEmpty() && result != CURLE_OK) {
        shared.failure = _errorBuffer[0] ? QByteArray(_errorBuffer) : QByteArray(curl_easy_strerror(result));
    }
    announce();
}

size_t CurlTransfer::headerCallback(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<CurlTransfer *>(transfer);
    const size_t length = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(length));
    if (self->_challenge && line.startsWith("HTTP/")) {
        // the request went again with the proxy's credentials: this is its answer
        self->_challenge.reset();
        self->_head = HttpAnswerHead();
    }
    const auto result = self->_head.addLine(line);
    std::lock_guard lock(self->mutex);
    self->shared.answerStarted = true;
    switch (result) {
    case HttpAnswerHead::Result::Failed:
        self->shared.failure = self->_head.failure();
        self->shared.answerRefused = true;
        // anything but the length given ends the transfer
        return 0;
    case HttpAnswerHead::Result::HeadDone: {
        Head head { self->_head.status(), self->_head.version(), self->_head.reason(), self->_head.headers(),
            self->_head.contentLength(), self->_head.chunked() };
        if (head.status == 407 && self->_proxyCredentials) {
            self->_challenge = std::move(head);
            break;
        }
        self->shared.head = std::move(head);
        self->announce();
        break;
    }
    case HttpAnswerHead::Result::More:
    case HttpAnswerHead::Result::TrailersDone:
        break;
    }
    return length;
}

size_t CurlTransfer::writeCallback(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<CurlTransfer *>(transfer);
    const auto length = static_cast<qsizetype>(size * count);
    std::lock_guard lock(self->mutex);
    auto &s = self->shared;
    if (!s.head && self->_challenge) {
        // the proxy's challenge stands: its body follows
        s.head = std::exchange(self->_challenge, std::nullopt);
    }
    if (!s.head) {
        // body bytes before a head that was accepted
        s.failure = "body without an answer head";
        s.answerRefused = true;
        return 0;
    }
    const qint64 limit = s.receiveLimit > 0 ? s.receiveLimit : hardReceiveLimit;
    if (s.received.size() >= limit) {
        // the reader takes its time: the bytes stay with the library and the kernel until it made room
        s.receivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const qint64 expected = s.head->contentLength >= 0 ? s.head->contentLength - s.receivedTotal : -1;
    s.received.append(data, length, expected);
    s.receivedTotal += length;
    self->announce();
    return static_cast<size_t>(length);
}

size_t CurlTransfer::readCallback(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<CurlTransfer *>(transfer);
    const auto wanted = static_cast<qint64>(size * count);
    std::lock_guard lock(self->mutex);
    auto &s = self->shared;
    const qint64 waiting = s.toSend.size() - s.sendPos;
    if (waiting <= 0) {
        // the body is not there yet (held back by a bandwidth limit, or on its way): the reply resumes
        s.sendPaused = true;
        self->announce();
        return CURL_READFUNC_PAUSE;
    }
    const qint64 taken = std::min(wanted, waiting);
    memcpy(data, s.toSend.constData() + s.sendPos, static_cast<size_t>(taken));
    s.sendPos += taken;
    if (s.sendPos == s.toSend.size()) {
        s.toSend.clear();
        s.sendPos = 0;
    }
    if (waiting - taken < sendLowWater) {
        self->announce();
    }
    return static_cast<size_t>(taken);
}

int CurlTransfer::debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *transfer)
{
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN) {
        qCDebug(lcCurlTransfer) << transfer << (type == CURLINFO_TEXT ? "*" : "<")
                                << QByteArrayView(data, static_cast<qsizetype>(size)).trimmed();
    }
    return 0;
}

int CurlTransfer::seekCallback(void *transfer, curl_off_t offset, int origin)
{
    // The library sends the request again from the start (a kept connection that had closed): the reply hands
    // the body over again from its start.
    if (origin != SEEK_SET || offset != 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    auto *self = static_cast<CurlTransfer *>(transfer);
    std::lock_guard lock(self->mutex);
    auto &s = self->shared;
    s.toSend.clear();
    s.sendPos = 0;
    s.queued = 0;
    s.uploaded = 0;
    ++s.rewinds;
    self->announce();
    return CURL_SEEKFUNC_OK;
}

int CurlTransfer::progressCallback(void *transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto *self = static_cast<CurlTransfer *>(transfer);
    std::lock_guard lock(self->mutex);
    if (uploaded != self->shared.uploaded) {
        self->shared.uploaded = uploaded;
        self->announce();
    }
    return 0;
}

int CurlTransfer::prerequestCallback(void *transfer, char *, char *, int, int)
{
    auto *self = static_cast<CurlTransfer *>(transfer);
    std::lock_guard lock(self->mutex);
    self->shared.requestStarted = true;
    self->announce();
    return CURL_PREREQFUNC_OK;
}

CURLcode CurlTransfer::sslContextCallback(CURL *, void *context, void *transfer)
{
    auto *self = static_cast<CurlTransfer *>(transfer);
    auto *ctx = static_cast<SSL_CTX *>(context);
    // No read-ahead on this context: the library asks OpenSSL only about bytes of records it has opened, so
    // records read ahead from the socket would wait unseen while the socket stays quiet (a stalled download).
    if (self->_pinned) {
        auto *pinned = new QByteArray(self->_pinned->approvedForRequest ? self->_pinned->certificateDer : QByteArray());
        SSL_CTX_set_ex_data(ctx, pinnedIndex(), pinned);
        SSL_CTX_set_cert_verify_callback(ctx, &verifyPinned, pinned);
    }
    std::lock_guard lock(self->mutex);
    self->shared.newTlsConnection = true;
    return CURLE_OK;
}

// ---- CurlEngine ------------------------------------------------------------------------------------------------

CurlEngine *CurlEngine::of(QNetworkAccessManager *manager)
{
    auto *engine = manager->findChild<CurlEngine *>(QLatin1String(engineName), Qt::FindDirectChildrenOnly);
    if (!engine && CurlLibrary::start()) {
        engine = new CurlEngine(manager);
        engine->setObjectName(QLatin1String(engineName));
    }
    return engine;
}

CurlEngine::CurlEngine(QObject *parent)
    : QObject(parent)
{
    // the library was started before the first engine
    _multi = curl_multi_init();
    // However many requests are under way, no server gets more connections than this: the others wait for one
    // of them (over HTTP/2 they are streams of one connection anyway).
    curl_multi_setopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(AccessManager::maxParallelRequests));
    _thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "transfers");
        run();
    });
}

CurlEngine::~CurlEngine()
{
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    curl_multi_wakeup(_multi);
    _thread.join();
    // the thread is gone: what it did not get to is done here
    for (auto &command : _commands) {
        command();
    }
    _commands.clear();
    while (!_running.empty()) {
        drop(_running.begin()->first, CURLE_ABORTED_BY_CALLBACK);
    }
    curl_multi_cleanup(_multi);
}

void CurlEngine::post(std::function<void()> command)
{
    {
        std::lock_guard lock(_mutex);
        _commands.push_back(std::move(command));
    }
    curl_multi_wakeup(_multi);
}

void CurlEngine::add(const std::shared_ptr<CurlTransfer> &transfer)
{
    post([this, transfer] {
        if (curl_multi_add_handle(_multi, transfer->_easy) != CURLM_OK) {
            transfer->finish(CURLE_FAILED_INIT);
            return;
        }
        _running.emplace(transfer->_easy, transfer);
    });
}

void CurlEngine::resume(const std::shared_ptr<CurlTransfer> &transfer)
{
    post([this, transfer] {
        if (!_running.count(transfer->_easy)) {
            return;
        }
        int bits = 0;
        {
            std::lock_guard lock(transfer->mutex);
            bits = transfer->pauseBits();
        }
        // (may call the transfer's callbacks at once: no lock held here)
        const CURLcode result = curl_easy_pause(transfer->_easy, bits);
        if (result != CURLE_OK) {
            // What the library held back while the transfer was paused is handed over now, and a callback may
            // refuse it (a trailer line after a body that was already complete): the library reports that here
            // only, the transfer itself may already count as done.
            drop(transfer->_easy, result);
        }
    });
}

void CurlEngine::cancel(const std::shared_ptr<CurlTransfer> &transfer)
{
    post([this, transfer] {
        if (_running.count(transfer->_easy)) {
            drop(transfer->_easy, CURLE_ABORTED_BY_CALLBACK);
        } else {
            transfer->finish(CURLE_ABORTED_BY_CALLBACK);
        }
    });
}

void CurlEngine::drop(CURL *easy, CURLcode result)
{
    const auto found = _running.find(easy);
    if (found == _running.end()) {
        return;
    }
    const std::shared_ptr<CurlTransfer> transfer = found->second;
    _running.erase(found);
    curl_multi_remove_handle(_multi, easy);
    transfer->finish(result);
}

void CurlEngine::run()
{
    for (;;) {
        std::deque<std::function<void()>> commands;
        {
            std::lock_guard lock(_mutex);
            if (_stop) {
                return;
            }
            commands.swap(_commands);
        }
        for (auto &command : commands) {
            command();
        }
        int running = 0;
        curl_multi_perform(_multi, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                CURL *easy = message->easy_handle;
                const CURLcode result = message->data.result;
                drop(easy, result);
            }
        }
        // sockets, the library's timers and commands wake it; nothing else
        curl_multi_poll(_multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace Quarn
