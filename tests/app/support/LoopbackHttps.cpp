// The loopback HTTPS server and its test certificate authority.
#include "support/LoopbackHttps.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Deleter that calls the OpenSSL free function given as a template argument, so each OsslPtr
// releases its object with the matching free function, also when addExtension throws.
template <auto Free>
struct OsslFree {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
template <typename T, auto Free>
using OsslPtr = std::unique_ptr<T, OsslFree<Free>>;

// Writes the object into a memory BIO with the given PEM writer. BIO_get_mem_data only points into
// the BIO's buffer, so the bytes are copied into the QByteArray before bio frees them.
QByteArray pem(auto write, auto* object)
{
    OsslPtr<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    write(bio.get(), object);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// Parses the extension from OpenSSL's config text with issuer and subject set in the context, and
// throws on text it cannot parse; the local extension is freed at scope end after X509_add_ext.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    OsslPtr<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension)
        throw std::runtime_error("test certificate extension");
    X509_add_ext(certificate, extension.get(), -1);
}

OsslPtr<X509, X509_free> makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                                         long serial)
{
    OsslPtr<X509, X509_free> certificate(X509_new());
    // The value 2 means X.509 v3, the version that carries extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago until 24 hours ahead, so a clock a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing must come last because the signature covers every field and extension set above.
    X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return certificate;
}

void streamEndlessly(QSslSocket* socket, const QByteArray& body)
{
    // 16 KiB every 5 ms while the client keeps up (about 3 MB/s): slow
    // enough that a client reading to the end would wait out the 20 s.
    constexpr qint64 piece = 16 * 1024;
    // After 64 MiB the stream stops and the connection closes, even if the client is still
    // reading.
    constexpr qint64 most = 64 * 1024 * 1024;
    // The body must not be empty: the slice offset below takes sent modulo body.size().
    Q_ASSERT(!body.isEmpty());
    // Parented to the socket, so the timer is deleted with it and never ticks on a deleted socket.
    auto* ticker = new QTimer(socket);
    QObject::connect(ticker, &QTimer::timeout, socket, [socket, ticker, body, sent = qint64(0)]() mutable {
        // Waits while the client is not reading, so nothing piles up here.
        if (socket->bytesToWrite() + socket->encryptedBytesToWrite() > piece)
            return;
        // The offset wraps to the body's start. With a 40000-byte body and sent at 32768, the
        // offset is 32768 and the slice is only the last 7232 bytes, so slices may be shorter than
        // piece.
        const QByteArray slice = body.mid(sent % body.size(), piece);
        socket->write(slice);
        sent += slice.size();
        if (sent >= most) {
            ticker->stop();
            socket->disconnectFromHost();
        }
    });
    ticker->start(5);
    // A client that keeps reading is still cut off after 20 s.
    QTimer::singleShot(20000, socket, [socket] { socket->disconnectFromHost(); });
}

// Head, then the body `times` over, topped up whenever the socket has sent
// what it held; closes the connection after the last byte.
void streamAnswer(QSslSocket* socket, const QByteArray& head, const QByteArray& body, qint64 times)
{
    // Refills only while less than 1 MiB is queued, so even a long answer is never held whole in
    // the socket.
    static constexpr qint64 piece = 1024 * 1024;
    socket->write(head);
    // With a 1000-byte body and times 3000, total is 3,000,000 bytes, the same figure answer puts
    // in Content-Length.
    const qint64 total = body.size() * times;
    // Shared, so the copy of topUp held by the connection and the copy called below count the same
    // bytes.
    auto sent = std::make_shared<qint64>(0);
    const auto topUp = [socket, body, total, sent] {
        // Each encryptedBytesWritten signal tops up again once the queue drains below piece.
        while (*sent < total && socket->bytesToWrite() + socket->encryptedBytesToWrite() < piece) {
            const qint64 offset = *sent % body.size();
            // mid stops at the body's end. With a 1000-byte body and times 3, each slice is at
            // most 1000 bytes from offset 0, so three rounds reach total 3000.
            const QByteArray slice = body.mid(offset, std::min(piece, total - *sent));
            socket->write(slice);
            *sent += slice.size();
            // Closes right after queuing the last byte; disconnectFromHost lets the queued data go
            // out before closing.
            if (*sent == total)
                socket->disconnectFromHost();
        }
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
    // An empty body or zero repeats leaves the loop nothing to send, so the close happens here
    // instead.
    if (total == 0)
        socket->disconnectFromHost();
    // This first call sends the opening pieces; later ones are driven by the signal.
    topUp();
}

void drip(QSslSocket* socket, const QByteArray& body, std::chrono::milliseconds interval)
{
    auto* ticker = new QTimer(socket);
    // Each tick writes one byte and moves sent on; the close follows the last byte.
    QObject::connect(ticker, &QTimer::timeout, socket, [socket, ticker, body, sent = qsizetype(0)]() mutable {
        socket->write(body.mid(sent++, 1));
        if (sent == body.size()) {
            ticker->stop();
            socket->disconnectFromHost();
        }
    });
    ticker->start(interval);
    // The same 20 s limit as streamEndlessly, for slow intervals or long bodies.
    QTimer::singleShot(20000, socket, [socket] { socket->disconnectFromHost(); });
}

} // namespace

