/*
 * Each accepted socket goes through a TLS handshake, and the protocol agreed there by ALPN picks
 * one of two readers: a hand-written HTTP/1.1 parser or an nghttp2 session. Both record a request
 * once its head is complete, update its byte count as the body comes in, and take status and body
 * from the same answer(), so a test sees equal behaviour over either protocol. For HTTP/2,
 * received bytes drive the library's callbacks, which fill the stream map and queue responses, and
 * a flush after each read writes those out. Everything runs through Qt signals, so the server
 * needs a running event loop.
 */
#include "http2testserver.h"

#include "testcertificates.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <nghttp2/nghttp2.h>

#include <map>
#include <memory>

// One request and its answer. HTTP/2 keeps one per open stream; HTTP/1.1 reuses a single one per
// connection and leaves the answer fields alone, since it writes its answers straight to the
// socket.
struct Http2TestServer::Stream
{
    QByteArray method;
    QByteArray path;
    QByteArray body;
    // index of the entry in _served, once the head is in
    qsizetype served = -1;
    // the answer's body and how much of it went
    QByteArray answerBody;
    // Advanced by readAnswer, as the library may fetch the body in several pieces.
    qsizetype answerSent = 0;
    // Set by respond(), so that a request refused at its head is not answered again when its body
    // ends.
    bool answered = false;
};

// The state of one accepted socket. It is created in incomingConnection(), listed in _connections
// and deleted only by drop(), which also frees the session.
struct Http2TestServer::Connection
{
    Http2TestServer *server = nullptr;
    QSslSocket *socket = nullptr;
    int number = 0;
    // decided once the handshake is done
    bool http2 = false;
    // False until the handshake ends, when the protocol is still unknown, and false again after an
    // early HTTP/1.1 refusal; readFrom() takes no bytes while it is false.
    bool ready = false;
    // Stays null on an HTTP/1.1 connection.
    nghttp2_session *session = nullptr;
    // Keyed by stream id. A std::map keeps its elements in place when others come and go, which
    // matters because a queued answer holds a pointer to its Stream.
    std::map<int32_t, Stream> streams;
    // HTTP/1.1: bytes of the request not taken yet, and the request under way
    QByteArray pending;
    // True from the end of a head until its whole body was taken; it tells readHttp1() where to
    // resume when more bytes come.
    bool inBody = false;
    qint64 bodyLeft = 0;
    Stream current;
};

// The library's callbacks; their user data is the connection.
struct Http2Callbacks
{
    static Http2TestServer::Connection *of(void *data) { return static_cast<Http2TestServer::Connection *>(data); }

    // Opens an entry only for the HEADERS frame that starts a request. Trailers are HEADERS frames
    // too, but of another category, so they don't wipe the body collected so far.
    static int beginHeaders(nghttp2_session *, const nghttp2_frame *frame, void *data)
    {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            of(data)->streams[frame->hd.stream_id] = Http2TestServer::Stream();
        }
        return 0;
    }

    // Keeps the method and path, which HTTP/2 sends as pseudo-headers, and passes over all other
    // fields.
    static int header(nghttp2_session *, const nghttp2_frame *frame, const uint8_t *name, size_t nameLength,
        const uint8_t *value, size_t valueLength, uint8_t, void *data)
    {
        const auto found = of(data)->streams.find(frame->hd.stream_id);
        if (found == of(data)->streams.end()) {
            return 0;
        }
        const QByteArray key(reinterpret_cast<const char *>(name), static_cast<qsizetype>(nameLength));
        const QByteArray text(reinterpret_cast<const char *>(value), static_cast<qsizetype>(valueLength));
        if (key == ":method") {
            found->second.method = text;
        } else if (key == ":path") {
            found->second.path = text;
        }
        return 0;
    }

    // Called once a frame is complete. The head is handled before the end of the stream, because a
    // request without a body, such as a GET, carries both in one HEADERS frame and bodyIn() relies
    // on the entry made by headIn().
    static int frame(nghttp2_session *, const nghttp2_frame *frame, void *data)
    {
        auto *connection = of(data);
        const int32_t id = frame->hd.stream_id;
        if (!connection->streams.count(id)) {
            return 0;
        }
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            connection->server->headIn(connection, id);
        }
        // The end flag can sit on DATA or on HEADERS, the latter for a bodiless request or for
        // trailers.
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)
            && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
            connection->server->bodyIn(connection, id);
        }
        return 0;
    }

    static int dataChunk(nghttp2_session *, uint8_t, int32_t id, const uint8_t *bytes, size_t length, void *data)
    {
        auto *connection = of(data);
        const auto found = connection->streams.find(id);
        if (found != connection->streams.end()) {
            Http2TestServer::Stream &stream = found->second;
            stream.body.append(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length));
            // The count is updated per chunk, so a test can read the progress of an upload that is
            // still running.
            if (stream.served >= 0) {
                connection->server->_served[stream.served].bodyReceived = stream.body.size();
            }
        }
        return 0;
    }

    // Ends the life of the Stream; by then the library no longer asks readAnswer for its body.
    static int streamClosed(nghttp2_session *, int32_t id, uint32_t, void *data)
    {
        of(data)->streams.erase(id);
        return 0;
    }

    // Copies the next piece of the answer into the library's buffer. With a 10-byte body and room
    // for 4, successive calls give 4, 4 and 2 bytes, and the last one also sets the end flag. An
    // empty body gives 0 bytes and the end flag on the first call.
    static ssize_t readAnswer(nghttp2_session *, int32_t, uint8_t *buffer, size_t length, uint32_t *flags,
        nghttp2_data_source *source, void *)
    {
        auto *stream = static_cast<Http2TestServer::Stream *>(source->ptr);
        const qsizetype take
            = std::min<qsizetype>(static_cast<qsizetype>(length), stream->answerBody.size() - stream->answerSent);
        memcpy(buffer, stream->answerBody.constData() + stream->answerSent, static_cast<size_t>(take));
        stream->answerSent += take;
        if (stream->answerSent == stream->answerBody.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        }
        return take;
    }
};

