/*
 * Tests the reader that turns key records from an input device into strings, emitting one
 * nextInput per Enter. Each test writes raw records into a FIFO, or once into a plain file, and a
 * QSignalSpy collects the strings emitted. Records are built with EventFifo::record, and taps
 * wraps each key as press, report, release, report. The shift flag is shared between readers, so a
 * shift read by one reader changes another reader's next key. Dropped records, unopenable devices
 * and end of data show up as log lines, caught with MessageCapture.
 */
#include "gui/inputreader.h"
#include "support/input/eventfifo.h"
#include "support/messagecapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/input.h>

using TestSupport::EventFifo;

namespace {

QByteArray press(int code)
{
    // Value 1 is a key press. Value 0 in release is a key release, and 2 is used below as an
    // auto-repeat.
    return EventFifo::record(EV_KEY, code, 1);
}

QByteArray release(int code)
{
    return EventFifo::record(EV_KEY, code, 0);
}

// Press and release of each key, with the reports between them.
QByteArray taps(const QList<int>& codes)
{
    // For two codes this gives eight records: press, report, release and report for each.
    QByteArray bytes;
    for (int code : codes)
        bytes += press(code) + EventFifo::record(EV_SYN, SYN_REPORT, 0) + release(code) +
                 EventFifo::record(EV_SYN, SYN_REPORT, 0);
    return bytes;
}

// Every key of the tables but Enter and the two shifts, in code order.
QList<int> tableKeys()
{
    // These are codes 2 to 55 except the three named, 51 codes in all. The expected strings below
    // hold fewer characters than that, so some of these codes add no character.
    QList<int> codes;
    for (int code = 2; code <= 55; ++code) {
        if (code != KEY_ENTER && code != KEY_LEFTSHIFT && code != KEY_RIGHTSHIFT)
            codes << code;
    }
    return codes;
}

int countStarting(const QStringList& messages, const QString& start)
{
    // Counts the messages that start with the given text, so a test can wait for exactly one of a
    // kind.
    int count = 0;
    for (const QString& message : messages)
        count += message.startsWith(start) ? 1 : 0;
    return count;
}

} // namespace

class TestInputReader : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void shiftIsSharedByAllReaders();
    void recordCutShortIsDropped_data();
    void recordCutShortIsDropped();
    void deviceThatCannotBeOpened();
    void endOfFileStopsReading();
};

void TestInputReader::keys_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QStringList>("codes");

    // Shift applies only to the key after it: A is capital, b is not.
    QTest::newRow("shift a b 1") << taps({KEY_LEFTSHIFT, KEY_A, KEY_B, KEY_1, KEY_ENTER})
                                 << QStringList{"Ab1"};
    // Right shift behaves like left shift.
    QTest::newRow("shift a, right shift b, 1")
        << taps({KEY_LEFTSHIFT, KEY_A, KEY_RIGHTSHIFT, KEY_B, KEY_1, KEY_ENTER}) << QStringList{"AB1"};
    // Enter with no keys before it still emits, and emits an empty string.
    QTest::newRow("Enter alone") << taps({KEY_ENTER}) << QStringList{""};
    // Each Enter ends one string and starts the next one empty.
    QTest::newRow("two codes") << taps({KEY_A, KEY_ENTER, KEY_B, KEY_ENTER}) << QStringList{"a", "b"};
    // The flag clears after each key, and the release of shift is ignored.
    QTest::newRow("shift held over letters")
        << press(KEY_LEFTSHIFT) + taps({KEY_A, KEY_B}) + release(KEY_LEFTSHIFT) + taps({KEY_ENTER})
        << QStringList{"Ab"};
    // Enter clears a pending shift, so the a after it stays small.
    QTest::newRow("shift cleared by Enter")
        << taps({KEY_LEFTSHIFT, KEY_ENTER, KEY_A, KEY_ENTER}) << QStringList{"", "a"};
    QTest::newRow("backspace adds nothing")
        << taps({KEY_A, KEY_BACKSPACE, KEY_B, KEY_ENTER}) << QStringList{"ab"};
    QTest::newRow("blank key clears shift")
        << taps({KEY_LEFTSHIFT, KEY_BACKSPACE, KEY_A, KEY_ENTER}) << QStringList{"a"};
    // Alt (56), F1 (59) and 300 are above 55. They are skipped without clearing the shift, unlike
    // backspace in the row above.
    QTest::newRow("codes above 55 ignored, shift kept")
        << taps({KEY_LEFTSHIFT, KEY_LEFTALT, KEY_F1, 300, KEY_A, KEY_ENTER}) << QStringList{"A"};
    QTest::newRow("codes below 2 ignored, shift kept")
        << taps({KEY_LEFTSHIFT, KEY_ESC, KEY_RESERVED, KEY_A, KEY_ENTER}) << QStringList{"A"};
    // The repeat record has value 2, and only presses add a character.
    QTest::newRow("auto-repeat adds nothing")
        << press(KEY_A) + EventFifo::record(EV_KEY, KEY_A, 2) + release(KEY_A) + taps({KEY_ENTER})
        << QStringList{"a"};
    QTest::newRow("plain table") << taps(tableKeys() << KEY_ENTER)
                                 << QStringList{"1234567890-=\tqwertyuiop{}asdfghjkl;'zxcvbnm,./*"};
    QByteArray shifted;
    // Shift is tapped again before each key because the flag clears after every key.
    for (int code : tableKeys())
        shifted += taps({KEY_LEFTSHIFT, code});
    QTest::newRow("shifted table") << shifted + taps({KEY_ENTER})
                                   << QStringList{"1234567890_+\tQWERTYUIOP{}ASDFGHJKL;'ZXCVBNM,./*"};
    // The record's type is not looked at, only its code and value.
    QTest::newRow("any type counts") << EventFifo::record(EV_MSC, KEY_A, 1) + taps({KEY_ENTER})
                                     << QStringList{"a"};
}

