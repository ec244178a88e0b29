// A loopback HTTPS server for tests of the update check: its certificate
// comes from a test authority made at run time, which the client under test
// trusts through its TLS settings (nothing is ignored).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;

// A certificate authority and a server certificate for localhost and
// 127.0.0.1, in PEM.
struct TestPki {
    QByteArray caCertificate;
    QByteArray serverCertificate;
    QByteArray serverKey;
};

TestPki makeTestPki();

// What the server answers for one path. An answer is written as the client
// reads it, so a long one need not be held here: its body is the given one
// repeated `repeat` times. A trickle sends the body in thirds 150 ms apart; a
// drip one byte every dripInterval. An endless answer has no length and
// repeats the body for as long as the client reads. Drips and endless answers
// stop by themselves after 20 s (an endless one also after 64 MiB).
struct Route {
    int status = 200;
    QByteArray body;
    enum class Mode { answer, silent, stallAfterHalf, trickle, drip, endless } mode = Mode::answer;
    // Sent as the Content-Encoding header when not empty; the body is sent
    // as given either way.
    QByteArray contentEncoding = {};
    qint64 repeat = 1;
    std::chrono::milliseconds dripInterval{20};
};

// One request per connection, answered from the routes; 404 for anything else.
class LoopbackServer : public QObject {
public:
    explicit LoopbackServer(const TestPki& pki);

    QUrl url(const QString& path) const;
    // The authority a client must trust to reach this server.
    QByteArray caCertificate() const { return caCertificate_; }
    void route(const QString& path, Route route) { routes_.insert(path, std::move(route)); }
    QByteArray lastUserAgent() const { return lastUserAgent_; }
    int requests(const QString& path) const { return requests_.value(path); }
    // The last request's Accept-Encoding header (empty when it had none).
    QByteArray lastAcceptEncoding() const { return lastAcceptEncoding_; }
    // Connections accepted and not yet closed, by either side.
    int openConnections() const { return openConnections_; }

private:
    void accept();
    void answer(QTcpSocket* socket, const QByteArray& request);

    QByteArray caCertificate_;
    int openConnections_ = 0;
    QSslServer server_;
    QHash<QString, Route> routes_;
    QHash<QString, int> requests_;
    QByteArray lastUserAgent_;
    QByteArray lastAcceptEncoding_;
};

// A LoopbackServer on a thread of its own, so that it answers while the
// thread that owns this waits, and its work is not counted as that thread's.
class LoopbackServerThread {
public:
    explicit LoopbackServerThread(const TestPki& pki);
    ~LoopbackServerThread();
    LoopbackServerThread(const LoopbackServerThread&) = delete;
    LoopbackServerThread& operator=(const LoopbackServerThread&) = delete;

    void route(const QString& path, const Route& route);
    // What the server has seen so far, asked on its thread.
    int requests(const QString& path);
    int openConnections();
    // Its address and authority, which do not change, may be read from here.
    const LoopbackServer& server() const { return *server_; }

private:
    void onServer(const std::function<void()>& work);

    QThread thread_;
    QObject context_;
    std::unique_ptr<LoopbackServer> server_;
};

// An update manifest: {"version": ..., "url": ...} plus extra members.
QByteArray updateManifest(const QString& version, const QString& url, const QByteArray& extra = {});
// The gzip format of data repeated `times` times, compressed piece by piece
// (a large output is never held uncompressed) at zlib's level (0: stored
// uncompressed, 1: fastest, 9: smallest).
QByteArray gzipped(const QByteArray& data, qint64 times = 1, int level = 1);
