// Text look-up and the resource folders.
#include <QtTest>
#include <QTemporaryDir>

#include "Localization/LocalizationManager.h"

class LocalizationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void knownKeyHasItsText() { QCOMPARE(L("Common.OK"), QStringLiteral("OK")); }
    void missingKeyIsItsOwnText() { QCOMPARE(L("No.Such.Key"), QStringLiteral("No.Such.Key")); }
};

QTEST_GUILESS_MAIN(LocalizationTest)
#include "tst_localization.moc"
