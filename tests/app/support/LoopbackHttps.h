// A loopback HTTPS server for tests of the update check: its certificate
// comes from a test authority made at run time, which the client under test
// trusts through its TLS settings (nothing is ignored).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QUrl>

class QTcpSocket;

// A certificate authority and a server certificate for localhost and
// 127.0.0.1, in PEM.
struct TestPki {
    QByteArray caCertificate;
    QByteArray serverCertificate;
    QByteArray serverKey;
};

TestPki makeTestPki();

// What the server answers for one path. An endless answer has no length and
// repeats the body for as long as the client reads, stopping by itself after
// 20 s or 64 MiB.
struct Route {
    int status = 200;
    QByteArray body;
    enum class Mode { answer, silent, stallAfterHalf, trickle, endless } mode = Mode::answer;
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

private:
    void accept();
    void answer(QTcpSocket* socket, const QByteArray& request);

    QByteArray caCertificate_;
    QSslServer server_;
    QHash<QString, Route> routes_;
    QHash<QString, int> requests_;
    QByteArray lastUserAgent_;
};

// An update manifest: {"version": ..., "url": ...} plus extra members.
QByteArray updateManifest(const QString& version, const QString& url, const QByteArray& extra = {});