// Fresh P-256 keys on each call: the CA gets serial 1 and the server serial 2. The server key is
// returned in PEM with no cipher.
TestPki makeTestPki()
{
    OsslPtr<EVP_PKEY, EVP_PKEY_free> caKey(EVP_EC_gen("P-256"));
    OsslPtr<EVP_PKEY, EVP_PKEY_free> serverKey(EVP_EC_gen("P-256"));
    auto ca = makeCertificate("Update Test CA", caKey.get(), nullptr, nullptr, 1);
    auto server = makeCertificate("localhost", serverKey.get(), ca.get(), caKey.get(), 2);
    return {pem(PEM_write_bio_X509, ca.get()), pem(PEM_write_bio_X509, server.get()),
            pem([](BIO* bio, EVP_PKEY* key) {
                    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
                },
                serverKey.get())};
}

LoopbackServer::LoopbackServer(const TestPki& pki) : caCertificate_(pki.caCertificate)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(pki.serverCertificate));
    tls.setPrivateKey(QSslKey(pki.serverKey, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    server_.setSslConfiguration(tls);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::accept);
    // Listens on localhost with no port given, so the system picks one; url reads it back through
    // serverPort.
    server_.listen(QHostAddress::LocalHost);
}

QUrl LoopbackServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("https://localhost:%1%2").arg(server_.serverPort()).arg(path));
}

// Drains every pending connection. Each one gets a heap buffer freed when its socket is destroyed,
// is counted open until disconnected, and is deleted later. Its request bytes build up across
// readyRead signals until the blank line that ends the headers.
void LoopbackServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* buffer = new QByteArray;
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        ++openConnections_;
        connect(socket, &QAbstractSocket::disconnected, this, [this] { --openConnections_; });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->contains("\r\n\r\n"))
                answer(socket, *buffer);
        });
    }
}

