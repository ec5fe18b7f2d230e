/*
 * Checks how Response::decode turns a frame payload into a Response subclass, or which exception
 * it throws and what it logs on the way. The payload is comma-separated fields: version, frame
 * type and sequence, then type-specific fields. describe() flattens any outcome into one
 * comparable line, so each table row states a payload, that line and the critical messages
 * expected. The rows cover plain replies, envelope errors, asynchronous messages of type 99 and
 * board events of type 100.
 */
#include "hardware/hmi/protocolerrors.h"
#include "hardware/hmi/replyframes.h"

#include <QTest>

#include <stdexcept>

using namespace KV::HardwareInterface::HMI;

namespace {

// Renders fields as Latin-1 text in the form [a,b,...], so an empty list shows as [].
QString list(const QList<QByteArray>& fields)
{
    QStringList texts;
    for (const QByteArray& f : fields)
        texts << QString::fromLatin1(f);
    return "[" + texts.join(',') + "]";
}

// One line that says what a frame decoded to, or what it threw.
QString describe(const QByteArray& payload)
{
    // Only the exception types caught below are turned into text; any other exception escapes
    // describe() and fails the test.
    try {
        const std::unique_ptr<Response> r = Response::decode(payload);
        // Every outcome starts with the fields common to all responses. Kind and status are
        // whatever the decoded object holds, for example kind 0 for board information and relays.
        const QString base = QStringLiteral("type=%1 seq=%2 kind=%3 status=%4")
                                 .arg(r->type)
                                 .arg(r->sequence())
                                 .arg(r->kind)
                                 .arg(r->status);
        // Specific classes are tried first and AsyncResponse last, as the fallback for async
        // frames that no earlier class matched.
        if (auto* m = dynamic_cast<UnknownCommandResponse*>(r.get()))
            return "Unknown " + base + " " + list(m->fields);
        if (dynamic_cast<SetResponse*>(r.get()))
            return "Set " + base;
        if (auto* m = dynamic_cast<GetResponse*>(r.get()))
            return "Get " + base + " " + list(m->dataFields);
        if (auto* m = dynamic_cast<BoardInfoResponse*>(r.get()))
            return "BoardInfo " + base + " " + m->version;
        if (dynamic_cast<RelaysResponse*>(r.get()))
            return "Relays " + base;
        if (dynamic_cast<CharTerminalResponse*>(r.get()))
            return "CharTerminal " + base;
        if (auto* m = dynamic_cast<ModbusResponse*>(r.get()))
            return "Modbus " + base + QStringLiteral(" addr=%1").arg(m->modbusResponse.addr);
        if (auto* m = dynamic_cast<RFIDAsyncMessage*>(r.get()))
            return "RFID " + base + " card=" + QString::number(m->cardNumber) + " " + list(m->fields);
        if (auto* m = dynamic_cast<AsyncButtonResponse*>(r.get()))
            return QStringLiteral("Button %1 button=%2 status=%3")
                .arg(base)
                .arg(m->button)
                .arg(int(m->buttonStatus));
        if (auto* m = dynamic_cast<CharTerminalAsyncMessage*>(r.get()))
            return "Terminal " + base + " " + m->address + "/" + m->command + "/" + m->payload;
        if (auto* m = dynamic_cast<ModbusAsyncMessage*>(r.get()))
            return QStringLiteral("ModbusAsync %1 addr=%2 func=%3 code=%4 data=%5")
                .arg(base)
                .arg(m->modbusResponse.addr)
                .arg(m->modbusResponse.func)
                .arg(m->modbusResponse.e_code)
                .arg(QString::fromLatin1(m->modbusResponse.data.toHex()));
        if (auto* m = dynamic_cast<DoorStateAsyncResponse*>(r.get()))
            return "DoorState " + base + " " + list(m->fields);
        if (auto* m = dynamic_cast<FirmwareResetAsyncResponse*>(r.get()))
            return "FirmwareReset " + base + " " + list(m->fields);
        if (auto* m = dynamic_cast<AsyncResponse*>(r.get()))
            return "Async " + base + " " + list(m->fields);
        // Reached only for a Response whose class none of the casts above recognise.
        return "unknown class";
    } catch (const KV::nax::InvalidMessageStructure&) {
        return "throws InvalidMessageStructure";
    } catch (const KV::nax::TOFNotSupported&) {
        return "throws TOFNotSupported";
    } catch (const KV::nax::UnsupportedVersionException& e) {
        return QStringLiteral("throws UnsupportedVersion: %1").arg(e.what());
    } catch (const std::runtime_error& e) {
        return QStringLiteral("throws runtime_error: %1").arg(e.what());
    }
}

} // namespace