void TestInputReader::keys()
{
    QFETCH(QByteArray, records);
    QFETCH(QStringList, codes);

    EventFifo fifo;
    // The reader is made before anything is written, so it is already listening when the records
    // arrive.
    InputReader reader(fifo.path());
    QSignalSpy next(&reader, &InputReader::nextInput);
    QVERIFY(fifo.raw(records));

    // Waits until there are as many emissions as expected strings, then compares them in order.
    QTRY_COMPARE_WITH_TIMEOUT(next.count(), codes.size(), 5000);
    QStringList seen;
    for (const QList<QVariant>& arguments : next)
        seen << arguments.at(0).toString();
    QCOMPARE(seen, codes);
}

void TestInputReader::shiftIsSharedByAllReaders()
{
    EventFifo first;
    EventFifo second;
    InputReader firstReader(first.path());
    InputReader secondReader(second.path());
    QSignalSpy secondNext(&secondReader, &InputReader::nextInput);

    QVERIFY(first.tap({KEY_LEFTSHIFT}));
    // Waits until the first FIFO is drained, so the shift has been read before A reaches the
    // second reader.
    QTRY_COMPARE_WITH_TIMEOUT(first.unread(), 0, 5000);
    QVERIFY(second.tap({KEY_A, KEY_ENTER}));
    QVERIFY(secondNext.wait(5000));
    QCOMPARE(secondNext.at(0).at(0).toString(), QStringLiteral("A"));
}

// A record cut short by whatever feeds the reader is dropped with what was
// read with it and the code read so far; the reader says so and reads the
// next whole records in step, where joining the pieces would leave every
// later record out of step.
void TestInputReader::recordCutShortIsDropped_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("cutShort");
    // A whole press record of A. The rows below cut it to its first 5 or 9 bytes, or drop its
    // first 3.
    const QByteArray a = press(KEY_A);
    QTest::newRow("alone") << QByteArray() << a.left(5);
    QTest::newRow("before whole records") << QByteArray() << a.left(5) + taps({KEY_B, KEY_ENTER});
    QTest::newRow("after whole records") << QByteArray() << taps({KEY_B, KEY_ENTER}) + a.left(9);
    // X and Y are read first, then the cut record arrives. The pending "xy" must go with it, so
    // the next string is "ok", not "xyok".
    QTest::newRow("within a code") << taps({KEY_X, KEY_Y}) << a.mid(3);
}

void TestInputReader::recordCutShortIsDropped()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, cutShort);
    EventFifo fifo;
    InputReader reader(fifo.path());
    QSignalSpy next(&reader, &InputReader::nextInput);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    // Whole records are written and read before the cut piece, so the cut piece arrives in a
    // separate read.
    if (!before.isEmpty()) {
        QVERIFY(fifo.raw(before));
        QTRY_COMPARE_WITH_TIMEOUT(fifo.unread(), 0, 5000);
    }
    QVERIFY(fifo.raw(cutShort));
    // Exactly one drop is reported before the rest of the test goes on.
    QTRY_COMPARE_WITH_TIMEOUT(countStarting(capture.messages(), "InputReader: dropped"), 1, 5000);
    QVERIFY(fifo.raw(taps({KEY_O, KEY_K, KEY_ENTER})));
    QVERIFY(next.wait(5000));
    // A single string shows that nothing from before the drop was joined to it.
    QCOMPARE(next.size(), 1);
    QCOMPARE(next.at(0).at(0).toString(), QStringLiteral("ok"));
    // A second round shows the reader is still reading whole records in step.
    QVERIFY(fifo.raw(taps({KEY_1, KEY_ENTER})));
    QVERIFY(next.wait(5000));
    QCOMPARE(next.at(1).at(0).toString(), QStringLiteral("1"));
}

void TestInputReader::deviceThatCannotBeOpened()
{
    QTemporaryDir dir;
    // A path in a new temporary directory, so no device exists there.
    const QString path = dir.filePath("usb-none-event-kbd");
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);
    InputReader reader(path);
    QSignalSpy next(&reader, &InputReader::nextInput);
    // The failure is logged during construction, before any event loop runs.
    QCOMPARE(capture.messages().size(), 1);
    QVERIFY2(capture.messages().first().startsWith("InputReader: open_port: Unable to open"),
             qPrintable(capture.messages().first()));
    QVERIFY2(capture.messages().first().contains(path), qPrintable(capture.messages().first()));
}

// A file that ends (here a plain file of records) is read to its end once;
// the reader then stops rather than wake up for ever.
void TestInputReader::endOfFileStopsReading()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("recorded-event-kbd");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(taps({KEY_O, KEY_K, KEY_ENTER})) > 0);
    file.close();
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    InputReader reader(path);
    QSignalSpy next(&reader, &InputReader::nextInput);
    QVERIFY(next.wait(5000));
    QCOMPARE(next.at(0).at(0).toString(), QStringLiteral("ok"));
    // Waits for the end-of-data message after the records have been read.
    QTRY_COMPARE_WITH_TIMEOUT(countStarting(capture.messages(), "InputReader: No data on port"), 1, 5000);
    // A plain file is always readable: each pass of the event loop would
    // read again if the reader still listened.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Still one message after 20 event-loop passes, so the reader stopped reading at end of file.
    QCOMPARE(countStarting(capture.messages(), "InputReader: No data on port"), 1);
}

QTEST_GUILESS_MAIN(TestInputReader)
#include "tst_inputreader.moc"
