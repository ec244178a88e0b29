// The bridge at the C boundary, against a scripted stand-in for the library.
#include <QtTest>
#include <QCoro/QCoroTask>

#include "CoreStub.h"
#include "Services/CoreBridge.h"

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

class BridgeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { corestub_reset(); }
    void smoke()
    {
        const auto rows = await(CoreBridge::enumerateDevices());
        QVERIFY(rows.isEmpty());
        QCOMPARE(corestub_free_count(), 1);
    }
};

QTEST_GUILESS_MAIN(BridgeTest)
#include "tst_stub_bridge.moc"
