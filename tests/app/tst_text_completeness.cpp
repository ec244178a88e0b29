// Every text key has an English text, and every English text a Traditional
// Chinese one: the keys the application's sources name, and the keys built
// from the library's error names.
#include <QDirIterator>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

namespace {

const QString kSource = QStringLiteral(TAVIX_SOURCE_DIR);

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

// The names of an enumeration of the core library, in order.
QStringList enumNames(const QString& header, const QString& enumName)
{
    QString text = readFile(kSource + "/" + header);
    // Line comments are stripped before parsing, so an entry that is commented out, or a comma
    // inside a comment, is not read as a name.
    text.remove(QRegularExpression(QStringLiteral("//[^\n]*")));
    // Captures everything between the braces after "enum class <name>", and \b keeps a longer
    // enumeration with the same prefix from matching. The body must hold no nested braces, since
    // [^}]* stops at the first closing brace.
    const QRegularExpression body("enum\\s+class\\s+" + enumName + "\\b[^{]*\\{([^}]*)\\}");
    const auto match = body.match(text);
    // A header with no such enumeration stops the run instead of yielding an empty key list that
    // would pass.
    if (!match.hasMatch())
        qFatal("no enum %s in %s", qPrintable(enumName), qPrintable(header));
    QStringList names;
    // Each entry is a capitalised identifier with an optional "= value", ended by a comma or by
    // the end of the body. For example, "A = 1, B, Unknown" gives A, B, Unknown. The last entry
    // has no comma and only matches at $ because the body is trimmed first.
    const QRegularExpression entry(QStringLiteral("\\b([A-Z][A-Za-z0-9]*)\\s*(?:=[^,]*)?(?:,|$)"));
    for (auto it = entry.globalMatch(match.captured(1).trimmed()); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// Joins the prefix to each name, so "Native.Error." and "Unknown" give "Native.Error.Unknown".
QStringList prefixed(const QString& prefix, const QStringList& names)
{
    QStringList keys;
    for (const QString& name : names)
        keys << prefix + name;
    return keys;
}

// The text keys named by string literals in the application's sources.
QStringList keysInSources()
{
    // Only a quoted literal whose first segment is one of these words, followed by at least one
    // ".Capitalised" segment, counts as a key. So "Tab" alone or "App.lower" is skipped, and keys
    // assembled at run time are not seen here at all, which is why the enum-built rows exist.
    static const QRegularExpression literal(QStringLiteral(
        "\"((?:About|App|Common|Detail|DeviceInfo|Native|Tavix|Operation|Pin|Rescue|Reset|Sidebar|Status|Theme|Tab|"
        "Touch|Update)(?:\\.[A-Z][A-Za-z0-9]*)+)\""));
    QStringList keys;
    // Walks every .cpp and .h file under the app folder, including subfolders.
    QDirIterator files(kSource + "/app", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString text = readFile(files.next());
        for (auto it = literal.globalMatch(text); it.hasNext();)
            keys << it.next().captured(1);
    }
    // A key named in several files is checked once, and sorting keeps failure messages in a stable
    // order.
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// The ids of a language's text files.
QStringList idsOf(const QString& language)
{
    // Ids come from the .ts sources, not the compiled tables, and duplicates are kept so
    // eachKeyIsWrittenOnce can count them.
    static const QRegularExpression id(QStringLiteral("<message\\s+id=\"([^\"]+)\""));
    QStringList ids;
    // Only .ts files directly in the language's .lproj folder are read, not its subfolders.
    QDirIterator files(kSource + "/app/resources/" + language + ".lproj", {"*.ts"}, QDir::Files);
    while (files.hasNext()) {
        const QString text = readFile(files.next());
        for (auto it = id.globalMatch(text); it.hasNext();)
            ids << it.next().captured(1);
    }
    return ids;
}

// A key counts as missing when the table, asked with no context, gives an empty translation for
// it.
QStringList withoutText(const QTranslator& table, const QStringList& keys)
{
    QStringList missing;
    for (const QString& key : keys) {
        if (table.translate(nullptr, key.toUtf8().constData()).isEmpty())
            missing << key;
    }
    return missing;
}

} // namespace

class TextCompletenessTest : public QObject {
    Q_OBJECT
    QTranslator english_;
    QTranslator chinese_;

private Q_SLOTS:
    void initTestCase()
    {
        const QString tables = QStringLiteral(TAVIX_BUILD_RESOURCES_DIR);
        // The compiled Localizable.qm tables come from the build's resources folder. If either
        // fails to load, setup fails and no key test runs against an empty table.
        QVERIFY(english_.load("Localizable.qm", tables + "/en.lproj"));
        QVERIFY(chinese_.load("Localizable.qm", tables + "/zh-Hant.lproj"));
    }

    void libraryErrorNamesAreRead()
    {
        // The counts and the last name pin the parser to the headers. If an entry is added or
        // parsing breaks, this fails, rather than the key rows passing with fewer keys.
        const QStringList native = enumNames("core/abstractions/FidoErrors.h", "FidoNativeError");
        QCOMPARE(native.size(), 22);
        QCOMPARE(native.last(), "Unknown");
        QCOMPARE(enumNames("core/services/TavixResetError.h", "TavixResetError").size(), 11);
        QCOMPARE(enumNames("core/services/TavixRescuer.h", "TavixRescueError").size(), 13);
    }

    void keysHaveEnglishText_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("named in the sources") << keysInSources();
        // Two names beyond the enumeration are added because those keys are also built with this
        // prefix. The repeated "Unknown" is harmless, since each key is only looked up.
        QTest::newRow("Native.Error.*") << prefixed("Native.Error.", enumNames("core/abstractions/FidoErrors.h",
                                                                               "FidoNativeError")
                                                                         << "NotTavixKey" << "Unknown");
        QTest::newRow("Tavix.Error.*")
            << prefixed("Tavix.Error.", enumNames("core/services/TavixResetError.h", "TavixResetError"));
        QTest::newRow("Rescue.Error.*")
            << prefixed("Rescue.Error.", enumNames("core/services/TavixRescuer.h", "TavixRescueError")
                                             << "InsertTimeout" << "CardNotFound");
    }
    void keysHaveEnglishText()
    {
        QFETCH(QStringList, keys);
        // An empty row would pass without checking anything, so it is rejected.
        QVERIFY(!keys.isEmpty());
        const QStringList missing = withoutText(english_, keys);
        QVERIFY2(missing.isEmpty(), qPrintable("without English text: " + missing.join(", ")));
    }

    void englishTextsHaveChineseText()
    {
        const QStringList english = idsOf("en");
        QVERIFY(!english.isEmpty());
        const QStringList missing = withoutText(chinese_, english);
        QVERIFY2(missing.isEmpty(), qPrintable("without Traditional Chinese text: " + missing.join(", ")));
        // Every English id must also resolve in the compiled English table, which catches a .ts
        // entry whose text did not reach the .qm.
        QVERIFY(withoutText(english_, english).isEmpty());
    }

    void eachKeyIsWrittenOnce()
    {
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh-Hant")}) {
            QStringList ids = idsOf(language);
            // The id count before and after removing duplicates differs exactly when some id
            // appears in more than one entry or file of that language.
            const qsizetype all = ids.size();
            ids.removeDuplicates();
            QVERIFY2(ids.size() == all, qPrintable(language + ": a key is written twice"));
        }
    }
};

QTEST_GUILESS_MAIN(TextCompletenessTest)
#include "tst_text_completeness.moc"