Http2TestServer::Http2TestServer(bool offerHttp2, QObject *parent)
    : QTcpServer(parent)
    , _offerHttp2(offerHttp2)
{
}

Http2TestServer::~Http2TestServer()
{
    close();
    // drop() removes entries from _connections, so the loop walks a copy.
    const auto connections = _connections;
    for (auto *connection : connections) {
        drop(connection);
    }
}

// Must succeed before url() or certificate() are of use: the certificate and port exist only
// afterwards. The first step that fails ends it with its error text.
QString Http2TestServer::start(const QString &dir)
{
    QString error = TestCertificates::openssl(dir,
        QStringList { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey") }
            + TestCertificates::ecKey()
            + QStringList { QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("h2-key.pem"),
                QStringLiteral("-out"), QStringLiteral("h2.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1") });
    if (!error.isEmpty()) {
        return error;
    }
    _certificate = QSslCertificate(TestCertificates::fileContents(dir + QStringLiteral("/h2.pem")));
    _key = QSslKey(TestCertificates::fileContents(dir + QStringLiteral("/h2-key.pem")), QSsl::Ec);
    if (_certificate.isNull() || _key.isNull()) {
        return QStringLiteral("cannot read the certificate made in %1").arg(dir);
    }
    // No port is given, so the system picks a free one and servers running side by side don't
    // collide.
    if (!listen(QHostAddress::LocalHost)) {
        return errorString();
    }
    return {};
}

QUrl Http2TestServer::url() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(serverPort()));
}

qint64 Http2TestServer::bodyReceived(const QByteArray &path) const
{
    // Searched from the newest entry back, so a repeated path reports its latest request. The -1
    // at the end tells "never requested" from "no body bytes yet", which is 0.
    for (auto it = _served.crbegin(); it != _served.crend(); ++it) {
        if (it->path == path) {
            return it->bodyReceived;
        }
    }
    return -1;
}

// Needs the head alone, so both protocols can ask before any body is read.
bool Http2TestServer::answersEarly(const QByteArray &method, const QByteArray &path) const
{
    return method == "PUT" && path.startsWith("/refuse/");
}

// The refusal comes first, so a refused PUT never reaches files. The first PUT of a path gives
// 201, a later one replaces the content and gives 204. Methods other than PUT and GET end in 404,
// like a GET of an unknown path.
QByteArray Http2TestServer::answer(const QByteArray &method, const QByteArray &path, const QByteArray &body, int *status)
{
    if (answersEarly(method, path)) {
        *status = 507;
        return QByteArrayLiteral("no room");
    }
    if (method == "PUT") {
        const bool existed = files.contains(path);
        files.insert(path, body);
        *status = existed ? 204 : 201;
        return {};
    }
    if (method == "GET" && files.contains(path)) {
        *status = 200;
        return files.value(path);
    }
    *status = 404;
    return QByteArrayLiteral("not found");
}

