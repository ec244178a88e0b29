// Decoding of the library's documents, the displayed message of a failed
// result, and the sidebar's choice of product icon.
#include <QtTest>

#include "Localization/LocalizationManager.h"
#include "Models/BridgeRecords.h"

namespace {

// A failed result with every key present; the optional ones are set or null so the table can
// remove or null each in turn.
const QByteArray kResult =
    R"j({"Ok":false,"ErrorCode":"PinInvalid","UserMessage":"Wrong PIN","TechnicalDetail":"FIDO_ERR_PIN_INVALID (0x31)",)j"
    R"("Retries":7,"TavixError":null,"MarkerRewritten":false,"RetryHandle":null})";

// ProductId is negative here; a row accepts ids that a candidate would refuse, as the 40000 rows
// show.
const QByteArray kRow =
    R"({"Path":"/dev/hidraw3","DisplayName":"Pelmo v1","ProductName":"tavix.example Pelmo v1.2","Manufacturer":"Tavix",)"
    R"("VendorId":4176,"ProductId":-32000,"IsFido2":true,"SupportsCredman":true,"SupportsPin":true,)"
    R"("SupportsBiometrics":false,"HasPin":true,"MaxPinLength":63,"MinPinLength":4,"TavixPending":false})";

// Candidate ids must fit a signed 16-bit range: 32767 and -32768 decode, 40000 and -32769 do not.
const QByteArray kCandidate = R"({"Path":"/dev/hidraw5","ProductName":"Pelmo","VendorId":4176,"ProductId":-1})";

// Every outcome key present; only Ok and CardModified are required.
const QByteArray kOutcome =
    R"({"Ok":true,"State":"AwaitingCode","RequestCode":"ABCDE-FGHIJ","Error":null,"CardModified":false,"Detail":null})";

// The document with one key's value replaced (raw JSON), or removed when
// value is empty.
QByteArray with(const QByteArray& document, const QString& key, const QByteArray& value)
{
    // Only the sample objects are passed in, so the parsed document is always an object.
    QJsonObject object = QJsonDocument::fromJson(document).object();
    if (value.isEmpty())
        object.remove(key);
    else
        object.insert(key, QJsonDocument::fromJson("[" + value + "]").array().at(0));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Maps a kind to its decoder; a row or candidate is wrapped in a one-element array, so it counts
// as decoded only if listFromJson accepts it.
bool decodes(const QString& kind, const QByteArray& json)
{
    if (kind == "BridgeResult")
        return BridgeResult::fromJson(json).has_value();
    if (kind == "DeviceRow")
        return DeviceRow::listFromJson("[" + json + "]").has_value();
    if (kind == "RescueCandidate")
        return RescueCandidate::listFromJson("[" + json + "]").has_value();
    if (kind == "RescueOutcome")
        return RescueOutcome::fromJson(json).has_value();
    if (kind == "TavixCheckResult")
        return TavixCheckResult::fromJson(json).has_value();
    // An unknown kind aborts, so a misspelt kind in the table cannot pass as a failed decode.
    qFatal("unknown record kind");
}

// Sets only the four fields the product check is tested on; the path is set to show it is not
// matched.
DeviceRow namedRow(const QString& display, const QString& manufacturer, const QString& product, const QString& path)
{
    DeviceRow row;
    row.displayName = display;
    row.manufacturer = manufacturer;
    row.productName = product;
    row.path = path;
    return row;
}

} // namespace

class RecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows show extra keys ignored, required keys present, non-null and of the right JSON type,
    // optional keys allowed missing or null, and whole numbers only where integers are expected.
    void decodingRules_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");

        QTest::newRow("result as written") << "BridgeResult" << kResult << true;
        QTest::newRow("result: extra key") << "BridgeResult" << with(kResult, "Surprise", "[1,2]") << true;
        // addRow formats each key into the row name, giving a missing row and a null row per
        // required key.
        for (const char* key : {"Ok", "ErrorCode", "UserMessage"}) {
            QTest::addRow("result: required %s missing", key) << "BridgeResult" << with(kResult, key, {}) << false;
            QTest::addRow("result: required %s null", key) << "BridgeResult" << with(kResult, key, "null") << false;
        }
        QTest::newRow("result: Ok as number") << "BridgeResult" << with(kResult, "Ok", "1") << false;
        QTest::newRow("result: ErrorCode as number") << "BridgeResult" << with(kResult, "ErrorCode", "3") << false;
        for (const char* key : {"TechnicalDetail", "Retries", "TavixError", "MarkerRewritten", "RetryHandle"}) {
            QTest::addRow("result: optional %s missing", key) << "BridgeResult" << with(kResult, key, {}) << true;
            QTest::addRow("result: optional %s null", key) << "BridgeResult" << with(kResult, key, "null") << true;
        }
        QTest::newRow("result: Retries as text") << "BridgeResult" << with(kResult, "Retries", "\"7\"") << false;
        // 7.5 is refused: Retries must be a whole number.
        QTest::newRow("result: Retries fractional") << "BridgeResult" << with(kResult, "Retries", "7.5") << false;
        QTest::newRow("result: MarkerRewritten as text")
            << "BridgeResult" << with(kResult, "MarkerRewritten", "\"true\"") << false;
        // A list where one object is expected fails.
        QTest::newRow("result: a list") << "BridgeResult" << QByteArray("[" + kResult + "]") << false;
        QTest::newRow("result: not JSON") << "BridgeResult" << QByteArray("{\"Ok\":tru") << false;
        QTest::newRow("result: empty text") << "BridgeResult" << QByteArray() << false;

