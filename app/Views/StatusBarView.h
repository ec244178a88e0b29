// The bar along the bottom of the detail column: what the device list is doing
// on the left, the application's version on the right.
#pragma once

#include <QWidget>

class QLabel;

class StatusBarView : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarView(QWidget* parent = nullptr);

    void setState(int deviceCount, bool isBusy, bool coreUnavailable);
    static QString statusText(int deviceCount, bool isBusy, bool coreUnavailable);

    QString text() const;
    QString versionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* status_;
    QLabel* version_;
};
