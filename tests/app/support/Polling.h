// Test helper: polling the device list until the application has seen a
// change of keys.
#pragma once

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QtTest>

#include <QCoro/QCoroTask>

#include "ViewModels/DeviceListViewModel.h"

// Polls until done() holds, for at most timeoutMs. One poll is not enough: a
// poll is skipped while a refresh is running, and that refresh may have
// listed the keys before they changed. Each round lets what the poll
// published reach the models that hear of the list on a later turn, also
// when the poll ended without running the loop.
template <typename Done>
[[nodiscard]] bool pollUntil(DeviceListViewModel& list, Done done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (list.isRefreshing()) {
            QTest::qWait(5); // that refresh ends on its own
        } else {
            QCoro::waitFor(list.pollTick());
            QCoreApplication::processEvents();
        }
    }
    return true;
}

// Refreshes as the user does with the button, once no refresh is running (a
// click during one only asks the next poll to list the keys again), and waits
// until the list is done and its observers have heard of it.
inline void clickRefresh(QAbstractButton* button, DeviceListViewModel& list)
{
    QTRY_VERIFY(!list.isRefreshing());
    QVERIFY(button->isEnabled());
    button->click();
    QTRY_VERIFY(!list.isBusy());
    QCoreApplication::processEvents();
}

// Lists the keys again now: a refresh asked for while another runs would only
// be carried out by the next poll. Returns once the models that hear of the
// list on a later turn have heard of it.
inline void refreshNow(DeviceListViewModel& list)
{
    QTRY_VERIFY(!list.isRefreshing());
    QCoro::waitFor(list.refresh());
    QCoreApplication::processEvents();
}