void Http2TestServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto *connection = new Connection;
    connection->server = this;
    connection->socket = socket;
    // Counted only after the socket took its descriptor, so the first usable connection is number
    // 1.
    connection->number = ++_connectionCount;
    _connections << connection;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(_certificate);
    configuration.setPrivateKey(_key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The list is in order of preference: a client that supports both gets h2 when it is offered.
    configuration.setAllowedNextProtocols(_offerHttp2
            ? QList<QByteArray> { QByteArrayLiteral("h2"), QByteArrayLiteral("http/1.1") }
            : QList<QByteArray> { QByteArrayLiteral("http/1.1") });
    socket->setSslConfiguration(configuration);
    connect(socket, &QSslSocket::encrypted, this, [this, connection] {
        connection->ready = true;
        // A client that sends no ALPN leaves this value empty and so gets HTTP/1.1.
        connection->http2 = connection->socket->sslConfiguration().nextNegotiatedProtocol() == "h2";
        if (connection->http2) {
            nghttp2_session_callbacks *callbacks = nullptr;
            nghttp2_session_callbacks_new(&callbacks);
            nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Http2Callbacks::beginHeaders);
            nghttp2_session_callbacks_set_on_header_callback(callbacks, Http2Callbacks::header);
            nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Http2Callbacks::frame);
            nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Http2Callbacks::dataChunk);
            nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Http2Callbacks::streamClosed);
            nghttp2_session_server_new(&connection->session, callbacks, connection);
            // The session made its own copy of the callbacks, so this table can go at once.
            nghttp2_session_callbacks_del(callbacks);
            // Up to 100 streams at a time, each with a receive window of 1 << 20 = 1048576 bytes
            // in place of the protocol's default of 65535, so uploads wait less often for window
            // updates.
            const nghttp2_settings_entry settings[] = { { NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100 },
                { NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20 } };
            nghttp2_submit_settings(connection->session, NGHTTP2_FLAG_NONE, settings, 2);
            // Stream id 0 means the connection as a whole: its window becomes 16 << 20 = 16777216
            // bytes, room for 16 full stream windows. Without it the small default would limit all
            // streams together.
            nghttp2_session_set_local_window_size(connection->session, NGHTTP2_FLAG_NONE, 0, 16 << 20);
            // Sends the server's settings now, without waiting for the first request.
            flushHttp2(connection);
        }
        // Takes up bytes that were already decrypted by the time the handshake was reported, for
        // which no further readyRead may come.
        readFrom(connection);
    });
    connect(socket, &QSslSocket::readyRead, this, [this, connection] { readFrom(connection); });
    connect(socket, &QSslSocket::disconnected, this, [this, connection] { drop(connection); });
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
    socket->startServerEncryption();
}

// Reached from the socket's disconnected signal and from the destructor. The list decides who
// cleans up: a pointer no longer in it is left untouched, so a second call for the same connection
// does nothing.
void Http2TestServer::drop(Connection *connection)
{
    if (!_connections.removeOne(connection)) {
        return;
    }
    // Signals are cut first, since abort() can emit disconnected and would lead back here.
    connection->socket->disconnect(this);
    connection->socket->abort();
    // Deleted later, because this may be running inside one of the socket's own signals.
    connection->socket->deleteLater();
    if (connection->session) {
        nghttp2_session_del(connection->session);
    }
    delete connection;
}

void Http2TestServer::readFrom(Connection *connection)
{
    if (!connection->ready) {
        return;
    }
    if (connection->http2) {
        readHttp2(connection);
    } else {
        readHttp1(connection);
    }
}

// ---- HTTP/1.1 ----------------------------------------------------------------------------------------------------

