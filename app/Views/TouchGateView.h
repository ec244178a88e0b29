// The detail pane's screen for a key that is not unlocked yet: asks for a
// touch, shows the check running, a key of another maker as blocked, and the
// last error with a retry button.
#pragma once

#include <QWidget>

#include "Models/BridgeRecords.h"

class BrandIconTile;
class DeviceUnlockViewModel;
class QLabel;
class QProgressBar;
class QPushButton;
class ToneLabel;

class TouchGateView : public QWidget {
    Q_OBJECT
public:
    // The gate for one key over the main window's unlock model (not owned;
    // must outlive the view). Each time the view is shown, and whenever
    // setDevice changes the key's path, it clears the model's messages and
    // starts a touch check for the key.
    TouchGateView(const DeviceRow& device, DeviceUnlockViewModel* viewModel, QWidget* parent = nullptr);

    void setDevice(const DeviceRow& device);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void startCheck();
    void render();
    void retranslate();

    DeviceRow device_;
    DeviceUnlockViewModel* viewModel_;
    bool checkStartedWhileShown_ = false;

    BrandIconTile* icon_;
    QLabel* name_;
    QWidget* blockedRow_;
    ToneLabel* blockedIcon_;
    ToneLabel* blockedText_;
    QWidget* verifyingRow_;
    QProgressBar* spinner_;
    QLabel* verifyingText_;
    ToneLabel* prompt_;
    ToneLabel* error_;
    QPushButton* retry_;
};
