/*
 * Checks which signals the command processor emits for unsolicited frames arriving on its serial
 * line. Each data row gives raw bytes for the scripted peer to send and the lines expected from
 * lambdas that format every typed signal. A marker frame sent after those bytes shows when reading
 * is done. The generic newAsyncMessage signal is counted separately and must stay silent for all
 * these frames.
 */
#include "processorrig.h"

#include <QTest>

using namespace HmiTest;
using namespace KV::HardwareInterface::HMI;

class TestAsyncMessageActions : public QObject
{
    Q_OBJECT

private slots:
    void emittedSignals_data();
    void emittedSignals();
};

void TestAsyncMessageActions::emittedSignals_data()
{
    // "bytes" is written as-is to the pseudo-terminal, so it may hold several frames or stray
    // bytes; "emitted" lists the signals in arrival order, formatted as the lambdas in
    // emittedSignals do.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("emitted");

    QTest::newRow("button") << QByteArray("$0,99,0,17,0,1#") << QStringList{"button 0 1"};
    QTest::newRow("button, other status passes through")
        << QByteArray("$0,99,0,17,3,7#") << QStringList{"button 3 7"};
    QTest::newRow("RFID card") << QByteArray("$0,99,0,15,3030303031413242#") << QStringList{"card 6699"};
    QTest::newRow("terminal keys") << QByteArray("$0,99,0,18,0A01414243#")
                                   << QStringList{"key 10 A", "key 10 B", "key 10 C"};
    QTest::newRow("terminal keys, a bad pair skipped")
        << QByteArray("$0,99,0,18,0A0141zz43#") << QStringList{"key 10 A", "key 10 C"};
    QTest::newRow("terminal keys, bad address") << QByteArray("$0,99,0,18,zz01414243#") << QStringList{};
    QTest::newRow("terminal card") << QByteArray("$0,99,0,18,0A021234#")
                                   << QStringList{"terminal card 10 4660"};
    QTest::newRow("terminal, other command") << QByteArray("$0,99,0,18,0A03FF#") << QStringList{};
    QTest::newRow("door open") << QByteArray("$0,100,0,10,12,1#") << QStringList{"door 12 1"};
    QTest::newRow("door, no state means closed") << QByteArray("$0,100,0,10,12#") << QStringList{"door 12 0"};
    QTest::newRow("door, state 2 means closed")
        << QByteArray("$0,100,0,10,12,2#") << QStringList{"door 12 0"};
    QTest::newRow("door, address not a number")
        << QByteArray("$0,100,0,10,x,1#") << QStringList{"door 255 1"};
    // The address parameter of lockerAuxStateChanged is uint8_t, so 300 arrives as 300 - 256 = 44.
    QTest::newRow("door, address cut to 8 bits")
        << QByteArray("$0,100,0,10,300,1#") << QStringList{"door 44 1"};
    QTest::newRow("firmware reset") << QByteArray("$0,100,0,2,0#") << QStringList{"firmware reset"};
    // The "noise" between frames raises no signal, and the remaining frames are reported in the
    // order they were sent.
    QTest::newRow("several messages in one read")
        << QByteArray("$0,99,0,17,0,1#noise$0,100,0,2,0#$0,99,0,17,0,0#")
        << QStringList{"button 0 1", "firmware reset", "button 0 0"};
}

void TestAsyncMessageActions::emittedSignals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, emitted);

    // Uses the default timing; the processor reads from the pseudo-terminal whose other end the
    // peer writes to.
    Rig rig;
    QStringList seen;
    CommandProcessor* p = rig.processor.get();
    QObject::connect(p, &CommandProcessor::buttonStatusChanged, p,
                     [&](int button, AsyncButtonResponse::Status s) {
                         seen << QStringLiteral("button %1 %2").arg(button).arg(int(s));
                     });
    QObject::connect(p, &CommandProcessor::incomingRFIDCard, p,
                     [&](qlonglong card) { seen << QStringLiteral("card %1").arg(card); });
    QObject::connect(p, &CommandProcessor::charTerminalKeyPressed, p, [&](int address, char key) {
        seen << QStringLiteral("key %1 %2").arg(address).arg(QChar(key));
    });
    QObject::connect(p, &CommandProcessor::charTerminalIncomingCard, p, [&](int address, qlonglong card) {
        seen << QStringLiteral("terminal card %1 %2").arg(address).arg(card);
    });
    QObject::connect(p, &CommandProcessor::lockerAuxStateChanged, p, [&](uint8_t address, int state) {
        seen << QStringLiteral("door %1 %2").arg(address).arg(state);
    });
    QObject::connect(p, &CommandProcessor::firmwareReset, p, [&] { seen << "firmware reset"; });
    int newAsync = 0;
    QObject::connect(p, &CommandProcessor::newAsyncMessage, p, [&] { ++newAsync; });

    // A marker message after the frames tells when everything before it is handled.
    rig.peer.send(bytes + "$0,99,0,17,99,9#");
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("button 99 9"), 5000);
    // takeLast both checks that the marker came last and removes it, so the comparison covers only
    // the row's own frames.
    QCOMPARE(seen.takeLast(), QString("button 99 9"));
    QCOMPARE(seen, emitted);
    // The typed messages must not also raise the generic signal.
    QCOMPARE(newAsync, 0);
}

QTEST_GUILESS_MAIN(TestAsyncMessageActions)
#include "tst_asyncmessageactions.moc"