        QTest::newRow("row as written") << "DeviceRow" << kRow << true;
        QTest::newRow("row: without TavixPending") << "DeviceRow" << with(kRow, "TavixPending", {}) << true;
        QTest::newRow("row: without HasPin") << "DeviceRow" << with(kRow, "HasPin", {}) << false;
        QTest::newRow("row: Path null") << "DeviceRow" << with(kRow, "Path", "null") << false;
        QTest::newRow("row: VendorId as text") << "DeviceRow" << with(kRow, "VendorId", "\"4176\"") << false;
        QTest::newRow("row: IsFido2 as number") << "DeviceRow" << with(kRow, "IsFido2", "0") << false;
        QTest::newRow("row: MinPinLength missing") << "DeviceRow" << with(kRow, "MinPinLength", {}) << false;
        // 40000 passes for a row but fails for a candidate below: the two records bound ids
        // differently.
        QTest::newRow("row: large id is fine here") << "DeviceRow" << with(kRow, "VendorId", "40000") << true;

        QTest::newRow("candidate as written") << "RescueCandidate" << kCandidate << true;
        QTest::newRow("candidate: VendorId 40000")
            << "RescueCandidate" << with(kCandidate, "VendorId", "40000") << false;
        QTest::newRow("candidate: ProductId -32769")
            << "RescueCandidate" << with(kCandidate, "ProductId", "-32769") << false;
        QTest::newRow("candidate: bounds") << "RescueCandidate"
                                           << with(with(kCandidate, "VendorId", "32767"), "ProductId", "-32768") << true;
        QTest::newRow("candidate: ProductName missing")
            << "RescueCandidate" << with(kCandidate, "ProductName", {}) << false;

        QTest::newRow("outcome as written") << "RescueOutcome" << kOutcome << true;
        QTest::newRow("outcome: CardModified missing") << "RescueOutcome" << with(kOutcome, "CardModified", {}) << false;
        // The two required keys alone are enough.
        QTest::newRow("outcome: only required keys")
            << "RescueOutcome" << QByteArray(R"({"Ok":false,"CardModified":true})") << true;
        QTest::newRow("outcome: Error as bool") << "RescueOutcome" << with(kOutcome, "Error", "false") << false;

