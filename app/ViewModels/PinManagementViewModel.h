// The PIN form of the detail screen: sets a first PIN on a key without one or
// changes it, validated against the key's length limits, and reads the
// attempts left. One model serves the pane's lifetime and is loaded for each
// key. Main thread only; the library calls run on the bridge's pool.
//
// PIN lengths are counted in user-perceived characters and texts compared
// after canonical (NFC) normalisation; the PIN itself is sent exactly as
// typed. The model's PIN texts are its own copies, overwritten when they are
// replaced and emptied after every submission.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

#include "Models/BridgeRecords.h"

class DeviceListViewModel;

class PinManagementViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentPin READ currentPin WRITE setCurrentPin NOTIFY currentPinChanged)
    Q_PROPERTY(QString newPin READ newPin WRITE setNewPin NOTIFY newPinChanged)
    Q_PROPERTY(QString confirmPin READ confirmPin WRITE setConfirmPin NOTIFY confirmPinChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    // The attempts left as an integer, or an invalid QVariant when unknown.
    Q_PROPERTY(QVariant retries READ retriesValue NOTIFY retriesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY isErrorChanged)
    Q_PROPERTY(bool showSuccessAlert READ showSuccessAlert WRITE setShowSuccessAlert NOTIFY showSuccessAlertChanged)
    Q_PROPERTY(QString pinSetPath READ pinSetPath NOTIFY pinSetPathChanged)
    Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY formChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)
public:
    explicit PinManagementViewModel(QObject* parent = nullptr);
    ~PinManagementViewModel() override;

    // The device list whose polling is suspended around each library call
    // (held weakly).
    void configure(DeviceListViewModel* deviceList);

    const QString& currentPin() const { return currentPin_; }
    const QString& newPin() const { return newPin_; }
    const QString& confirmPin() const { return confirmPin_; }
    void setCurrentPin(const QString& pin);
    void setNewPin(const QString& pin);
    void setConfirmPin(const QString& pin);

    bool isBusy() const { return isBusy_; }
    std::optional<std::int64_t> retries() const { return retries_; }
    QVariant retriesValue() const { return retries_ ? QVariant::fromValue(*retries_) : QVariant(); }
    // The message of the last refused or failed submission; empty when none.
    const QString& statusMessage() const { return statusMessage_; }
    bool isError() const { return isError_; }
    bool showSuccessAlert() const { return showSuccessAlert_; }
    // The view dismisses the alert with false.
    void setShowSuccessAlert(bool shown);
    // The path of the key on which a first PIN was just set; empty when none.
    const QString& pinSetPath() const { return pinSetPath_; }
    const std::optional<DeviceRow>& device() const { return device_; }

    // Whether the key counts as having a PIN: it reports one, or a first PIN
    // was just set on its path (before the device list reports it).
    bool hasPin(const DeviceRow& device) const;
    // False while a PIN field holds U+0000: such a PIN is never sent.
    bool pinsCanBeSent() const;
    // The hint under the fields; empty when there is none.
    QString validationMessage() const;
    bool canSubmit() const;

    // Prepares the form for a key and starts reading its attempts left.
    void load(const DeviceRow& device);
    // Reads the attempts left of the loaded key; a read overtaken by a later
    // one (another key loaded meanwhile) changes nothing.
    QCoro::Task<> refreshRetryCount();
    // Sets or changes the PIN; onSuccess runs after a success.
    QCoro::Task<> submit(std::function<void()> onSuccess);

    // User-perceived characters (extended grapheme clusters).
    static int characterCount(const QString& text);
    // Equal after canonical normalisation.
    static bool sameText(const QString& a, const QString& b);

Q_SIGNALS:
    void currentPinChanged();
    void newPinChanged();
    void confirmPinChanged();
    void isBusyChanged();
    void retriesChanged();
    void statusMessageChanged();
    void isErrorChanged();
    void showSuccessAlertChanged();
    void pinSetPathChanged();
    // Anything validationMessage or canSubmit depends on changed.
    void formChanged();

private:
    void replacePin(QString& field, const QString& pin, void (PinManagementViewModel::*changed)());
    void clearPins();
    void setBusy(bool busy);
    void setRetries(std::optional<std::int64_t> retries);
    void setStatus(const QString& message, bool isError);
    void setPinSetPath(const QString& path);

    QString currentPin_;
    QString newPin_;
    QString confirmPin_;
    bool isBusy_ = false;
    std::optional<std::int64_t> retries_;
    QString statusMessage_;
    bool isError_ = false;
    bool showSuccessAlert_ = false;
    QString pinSetPath_;
    std::optional<DeviceRow> device_;
    QPointer<DeviceListViewModel> deviceList_;
    // Reads of the retry count started so far.
    std::uint64_t retryReads_ = 0;
};