class TestReplyFrames : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void asyncMessagesCarryNoSequence();
};

// The logged column lists the critical messages that decode must emit for the row; an empty list
// expects none.
void TestReplyFrames::decode_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QStringList>("logged");

    // Shared text of the log line for a field that fails to parse as a number.
    const QString invalidArgument = ":: invalid protocol message, unexpected argument value";

    // Replies.
    QTest::newRow("set") << QByteArray("0,1,7,0") << "Set type=1 seq=7 kind=1 status=0" << QStringList{};
    // Fields beyond those a reply type reads are ignored, not rejected.
    QTest::newRow("set, extra fields ignored")
        << QByteArray("0,1,7,0,9") << "Set type=1 seq=7 kind=1 status=0" << QStringList{};
    QTest::newRow("set too short") << QByteArray("0,1,7") << "throws InvalidMessageStructure"
                                   << QStringList{"'set' message is not properly formatted"};
    // A get reply needs at least the status field. The fifth field is the register and every field
    // after it is data, so "3,1" gives [1] and a frame ending at the register or the status gives
    // [].
    QTest::newRow("get with one data field")
        << QByteArray("0,2,8,0,3,1") << "Get type=2 seq=8 kind=2 status=0 [1]" << QStringList{};
    QTest::newRow("get with two data fields")
        << QByteArray("0,2,8,0,10,1,2") << "Get type=2 seq=8 kind=2 status=0 [1,2]" << QStringList{};
    QTest::newRow("get, register only")
        << QByteArray("0,2,8,0,3") << "Get type=2 seq=8 kind=2 status=0 []" << QStringList{};
    QTest::newRow("get, status only")
        << QByteArray("0,2,8,0") << "Get type=2 seq=8 kind=2 status=0 []" << QStringList{};
    // The busy status 240 still decodes into a normal get reply, with the status passed through
    // unchanged.
    QTest::newRow("get busy") << QByteArray("0,2,8,240,3") << "Get type=2 seq=8 kind=2 status=240 []"
                              << QStringList{};
    QTest::newRow("get too short") << QByteArray("0,2,8") << "throws InvalidMessageStructure"
                                   << QStringList{"'get' message is not properly formatted"};
    // A sequence that is not a number logs the argument error and ends as InvalidMessageStructure.
    QTest::newRow("get with a bad sequence")
        << QByteArray("0,2,x,0") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    // Board information keeps its fifth field as version text and reports kind 0.
    QTest::newRow("board information")
        << QByteArray("0,4,9,0,1.4.2") << "BoardInfo type=4 seq=9 kind=0 status=0 1.4.2" << QStringList{};
    QTest::newRow("board information too short")
        << QByteArray("0,4,9,0") << "throws InvalidMessageStructure"
        << QStringList{"'boardinfo' message is not properly formatted"};
    QTest::newRow("relays") << QByteArray("0,16,12,0") << "Relays type=16 seq=12 kind=0 status=0"
                            << QStringList{};
    QTest::newRow("relays too short") << QByteArray("0,16,12") << "throws InvalidMessageStructure"
                                      << QStringList{"'boardinfo' message is not properly formatted"};
    QTest::newRow("terminal reply") << QByteArray("0,18,4,0") << "CharTerminal type=18 seq=4 kind=18 status=0"
                                    << QStringList{};
    QTest::newRow("terminal reply too short") << QByteArray("0,18,4") << "throws InvalidMessageStructure"
                                              << QStringList{"'get' message is not properly formatted"};
    // A Modbus reply with only a status decodes with the Modbus address left at 0.
    QTest::newRow("Modbus reply") << QByteArray("0,20,3,0") << "Modbus type=20 seq=3 kind=20 status=0 addr=0"
                                  << QStringList{};
    QTest::newRow("Modbus reply too short") << QByteArray("0,20,3") << "throws InvalidMessageStructure"
                                            << QStringList{"'modbus' message is not properly formatted"};
    // Type 0 is an unknown-command reply: it keeps every field of the payload, the envelope
    // included, and takes its status from the fourth field.
    QTest::newRow("unknown command") << QByteArray("0,0,5,3,x,y")
                                     << "Unknown type=0 seq=5 kind=0 status=3 [0,0,5,3,x,y]" << QStringList{};
    // Unlike the other too-short replies, this one throws without any log line.
    QTest::newRow("unknown command too short, silently")
        << QByteArray("0,0,5") << "throws InvalidMessageStructure" << QStringList{};

    // Envelope errors.
    QTest::newRow("version 1") << QByteArray("1,1,7,0")
                               << "throws UnsupportedVersion: unsupported CommandProcessor version: 1"
                               << QStringList{};
    // Frame types 5 and 19 raise TOFNotSupported after a log line that calls the frame type not a
    // valid integer.
    QTest::newRow("type 5 unsupported")
        << QByteArray("0,5,7,0") << "throws TOFNotSupported"
        << QStringList{":: error parsing message, type of frame is not a valid integer"};
    QTest::newRow("type 19 unsupported")
        << QByteArray("0,19,7,0") << "throws TOFNotSupported"
        << QStringList{":: error parsing message, type of frame is not a valid integer"};
    // A payload with no comma, an empty one included, is rejected as a bad message format.
    QTest::newRow("no comma") << QByteArray("garbage") << "throws InvalidMessageStructure"
                              << QStringList{":: error parsing message, invalid message message format"};
    QTest::newRow("empty payload") << QByteArray() << "throws InvalidMessageStructure"
                                   << QStringList{":: error parsing message, invalid message message format"};
    // A version that is not a number is treated as an argument error, not as an unsupported
    // version.
    QTest::newRow("version not a number")
        << QByteArray("v,1,7,0") << "throws InvalidMessageStructure" << QStringList{invalidArgument};

    // Asynchronous messages (99).
    QTest::newRow("button") << QByteArray("0,99,0,17,0,1")
                            << "Button type=99 seq=0 kind=17 status=0 button=0 status=1" << QStringList{};
    // A button message needs two fields after the kind, the button and its status; with only one
    // it throws without logging.
    QTest::newRow("button too short")
        << QByteArray("0,99,0,17,0") << "throws InvalidMessageStructure" << QStringList{};
    QTest::newRow("button status not a number")
        << QByteArray("0,99,0,17,0,on") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    // The card field is hex text. A valid one yields the card number shown and keeps no leftover
    // fields. The rows below reject, after the argument-error line, a field naming card 0, an odd
    // digit count, the pairs of the non-hexadecimal row and an empty field.
    QTest::newRow("RFID card 1A2B") << QByteArray("0,99,0,15,3030303031413242")
                                    << "RFID type=99 seq=0 kind=15 status=0 card=6699 []" << QStringList{};
    QTest::newRow("RFID card 0") << QByteArray("0,99,0,15,3030") << "throws InvalidMessageStructure"
                                 << QStringList{invalidArgument};
    QTest::newRow("RFID odd length") << QByteArray("0,99,0,15,303") << "throws InvalidMessageStructure"
                                     << QStringList{invalidArgument};
    QTest::newRow("RFID not hexadecimal digits")
        << QByteArray("0,99,0,15,5a5a") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    QTest::newRow("RFID empty field")
        << QByteArray("0,99,0,15,") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    // A terminal message splits its field into address, command and the rest as payload, here 0A,
    // 01 and 414243. Four digits leave no payload and are rejected, as is an odd digit count.
    QTest::newRow("terminal keys") << QByteArray("0,99,0,18,0A01414243")
                                   << "Terminal type=99 seq=0 kind=18 status=0 0A/01/414243" << QStringList{};
    QTest::newRow("terminal too short")
        << QByteArray("0,99,0,18,0A01") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    QTest::newRow("terminal odd length") << QByteArray("0,99,0,18,0A0141424")
                                         << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    // The Modbus field carries a whole frame whose address, function, code and data are split out
    // after a CRC check. A wrong CRC, or a frame below the four-byte minimum, throws runtime_error
    // with its own text and no log line.
    QTest::newRow("Modbus answer")
        << QByteArray("0,99,0,20,0164000102110104002E96")
        << "ModbusAsync type=99 seq=0 kind=20 status=0 addr=1 func=100 code=0 data=00010211010400"
        << QStringList{};
    QTest::newRow("Modbus answer with a wrong CRC")
        << QByteArray("0,99,0,20,0164000000") << "throws runtime_error: Invalid Modbus CRC value"
        << QStringList{};
    QTest::newRow("Modbus answer too short")
        << QByteArray("0,99,0,20,0164CB")
        << "throws runtime_error: Invalid Modbus ADU msg size, min 4 required" << QStringList{};
    // The Modbus frame must come in a single field; a second field is an argument error.
    QTest::newRow("Modbus answer in two fields")
        << QByteArray("0,99,0,20,aa,bb") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    // An unknown async kind does not throw: it logs the line shown and falls back to a generic
    // async message that holds the remaining fields.
    QTest::newRow("other kind") << QByteArray("0,99,0,42,a,b") << "Async type=99 seq=0 kind=42 status=0 [a,b]"
                                << QStringList{
                                       ":: error parsing message, type of frame for async message is not "
                                       "a valid integer"};
    QTest::newRow("kind not a number")
        << QByteArray("0,99,0,k,a") << "throws InvalidMessageStructure" << QStringList{invalidArgument};
    // An async frame needs at least one field after its kind, whatever the kind is.
    QTest::newRow("async of another kind too short")
        << QByteArray("0,99,0,42") << "throws InvalidMessageStructure" << QStringList{};
    QTest::newRow("async too short") << QByteArray("0,99,0,17") << "throws InvalidMessageStructure"
                                     << QStringList{};
    // Async frames report sequence 0 whatever their third field holds, here 123.
    QTest::newRow("sequence of an async message ignored")
        << QByteArray("0,99,123,17,2,0") << "Button type=99 seq=0 kind=17 status=0 button=2 status=0"
        << QStringList{};

    // Board events (100).
    QTest::newRow("door state") << QByteArray("0,100,0,10,12,1")
                                << "DoorState type=100 seq=0 kind=10 status=0 [12,1]" << QStringList{};
    // Type 100 events pick their class by the fourth field: 10 gives a door state and 2 a firmware
    // reset. Both keep the fields that follow.
    QTest::newRow("firmware reset") << QByteArray("0,100,0,2,0")
                                    << "FirmwareReset type=100 seq=0 kind=2 status=0 [0]" << QStringList{};
    // Any other sub-kind, a sub-kind that is not a number, or no field after the sub-kind throws
    // without logging.
    QTest::newRow("board event of another sub-kind")
        << QByteArray("0,100,0,7,0") << "throws InvalidMessageStructure" << QStringList{};
    QTest::newRow("board event sub-kind not a number")
        << QByteArray("0,100,0,x,0") << "throws InvalidMessageStructure" << QStringList{};
    QTest::newRow("door state too short")
        << QByteArray("0,100,0,10") << "throws InvalidMessageStructure" << QStringList{};
}

void TestReplyFrames::decode()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, decoded);
    QFETCH(QStringList, logged);

    // The expected lines are registered before decoding, since ignoreMessage only covers messages
    // emitted after it is called.
    for (const QString& line : logged)
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
    QCOMPARE(describe(payload), decoded);
}

// A type 100 event counts as async and reports sequence 0 even though its frame says 77. A set
// reply carrying the same number is not async.
void TestReplyFrames::asyncMessagesCarryNoSequence()
{
    const auto message = Response::decode("0,100,77,10,3");
    QVERIFY(message->isAsync());
    QCOMPARE(message->sequence(), 0);
    QVERIFY(!Response::decode("0,1,77,0")->isAsync());
}

QTEST_GUILESS_MAIN(TestReplyFrames)
#include "tst_replyframes.moc"