        // Extra keys are ignored; Status must be present and non-null.
        QTest::newRow("check") << "TavixCheckResult" << QByteArray(R"({"Status":"Verified","Extra":1})") << true;
        QTest::newRow("check: Status null") << "TavixCheckResult" << QByteArray(R"({"Status":null})") << false;
        QTest::newRow("check: empty object") << "TavixCheckResult" << QByteArray("{}") << false;
    }
    void decodingRules()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QCOMPARE(decodes(kind, json), ok);
    }

    // Checks decoded values, that a missing optional bool is empty rather than false, and
    // candidate equality.
    void fieldsAreReadAsWritten()
    {
        const auto result = BridgeResult::fromJson(kResult);
        QVERIFY(result);
        QCOMPARE(result->ok, false);
        QCOMPARE(result->errorCode, "PinInvalid");
        QCOMPARE(result->userMessage, "Wrong PIN");
        QCOMPARE(result->technicalDetail, std::optional<QString>("FIDO_ERR_PIN_INVALID (0x31)"));
        QCOMPARE(result->retries, std::optional<std::int64_t>(7));
        QVERIFY(!result->tavixError);
        QCOMPARE(result->markerRewritten, std::optional<bool>(false));
        QVERIFY(!result->retryHandle);

        // Two rows, the second without TavixPending, decoded together.
        const auto rows = DeviceRow::listFromJson("[" + kRow + "," + with(kRow, "TavixPending", {}) + "]");
        QVERIFY(rows);
        QCOMPARE(rows->size(), 2);
        const DeviceRow& row = rows->at(0);
        // id() gives the path.
        QCOMPARE(row.id(), "/dev/hidraw3");
        QCOMPARE(row.productId, -32000);
        QCOMPARE(row.vendorId, 4176);
        QCOMPARE(row.maxPinLength, 63);
        QCOMPARE(row.tavixPending, std::optional<bool>(false));
        QVERIFY(!rows->at(1).tavixPending);

        const auto candidates = RescueCandidate::listFromJson("[" + kCandidate + "]");
        QVERIFY(candidates);
        // -1 lands in a 16-bit productId.
        QCOMPARE(candidates->at(0).productId, std::int16_t(-1));
        RescueCandidate other = candidates->at(0);
        QVERIFY(other == candidates->at(0));
        // Changing one field breaks equality.
        other.productId = 2;
        QVERIFY(!(other == candidates->at(0)));
    }

    // A list fails as a whole when any element fails, when an element is null or not an object,
    // and when the document is not a list.
    void oneBadElementFailsTheList_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("rows: second without HasPin")
            << "DeviceRow" << QByteArray("[" + kRow + "," + with(kRow, "HasPin", {}) + "]");
        QTest::newRow("rows: a null element") << "DeviceRow" << QByteArray("[" + kRow + ",null]");
        QTest::newRow("rows: not a list") << "DeviceRow" << QByteArray("{}");
        QTest::newRow("rows: null") << "DeviceRow" << QByteArray("null");
        QTest::newRow("candidates: second with VendorId 40000")
            << "RescueCandidate" << QByteArray("[" + kCandidate + "," + with(kCandidate, "VendorId", "40000") + "]");
        QTest::newRow("candidates: a number element") << "RescueCandidate" << QByteArray("[" + kCandidate + ",1]");
    }
    void oneBadElementFailsTheList()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QVERIFY(kind == "DeviceRow" ? !DeviceRow::listFromJson(json) : !RescueCandidate::listFromJson(json));
    }

    void emptyListDecodes()
    {
        // value_or supplies a one-element list, so a size of 0 proves the decode returned an empty
        // list rather than failing.
        QCOMPARE(DeviceRow::listFromJson("[]").value_or(QList<DeviceRow>{{}}).size(), 0);
        QCOMPARE(RescueCandidate::listFromJson("[]").value_or(QList<RescueCandidate>{{}}).size(), 0);
        // A single bad element still fails, unlike the empty list.
        QVERIFY(!RescueCandidate::listFromJson("[" + with(kCandidate, "VendorId", "40000") + "]"));
    }

    // The message ignores the library's userMessage: Ok gives empty text, a known code its
    // localized text, any other code the generic text, and a non-empty detail follows on a new
    // line in parentheses.
    void displayMessage_data()
    {
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("detail"); // "-" for absent
        QTest::addColumn<QString>("expected");

        const QString pinInvalid = L("Native.Error.PinInvalid");
        const QString unknown = L("Native.Error.Unknown");
        // Ok yields empty text even with a detail.
        QTest::newRow("Ok with detail is empty") << "Ok" << "something" << QString();
        QTest::newRow("known code") << "PinInvalid" << "-" << pinInvalid;
        // An empty detail adds nothing, as an absent one.
        QTest::newRow("known code, empty detail") << "PinInvalid" << "" << pinInvalid;
        QTest::newRow("known code, detail") << "PinInvalid" << "FIDO_ERR_PIN_INVALID (0x31)"
                                            << pinInvalid + "\n(FIDO_ERR_PIN_INVALID (0x31))";
        QTest::newRow("code without text") << "NoSuchKind" << "-" << unknown;
        QTest::newRow("code without text, detail") << "NoSuchKind" << "d" << unknown + "\n(d)";
        QTest::newRow("library's marker refusal") << "NotTavixKey" << "-" << L("Native.Error.NotTavixKey");
        // Codes match case-sensitively: lower-case ok is unknown.
        QTest::newRow("ok is case-sensitive") << "ok" << "-" << unknown;
    }
    void displayMessage()
    {
        QFETCH(QString, errorCode);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        // The table holds these keys, so the cases above test the rule and
        // not a missing text.
        for (const char* key : {"Native.Error.PinInvalid", "Native.Error.Unknown", "Native.Error.NotTavixKey"})
            QVERIFY2(L(key) != key, key);
        BridgeResult result;
        result.errorCode = errorCode;
        // Set so the test would see it if it leaked into the message.
        result.userMessage = "library text never shown";
        // The - marker leaves technicalDetail unset, kept apart from the empty-string row.
        if (detail != "-")
            result.technicalDetail = detail;
        QCOMPARE(result.localizedDisplayMessage(), expected);
    }

    // The product check matches either of two words, in any case, within the display name,
    // manufacturer or product name; the path is not read, and a word split across fields does not
    // match.
    void pelmoProduct_data()
    {
        QTest::addColumn<DeviceRow>("row");
        QTest::addColumn<bool>("pelmo");
        QTest::newRow("display name") << namedRow("Pelmo v1", "Other", "Key", "/dev/a") << true;
        QTest::newRow("manufacturer, other case") << namedRow("Key", "ZORLITH Labs", "Key", "/dev/a") << true;
        QTest::newRow("product name in lower case") << namedRow("Key", "Other", "tavix pelmo v2", "/dev/a") << true;
        QTest::newRow("second word in product") << namedRow("Key", "Other", "a zorlith key", "/dev/a") << true;
        QTest::newRow("only the path") << namedRow("Key", "Other", "Key", "/dev/pelmo-zorlith") << false;
        QTest::newRow("none") << namedRow("Security Key", "Yubi", "FIDO", "/dev/a") << false;
        QTest::newRow("split word") << namedRow("Pel mo", "Zor", "lith", "/dev/a") << false;
    }
    void pelmoProduct()
    {
        QFETCH(DeviceRow, row);
        QFETCH(bool, pelmo);
        QCOMPARE(row.isPelmoProduct(), pelmo);
    }
};

// GUI-less main: these checks use no widgets.
QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
