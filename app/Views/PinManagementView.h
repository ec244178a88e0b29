// The PIN tab of the detail screen: the title (set or change), the attempts
// left, the PIN fields with their hint, the submit button and the outcome; a
// success alert, window-modal on the window that shows the view.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "Models/BridgeRecords.h"

class PinManagementViewModel;
class QLabel;
class QProgressBar;
class QPushButton;
class RevealableSecureField;
class ToneLabel;

class PinManagementView : public QWidget {
    Q_OBJECT
public:
    // The form for one key over the detail screen's PIN model (not owned; must
    // outlive the view; the caller loads it for the key). onDeviceStateChanged
    // runs after every successful submission (it refreshes the device list).
    PinManagementView(const DeviceRow& device, PinManagementViewModel* viewModel,
                      std::function<void()> onDeviceStateChanged, QWidget* parent = nullptr);

    // The same key with new details (e.g. its PIN state after a refresh).
    void setDevice(const DeviceRow& device);
    // The open success alert, if any.
    QMessageBox* successAlert() const { return alert_; }

private:
    void startSubmit();
    void render();
    void retranslate();
    void showAlertIfWanted();

    DeviceRow device_;
    PinManagementViewModel* viewModel_;
    std::function<void()> onDeviceStateChanged_;

    QLabel* title_;
    ToneLabel* retries_;
    RevealableSecureField* current_;
    RevealableSecureField* new_;
    RevealableSecureField* confirm_;
    ToneLabel* validation_;
    QPushButton* submit_;
    QProgressBar* progress_;
    ToneLabel* status_;
    QPointer<QMessageBox> alert_;
};
