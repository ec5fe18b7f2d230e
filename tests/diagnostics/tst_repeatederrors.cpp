// Repeated errors of one kind: the first logged, the rest counted and
// reported once per period; and bad messages logged by a prefix only.

#include "diagnostics/repeatederrors.h"

#include "support/messagecapture.h"

#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;
using DebugEngine::RepeatedErrors;

namespace {

// Logs `line` when the collector lets it through, as the callers do.
void logIf(RepeatedErrors& repeats, const QString& kind, const QString& line, QtMsgType type = QtCriticalMsg)
{
    if (!repeats.admit(kind, type))
        return;
    if (type == QtWarningMsg)
        qWarning().noquote() << line;
    else
        qCritical().noquote() << line;
}

} // namespace

class tst_RepeatedErrors : public QObject
{
    Q_OBJECT

private slots:
    // A flood of one kind: one line when it starts, one count when the
    // period ends; the next error after that starts a new period.
    void floodCostsTwoLinesPerPeriod()
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        RepeatedErrors repeats(300ms);
        for (int i = 0; i < 1000; ++i)
            logIf(repeats, "bad frame", QStringLiteral("bad frame %1").arg(i));
        QCOMPARE(capture.messages(), QStringList{"bad frame 0"});

        QTRY_COMPARE_WITH_TIMEOUT(capture.messages().size(), 2, 5000);
        QCOMPARE(capture.messages().at(1), QStringLiteral("bad frame [repeated 999 more times in 0.3 s]"));

        logIf(repeats, "bad frame", "bad frame again");
        QCOMPARE(capture.messages().last(), QStringLiteral("bad frame again"));
    }

    // A single error is not followed by a count of nothing.
    void loneErrorHasNoCount()
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        RepeatedErrors repeats(50ms);
        logIf(repeats, "bad frame", "bad frame");
        QTest::qWait(300); // well past the period: nothing else may come
        QCOMPARE(capture.messages(), QStringList{"bad frame"});
    }

    // Kinds are counted apart, and each count is reported at its own level.
    void kindsApart()
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        RepeatedErrors repeats(200ms);
        for (int i = 0; i < 3; ++i) {
            logIf(repeats, "parse error", "parse error", QtWarningMsg);
            logIf(repeats, "no handler", "no handler");
        }
        QCOMPARE(capture.messages(QtWarningMsg), QStringList{"parse error"});
        QCOMPARE(capture.messages(QtCriticalMsg), QStringList{"no handler"});
        QTRY_COMPARE_WITH_TIMEOUT(
            capture.messages(QtWarningMsg).size() + capture.messages(QtCriticalMsg).size(), 4, 5000);
        QCOMPARE(capture.messages(QtWarningMsg).last(),
                 QStringLiteral("parse error [repeated 2 more times in 0.2 s]"));
        QCOMPARE(capture.messages(QtCriticalMsg).last(),
                 QStringLiteral("no handler [repeated 2 more times in 0.2 s]"));
    }

    // Counts still held when the collector ends are not lost.
    void heldCountsReportedAtTheEnd()
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        {
            RepeatedErrors repeats(1h);
            for (int i = 0; i < 4; ++i)
                logIf(repeats, "bad frame", "bad frame");
        }
        QCOMPARE(capture.messages(),
                 (QStringList{"bad frame", "bad frame [repeated 3 more times in 3600 s]"}));
    }

    // Code without a collector at hand asks the one current on its thread;
    // with none, everything is logged.
    void currentCollector()
    {
        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        QVERIFY(DebugEngine::admit_repeated("kind"));
        QVERIFY(DebugEngine::admit_repeated("kind"));
        RepeatedErrors outer(1h);
        RepeatedErrors inner(1h);
        {
            const auto outerScope = outer.make_current();
            QVERIFY(DebugEngine::admit_repeated("kind"));
            {
                const auto innerScope = inner.make_current();
                QVERIFY(DebugEngine::admit_repeated("kind"));
                QVERIFY(!DebugEngine::admit_repeated("kind"));
            }
            QVERIFY(!DebugEngine::admit_repeated("kind"));
        }
        QVERIFY(DebugEngine::admit_repeated("kind"));
    }

    void prefix_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("short") << QByteArray("{\"id\":1") << 8 << QByteArray("{\"id\":1");
        QTest::newRow("exactly the size") << QByteArray("12345678") << 8 << QByteArray("12345678");
        QTest::newRow("longer") << QByteArray("123456789") << 8 << QByteArray("12345678... (9 bytes)");
        QTest::newRow("empty") << QByteArray() << 8 << QByteArray();
        QTest::newRow("64 MB") << QByteArray(64 << 20, 'x') << DebugEngine::log_prefix_size
                               << QByteArray(DebugEngine::log_prefix_size, 'x') + "... (67108864 bytes)";
    }
    void prefix()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, size);
        QFETCH(QByteArray, logged);
        QCOMPARE(DebugEngine::log_prefix(message, size), logged);
    }
};

QTEST_GUILESS_MAIN(tst_RepeatedErrors)
#include "tst_repeatederrors.moc"
