// The update check and download: fetches the update manifest over HTTPS,
// compares its version with the application's, and on request downloads the
// new image into the Downloads folder, verifying its SHA-256 digest when the
// manifest gives one. One process-wide checker publishes its state on the
// main thread; it outlives the About window that shows it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class UpdateDownload;

class UpdateState {
public:
    enum class Kind { idle, checking, upToDate, checkFailed, available, downloading, downloaded, downloadFailed };

    UpdateState() = default;
    static UpdateState idle() { return UpdateState(Kind::idle); }
    static UpdateState checking() { return UpdateState(Kind::checking); }
    static UpdateState upToDate() { return UpdateState(Kind::upToDate); }
    static UpdateState checkFailed() { return UpdateState(Kind::checkFailed); }
    static UpdateState available(const QString& version);
    static UpdateState downloading(double progress);
    static UpdateState downloaded(const QString& filePath);
    static UpdateState downloadFailed() { return UpdateState(Kind::downloadFailed); }

    Kind kind() const { return kind_; }
    // "v" and three numbers, while available.
    QString version() const { return version_; }
    // Fraction 0 to 1, while downloading.
    double progress() const { return progress_; }
    // The saved file, once downloaded.
    QString filePath() const { return filePath_; }

    bool operator==(const UpdateState&) const = default;

private:
    explicit UpdateState(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::idle;
    QString version_;
    double progress_ = 0;
    QString filePath_;
};

// The decoded update manifest.
struct UpdateInfo {
    QString version;
    QString url;
    std::optional<QString> sha256;
    // The most bytes the download may bring; more fail it. A size that is
    // not positive bounds nothing.
    std::optional<qint64> size;

    // Nothing when the body is not a valid manifest.
    static std::optional<UpdateInfo> decode(const QByteArray& json);
};

class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(UpdateState state READ state NOTIFY stateChanged)
public:
    using Version = std::array<qint64, 3>;
    using Duration = std::chrono::milliseconds;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The one checker of the application, created on first use.
    static UpdateChecker& shared();

    UpdateState state() const { return state_; }
    // The manifest of the last check that found a newer version.
    const std::optional<UpdateInfo>& info() const { return info_; }

    // Starts a check when idle; otherwise does nothing.
    void check();
    // Starts the download when an update is available; otherwise does nothing.
    void download();
    // Shows the saved file in the file manager once downloaded.
    void revealDownloaded();
    // Stops a running download; the download removes its temporary file.
    void abortDownload();

    static QString currentVersion();
    static QUrl manifestURL();
    static QString userAgent();
    static std::optional<Version> parseVersion(const QString& text);

    static constexpr Duration manifestTimeout{15000};
    // The manifest time-out measures silence only: a server sending a byte
    // now and then would keep the check going. It fails after this long in
    // all, as on a time-out.
    static constexpr Duration manifestRequestLimit{30000};
    static constexpr Duration upToDateDelay{3000};
    static constexpr Duration checkFailedDelay{4000};
    static constexpr Duration downloadFailedDelay{4000};
    // A download that receives nothing for this long fails, as the
    // platform's HTTP clients do by default.
    static constexpr Duration downloadStallTimeout{60000};
    // A manifest is a few hundred bytes; a longer answer is not one.
    static constexpr qint64 maxManifestSize = 64 * 1024;

    // Replaced by tests: where the manifest is fetched, the version compared
    // against, the TLS settings (a test authority), the manifest time-out and
    // how a saved file is shown.
    void setManifestAddress(const QUrl& address) { manifestAddress_ = address; }
    void setApplicationVersion(const QString& version) { applicationVersion_ = version; }
    void setSslConfiguration(const QSslConfiguration& configuration) { sslConfiguration_ = configuration; }
    void setManifestTransferTimeout(Duration timeout) { manifestTransferTimeout_ = timeout; }
    void setRevealer(std::function<void(const QString& filePath)> revealer) { revealer_ = std::move(revealer); }

Q_SIGNALS:
    void stateChanged(const UpdateState& state);

private:
    void setState(const UpdateState& state);
    QNetworkAccessManager& network();
    QNetworkRequest request(const QUrl& address) const;

    QCoro::Task<> runCheck();
    QCoro::Task<> runDownload(QString versionText, QUrl address, std::optional<QString> digest,
                              std::optional<qint64> size);
    void revert(Duration after, const UpdateState& target);
    QCoro::Task<> runRevert(Duration after, UpdateState target, std::shared_ptr<bool> cancelled);
    void cancelRevert();
    void reportProgress(double fraction);

    UpdateState state_;
    std::optional<UpdateInfo> info_;
    std::shared_ptr<bool> revertCancelled_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> manifestReply_;
    // The download under way, on a worker thread.
    std::shared_ptr<UpdateDownload> download_;
    bool shuttingDown_ = false;

    QUrl manifestAddress_;
    QString applicationVersion_;
    std::optional<QSslConfiguration> sslConfiguration_;
    Duration manifestTransferTimeout_ = manifestTimeout;
    std::function<void(const QString&)> revealer_;
};