void Http2TestServer::readHttp1(Connection *connection)
{
    connection->pending += connection->socket->readAll();
    for (;;) {
        Stream &request = connection->current;
        if (!connection->inBody) {
            // The blank line ends the head. A head split over two reads stays in pending until its
            // end is there.
            const qsizetype end = connection->pending.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const QList<QByteArray> lines = connection->pending.left(end).split('\n');
            connection->pending.remove(0, end + 4);
            // The request line "PUT /a HTTP/1.1" gives the method "PUT" and the path "/a";
            // trimmed() removes the carriage return left by splitting at the newline.
            const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
            request = Stream();
            request.method = words.value(0);
            request.path = words.value(1);
            // Stays 0 without a Content-Length, and the request is then answered right after its
            // head.
            connection->bodyLeft = 0;
            for (const auto &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                    connection->bodyLeft = line.mid(colon + 1).trimmed().toLongLong();
                }
            }
            _served.append({ request.method, request.path, "http/1.1", connection->number, 0, 0 });
            // An index, not a pointer, since _served may move its entries when it grows.
            request.served = _served.size() - 1;
            connection->inBody = true;
            if (answersEarly(request.method, request.path)) {
                // the answer goes at once and the connection with it: the rest of the body is never read
                int status = 0;
                const QByteArray body = answer(request.method, request.path, {}, &status);
                _served[request.served].status = status;
                connection->socket->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                connection->socket->disconnectFromHost();
                // Makes readFrom() ignore the body bytes the client may still be sending while the
                // socket closes.
                connection->ready = false;
                return;
            }
        }
        // Takes no more than this request's share, so the start of a following request stays in
        // pending. With a Content-Length of 10 and 4 bytes at hand, 4 are taken, 6 remain and the
        // loop returns to wait.
        const qint64 take = std::min<qint64>(connection->bodyLeft, connection->pending.size());
        request.body += connection->pending.left(take);
        connection->pending.remove(0, take);
        connection->bodyLeft -= take;
        _served[request.served].bodyReceived = request.body.size();
        if (connection->bodyLeft > 0) {
            return;
        }
        connection->inBody = false;
        int status = 0;
        const QByteArray body = answer(request.method, request.path, request.body, &status);
        _served[request.served].status = status;
        // The connection stays open, so Content-Length is what shows the client where this answer
        // ends.
        connection->socket->write("HTTP/1.1 " + QByteArray::number(status) + " Done\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
}

// ---- HTTP/2 ------------------------------------------------------------------------------------------------------

void Http2TestServer::readHttp2(Connection *connection)
{
    const QByteArray bytes = connection->socket->readAll();
    if (!bytes.isEmpty()) {
        // Runs the callbacks above for each frame in the bytes; they only queue answers, which go
        // out with the flush below. A negative result means the session cannot go on.
        const auto used = nghttp2_session_mem_recv(
            connection->session, reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size());
        if (used < 0) {
            connection->socket->disconnectFromHost();
            return;
        }
    }
    // Done even when nothing was read, as the library may have frames of its own to send.
    flushHttp2(connection);
}

// Writes until the library has nothing more to send. Serialising a frame can call readAnswer and
// streamClosed, so no reference to a Stream should be held across this call.
void Http2TestServer::flushHttp2(Connection *connection)
{
    for (;;) {
        const uint8_t *data = nullptr;
        const auto length = nghttp2_session_mem_send(connection->session, &data);
        if (length <= 0) {
            break;
        }
        connection->socket->write(reinterpret_cast<const char *>(data), length);
    }
}

// The caller has checked that the stream exists, so the lookup adds no empty entry.
void Http2TestServer::headIn(Connection *connection, int32_t id)
{
    Stream &stream = connection->streams[id];
    _served.append({ stream.method, stream.path, "h2", connection->number, 0, 0 });
    stream.served = _served.size() - 1;
    if (answersEarly(stream.method, stream.path)) {
        respond(connection, id, true);
    }
}

void Http2TestServer::bodyIn(Connection *connection, int32_t id)
{
    Stream &stream = connection->streams[id];
    if (!stream.answered) {
        respond(connection, id, false);
    }
}

// Queues the answer of a stream; the bytes leave with the next flushHttp2(). An early answer is
// made from the head alone, before the body is in.
void Http2TestServer::respond(Connection *connection, int32_t id, bool early)
{
    Stream &stream = connection->streams[id];
    stream.answered = true;
    int status = 0;
    stream.answerBody = answer(stream.method, stream.path, stream.body, &status);
    if (early) {
        // a head alone, then the stream's end: the client is told to stop sending the body
        stream.answerBody.clear();
    }
    // Guards the index, which is -1 until headIn() has recorded the request.
    if (stream.served >= 0) {
        _served[stream.served].status = status;
    }
    const QByteArray statusText = QByteArray::number(status);
    const QByteArray length = QByteArray::number(stream.answerBody.size());
    // Only points into its arguments. Without the no-copy flags the library copies names and
    // values on submission, so the local byte arrays need to live just until then.
    const auto nv = [](const QByteArray &name, const QByteArray &value) {
        return nghttp2_nv { reinterpret_cast<uint8_t *>(const_cast<char *>(name.constData())),
            reinterpret_cast<uint8_t *>(const_cast<char *>(value.constData())), static_cast<size_t>(name.size()),
            static_cast<size_t>(value.size()), NGHTTP2_NV_FLAG_NONE };
    };
    const QByteArray statusName(":status");
    const QByteArray lengthName("content-length");
    const nghttp2_nv headers[] = { nv(statusName, statusText), nv(lengthName, length) };
    nghttp2_data_provider provider {};
    // The library keeps this pointer and passes it to readAnswer during later flushes, so the
    // Stream must stay at its address until it is closed.
    provider.source.ptr = &stream;
    provider.read_callback = Http2Callbacks::readAnswer;
    // Without a provider the head itself ends the server's side of the stream; with one,
    // readAnswer's end flag does.
    nghttp2_submit_response(connection->session, id, headers, 2, early ? nullptr : &provider);
    if (early) {
        // Queued after the response, so the client gets the 507 first. NO_ERROR says that the rest
        // of the body isn't needed, and the connection stays usable for other streams.
        nghttp2_submit_rst_stream(connection->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    }
}
