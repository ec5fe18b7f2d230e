// What the link's debug logs print of the master's messages: the
// credentials they carry replaced, everything else as it came.

#include "cluster/logredaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestLogRedaction : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a raw message with the exact bytes expected in the log. A message that is
    // redacted comes back re-serialized by QJsonObject, which keeps its keys in sorted order. So
    // "OTP" comes before "ParcelId", and "Door" comes before the PIN tables.
    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("logged");
        // The OTP nested under params.Parcel is replaced by "<redacted>" while ParcelId passes
        // through, so the key names the field wherever the parcel sits.
        QTest::newRow("one-time code of an announced parcel")
            << QByteArray(R"({"id":3,"method":"ParcelManager::new_parcel_pickup",)"
                          R"("params":{"Parcel":{"ParcelId":5,"OTP":"c2VjcmV0"}}})")
            << QByteArray(R"({"id":3,"method":"ParcelManager::new_parcel_pickup",)"
                          R"("params":{"Parcel":{"OTP":"<redacted>","ParcelId":5}}})");
        // A null OTP stays null. Its keys are already sorted ("Id" < "OTP"), so the expected bytes
        // equal the input.
        QTest::newRow("a code removed is no secret")
            << QByteArray(R"({"id":4,"method":"ParcelManager::update_parcel","params":{"Id":5,"OTP":null}})")
            << QByteArray(R"({"id":4,"method":"ParcelManager::update_parcel","params":{"Id":5,"OTP":null}})");
        // Within the journal's PIN tables each record's Value is replaced. The deleted record,
        // which has no Value, and the Door records are unchanged. The params' own lowercase "id"
        // sorts after every capitalized key.
        QTest::newRow("PIN records among the master's journal")
            << QByteArray(
                   R"({"id":5,"method":"DatabaseSynchronization::sync_journal","params":{"id":9,)"
                   R"("LockerMaintenancePin":[{"Id":1,"Value":"$2y$06$abc"},{"Id":2,"_deleted":true}],)"
                   R"("LockerSecurityPin":[{"Id":3,"Value":"$2y$06$def"}],"Door":[{"Id":1,"Number":1}]}})")
            << QByteArray(
                   R"({"id":5,"method":"DatabaseSynchronization::sync_journal","params":{)"
                   R"("Door":[{"Id":1,"Number":1}],)"
                   R"("LockerMaintenancePin":[{"Id":1,"Value":"<redacted>"},{"Id":2,"_deleted":true}],)"
                   R"("LockerSecurityPin":[{"Id":3,"Value":"<redacted>"}],"id":9}})");
        // Here only the method name marks the params as a PIN record: Value is replaced and Number
        // is kept.
        QTest::newRow("a method that makes a PIN record")
            << QByteArray(R"({"id":6,"method":"DatabaseSynchronization::create_locker_transporter_pin",)"
                          R"("params":{"Id":2,"Number":"101","Value":"$2y$06$ghi"}})")
            << QByteArray(R"({"id":6,"method":"DatabaseSynchronization::create_locker_transporter_pin",)"
                          R"("params":{"Id":2,"Number":"101","Value":"<redacted>"}})");
        // Value is redacted only where a PIN record is expected, so a settings value under another
        // method passes as is.
        QTest::newRow("a value outside PIN records")
            << QByteArray(
                   R"({"id":7,"method":"Test.set","params":{"Key":"page.timeout_interval","Value":"30"}})")
            << QByteArray(
                   R"({"id":7,"method":"Test.set","params":{"Key":"page.timeout_interval","Value":"30"}})");
        // A reply has no method, so its result passes untouched.
        QTest::newRow("a reply") << QByteArray(R"({"id":8,"result":[1,2]})")
                                 << QByteArray(R"({"id":8,"result":[1,2]})");
        // Input that does not parse is never echoed. Only its size survives, so the 7 bytes of
        // "OTP abc" become a placeholder naming 7 bytes.
        QTest::newRow("no JSON") << QByteArray("OTP abc") << QByteArray("<7 bytes that are no JSON>");
    }
    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, logged);
        QCOMPARE(RpcEngine::redacted_for_log(message), logged);
    }

    // The request log sees the params apart from their method.
    void paramsOfAMethod()
    {
        // The same record is redacted under a PIN-creating method and left intact under
        // create_door. The redaction is chosen by method name, not by the shape of the params.
        const QJsonObject pin{{"Id", 2}, {"Value", "$2y$06$ghi"}};
        const QJsonObject redacted{{"Id", 2}, {"Value", "<redacted>"}};
        QCOMPARE(
            RpcEngine::redacted_params_for_log("DatabaseSynchronization::create_locker_security_pin", pin),
            QJsonValue(redacted));
        QCOMPARE(RpcEngine::redacted_params_for_log("DatabaseSynchronization::create_door", pin),
                 QJsonValue(pin));
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"
