// Test helper: an update checker pointed at a loopback server.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>

#include "Services/UpdateChecker.h"
#include "support/LoopbackHttps.h"

// The checker asks the server for the manifest at its usual path, trusts the
// server's test authority, believes it runs version 1.2.2, and records what it
// would show in the file manager.
inline void useLoopbackServer(UpdateChecker& checker, const LoopbackServer& server, QStringList& revealed)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({QSslCertificate(server.caCertificate())});
    checker.setSslConfiguration(tls);
    checker.setManifestAddress(server.url(UpdateChecker::manifestURL().path()));
    checker.setApplicationVersion(QStringLiteral("1.2.2"));
    revealed.clear();
    checker.setRevealer([&revealed](const QString& path) { revealed << path; });
}