void LoopbackServer::answer(QTcpSocket* socket, const QByteArray& request)
{
    // Each header line keeps its trailing \r. The path is the second word of the request line:
    // "GET /manifest.json HTTP/1.1" gives "/manifest.json", with any query string kept.
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    const QString path = QString::fromLatin1(lines.first().split(' ').value(1));
    // Cleared for each request, so a request without the header leaves it empty; lastUserAgent_ is
    // not cleared and keeps an earlier value.
    lastAcceptEncoding_.clear();
    for (const QByteArray& line : lines) {
        const QByteArray lower = line.toLower();
        if (lower.startsWith("user-agent:"))
            lastUserAgent_ = line.mid(11).trimmed();
        if (lower.startsWith("accept-encoding:"))
            lastAcceptEncoding_ = line.mid(16).trimmed();
    }
    // Counted before the route lookup, so silent routes and 404s also count.
    ++requests_[path];

    const Route route = routes_.value(path, Route{404, "not found", Route::Mode::answer});
    if (route.mode == Route::Mode::silent)
        return;
    if (route.mode == Route::Mode::endless) {
        // No Content-Length: Connection: close makes the end of the connection the end of the
        // answer.
        socket->write("HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n\r\n");
        streamEndlessly(qobject_cast<QSslSocket*>(socket), route.body);
        return;
    }
    // Content-Length is the full repeated length, even though the body is written in slices later.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nContent-Length: "
        + QByteArray::number(route.body.size() * route.repeat) + "\r\nConnection: close\r\n";
    if (!route.contentEncoding.isEmpty())
        head += "Content-Encoding: " + route.contentEncoding + "\r\n";
    head += "\r\n";
    if (route.mode == Route::Mode::stallAfterHalf) {
        // Content-Length promises the whole body but only half of one copy is sent and the
        // connection stays open, so the client waits for the rest.
        socket->write(head + route.body.left(route.body.size() / 2));
        return;
    }
    if (route.mode == Route::Mode::trickle) {
        // Thirds 150 ms apart: the HTTP client reports progress at most
        // every 100 ms.
        const qsizetype third = route.body.size() / 3;
        // A 10-byte body goes out as 3 bytes, then 3, then the last 4 taken from offset 6.
        socket->write(head + route.body.left(third));
        // Both timers are parented to the socket, so they cannot fire after it has been deleted.
        QTimer::singleShot(150, socket, [socket, body = route.body, third] {
            socket->write(body.mid(third, third));
            QTimer::singleShot(150, socket, [socket, rest = body.mid(2 * third)] {
                socket->write(rest);
                socket->disconnectFromHost();
            });
        });
        return;
    }
    if (route.mode == Route::Mode::drip) {
        socket->write(head);
        drip(qobject_cast<QSslSocket*>(socket), route.body, route.dripInterval);
        return;
    }
    // Plain answers stream the head and the repeated body, then close.
    streamAnswer(qobject_cast<QSslSocket*>(socket), head, route.body, route.repeat);
}

LoopbackServerThread::LoopbackServerThread(const TestPki& pki)
{
    // The server is built on its own thread through a blocking call, so its sockets and timers
    // belong to that thread. pki is captured by reference, which holds because the call waits
    // until the work is done.
    thread_.start();
    context_.moveToThread(&thread_);
    onServer([this, &pki] { server_ = std::make_unique<LoopbackServer>(pki); });
}

LoopbackServerThread::~LoopbackServerThread()
{
    // The server is destroyed on its own thread before that thread is stopped.
    onServer([this] { server_.reset(); });
    thread_.quit();
    thread_.wait();
}

void LoopbackServerThread::route(const QString& path, const Route& route)
{
    // Capturing path and route by reference holds because onServer blocks until the work has run.
    onServer([this, &path, &route] { server_->route(path, route); });
}

int LoopbackServerThread::requests(const QString& path)
{
    int count = 0;
    onServer([this, &path, &count] { count = server_->requests(path); });
    return count;
}

int LoopbackServerThread::openConnections()
{
    int count = 0;
    onServer([this, &count] { count = server_->openConnections(); });
    return count;
}

void LoopbackServerThread::onServer(const std::function<void()>& work)
{
    // Runs work in context_'s thread and blocks the caller until it finishes; called from that
    // thread itself, BlockingQueuedConnection would deadlock.
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
}

QByteArray updateManifest(const QString& version, const QString& url, const QByteArray& extra)
{
    // With version "1.2.3", url "u" and extra ,"a":1 this gives
    // {"version":"1.2.3","url":"u","a":1}; extra must begin with a comma to add members.
    return QStringLiteral(R"({"version":"%1","url":"%2"%3})")
        .arg(version, url, QString::fromUtf8(extra))
        .toUtf8();
}

QByteArray gzipped(const QByteArray& data, qint64 times, int level)
{
    z_stream stream{};
    // 15 + 16: a window of 32 KiB in the gzip wrapper.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // At least one copy is needed, since only the last round sends Z_FINISH.
    Q_ASSERT(times >= 1);
    QByteArray out;
    char buffer[64 * 1024];
    for (qint64 i = 0; i < times; ++i) {
        const bool last = i + 1 >= times;
        // The same input is fed on every round; the cast is only there because next_in is not
        // const, and zlib does not write to it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = static_cast<uInt>(data.size());
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    // Frees zlib's state once the stream has ended.
    deflateEnd(&stream);
    return out;
}
