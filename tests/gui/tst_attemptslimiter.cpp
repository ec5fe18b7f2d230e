// The attempts limiter on a clock the test moves: failures lock a key for
// the configured time, the lock ends lazily at the first attempt after it,
// success resets the count, and each key counts on its own. The growing
// limiter locks at every failure past the limit, for ever longer up to its
// ceiling, until a success or a quiet spell longer than the ceiling.

#include "gui/attemptslimiter.h"

#include <QtTest>

#include <limits>
#include <optional>

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

const QDateTime kStart = QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0), Qt::UTC);

struct Fixture
{
    int nTries = 3;
    int timeout = 600;
    QDateTime now = kStart;
    AttemptsLimiter<QString> limiter{[this] { return nTries; }, [this] { return timeout; }, [this] { return now; }};
};

struct GrowingFixture
{
    int nTries = 5;
    int first = 30;
    int ceiling = 600;
    QDateTime now = kStart;
    AttemptsLimiter<QString> limiter = AttemptsLimiter<QString>::growing(
        [this] { return nTries; }, [this] { return first; }, [this] { return ceiling; }, [this] { return now; });

    // Waits out the key's lock, if there is one, and fails once more: what
    // the limiter says after that failure.
    std::optional<qint64> failAfterTheLock(const QString& key = QString())
    {
        const AttemptsLimiter<QString>::Entry entry = limiter.entry(key);
        if (entry.locked)
            now = entry.lockedUntil;
        if (limiter.lockedFor(key))
            return std::optional<qint64>(-1);
        return limiter.failed(key);
    }
};

} // namespace

class TestAttemptsLimiter : public QObject
{
    Q_OBJECT

private slots:
    void failuresLock_data();
    void failuresLock();
    void lockRunsOutLazily();
    void remainingSecondsAreWholeSecondsApart_data();
    void remainingSecondsAreWholeSecondsApart();
    void successResetsTheCount();
    void keysCountApart();
    void settingsReadAtEveryFailure();
    void growingLocks_data();
    void growingLocks();
    void growingCountOutlivesTheLock();
    void growingCountEndsWithASuccess();
    void growingCountEndsAfterAQuietSpell_data();
    void growingCountEndsAfterAQuietSpell();
    void fixedCountOutlivesAQuietSpell();
};

// Each failure in turn, with what the limiter says after it: none, or the
// seconds the key stays locked.
void TestAttemptsLimiter::failuresLock_data()
{
    QTest::addColumn<int>("nTries");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QList<qint64>>("afterEachFailure");
    QTest::newRow("three tries") << 3 << 600 << QList<qint64>{-1, -1, 600};
    QTest::newRow("one try") << 1 << 30 << QList<qint64>{30};
    QTest::newRow("no tries: the first failure locks") << 0 << 60 << QList<qint64>{60};
    QTest::newRow("negative tries") << -2 << 60 << QList<qint64>{60};
    QTest::newRow("no time-out: locked for no time") << 2 << 0 << QList<qint64>{-1, 0};
}

void TestAttemptsLimiter::failuresLock()
{
    QFETCH(int, nTries);
    QFETCH(int, timeout);
    QFETCH(QList<qint64>, afterEachFailure);
    Fixture f;
    f.nTries = nTries;
    f.timeout = timeout;
    for (int i = 0; i < afterEachFailure.size(); ++i) {
        QCOMPARE(f.limiter.lockedFor(QString()), std::optional<qint64>());
        const std::optional<qint64> locked = f.limiter.failed(QString());
        const qint64 expected = afterEachFailure.at(i);
        QCOMPARE(locked, expected < 0 ? std::optional<qint64>() : std::optional<qint64>(expected));
        QCOMPARE(f.limiter.entry(QString()).attempts, i + 1);
    }
}

void TestAttemptsLimiter::lockRunsOutLazily()
{
    Fixture f;
    for (int i = 0; i < 3; ++i)
        f.limiter.failed(QStringLiteral("7"));
    QVERIFY(f.limiter.entry(QStringLiteral("7")).locked);
    QCOMPARE(f.limiter.entry(QStringLiteral("7")).lockedUntil, kStart.addSecs(600));

    f.now = kStart.addSecs(599);
    QCOMPARE(f.limiter.lockedFor(QStringLiteral("7")), std::optional<qint64>(1));
    // The entry is left as it was until an attempt comes after the end.
    f.now = kStart.addSecs(600);
    QVERIFY(f.limiter.entry(QStringLiteral("7")).locked);
    QCOMPARE(f.limiter.lockedFor(QStringLiteral("7")), std::optional<qint64>());
    QCOMPARE(f.limiter.entry(QStringLiteral("7")).attempts, 0);
    QVERIFY(!f.limiter.entry(QStringLiteral("7")).locked);

    // Three more failures are needed to lock it again.
    QCOMPARE(f.limiter.failed(QStringLiteral("7")), std::optional<qint64>());
    QCOMPARE(f.limiter.failed(QStringLiteral("7")), std::optional<qint64>());
    QCOMPARE(f.limiter.failed(QStringLiteral("7")), std::optional<qint64>(600));
}

// The end and the present are each cut to whole seconds before subtracting.
void TestAttemptsLimiter::remainingSecondsAreWholeSecondsApart_data()
{
    QTest::addColumn<int>("lockedAtMs");
    QTest::addColumn<int>("askedAtMs");
    QTest::addColumn<qint64>("remaining");
    QTest::newRow("same second") << 0 << 0 << qint64(10);
    QTest::newRow("a second boundary passed") << 900 << 1100 << qint64(9);
    QTest::newRow("within one second") << 100 << 900 << qint64(10);
    QTest::newRow("just before the end") << 500 << 10499 << qint64(0);
}

void TestAttemptsLimiter::remainingSecondsAreWholeSecondsApart()
{
    QFETCH(int, lockedAtMs);
    QFETCH(int, askedAtMs);
    QFETCH(qint64, remaining);
    Fixture f;
    f.nTries = 1;
    f.timeout = 10;
    f.now = kStart.addMSecs(lockedAtMs);
    f.limiter.failed(QString());
    f.now = kStart.addMSecs(askedAtMs);
    QCOMPARE(f.limiter.lockedFor(QString()), std::optional<qint64>(remaining));
}

void TestAttemptsLimiter::successResetsTheCount()
{
    Fixture f;
    f.limiter.failed(QString());
    f.limiter.failed(QString());
    f.limiter.succeeded(QString());
    QCOMPARE(f.limiter.entry(QString()).attempts, 0);
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>());
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>());
    QVERIFY(f.limiter.failed(QString()));
}

void TestAttemptsLimiter::keysCountApart()
{
    Fixture f;
    f.nTries = 2;
    f.limiter.failed(QStringLiteral("1001"));
    f.limiter.failed(QStringLiteral("1002"));
    QVERIFY(f.limiter.failed(QStringLiteral("1001")));
    QVERIFY(f.limiter.lockedFor(QStringLiteral("1001")));
    QCOMPARE(f.limiter.lockedFor(QStringLiteral("1002")), std::optional<qint64>());
    QCOMPARE(f.limiter.lockedFor(QStringLiteral("1003")), std::optional<qint64>());
    QCOMPARE(f.limiter.entry(QStringLiteral("1002")).attempts, 1);
}

void TestAttemptsLimiter::settingsReadAtEveryFailure()
{
    Fixture f;
    f.limiter.failed(QString());
    f.nTries = 2;
    f.timeout = 5;
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>(5));
}

// Each failure comes once the lock before it is over; what the limiter
// says after it: none, or the length of the lock it earned.
void TestAttemptsLimiter::growingLocks_data()
{
    QTest::addColumn<int>("nTries");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<QList<qint64>>("afterEachFailure");
    QTest::newRow("four free, then doubling up to the ceiling")
        << 5 << 30 << 600 << QList<qint64>{-1, -1, -1, -1, 30, 60, 120, 240, 480, 600, 600};
    QTest::newRow("one try") << 1 << 10 << 25 << QList<qint64>{10, 20, 25, 25};
    QTest::newRow("no tries: the first failure locks") << 0 << 30 << 600 << QList<qint64>{30, 60};
    QTest::newRow("ceiling below the first lock") << 2 << 30 << 10 << QList<qint64>{-1, 30, 30};
    QTest::newRow("ceiling no number") << 1 << 30 << 0 << QList<qint64>{30, 30};
    QTest::newRow("no first lock: locked for no time") << 1 << 0 << 600 << QList<qint64>{0, 0, 0};
    QTest::newRow("a ceiling that doubling would overflow")
        << 1 << 1 << std::numeric_limits<int>::max()
        << QList<qint64>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
}

void TestAttemptsLimiter::growingLocks()
{
    QFETCH(int, nTries);
    QFETCH(int, first);
    QFETCH(int, ceiling);
    QFETCH(QList<qint64>, afterEachFailure);
    GrowingFixture f;
    f.nTries = nTries;
    f.first = first;
    f.ceiling = ceiling;
    for (int i = 0; i < afterEachFailure.size(); ++i) {
        const qint64 expected = afterEachFailure.at(i);
        QCOMPARE(f.failAfterTheLock(), expected < 0 ? std::optional<qint64>() : std::optional<qint64>(expected));
        QCOMPARE(f.limiter.entry(QString()).attempts, i + 1);
    }
}

// The end of a lock lets the next attempt through without forgiving the
// failures before it; within a lock nothing is counted.
void TestAttemptsLimiter::growingCountOutlivesTheLock()
{
    GrowingFixture f;
    f.nTries = 2;
    f.limiter.failed(QString());
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>(30));
    f.now = kStart.addSecs(10);
    QCOMPARE(f.limiter.lockedFor(QString()), std::optional<qint64>(20));
    f.now = kStart.addSecs(30);
    QCOMPARE(f.limiter.lockedFor(QString()), std::optional<qint64>());
    QCOMPARE(f.limiter.entry(QString()).attempts, 2);
    QVERIFY(!f.limiter.entry(QString()).locked);
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>(60));
    // Other keys count on their own.
    QCOMPARE(f.limiter.failed(QStringLiteral("other")), std::optional<qint64>());
}

void TestAttemptsLimiter::growingCountEndsWithASuccess()
{
    GrowingFixture f;
    f.nTries = 2;
    for (int i = 0; i < 4; ++i)
        f.failAfterTheLock();
    QCOMPARE(f.limiter.entry(QString()).attempts, 4);
    f.now = f.limiter.entry(QString()).lockedUntil;
    QCOMPARE(f.limiter.lockedFor(QString()), std::optional<qint64>());
    f.limiter.succeeded(QString());
    QCOMPARE(f.limiter.entry(QString()).attempts, 0);
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>());
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>(30));
}

// Five failures at once (the fifth locks), then one more after a quiet
// spell: it counts on when the spell is no longer than the longest lock,
// else it is the first of a fresh count, and locks nothing.
void TestAttemptsLimiter::growingCountEndsAfterAQuietSpell_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<qint64>("afterTheFailure"); // -1: not locked
    QTest::addColumn<int>("attempts");
    QTest::newRow("as long as the longest lock") << 30 << 600 << 600000 << qint64(60) << 6;
    QTest::newRow("a moment longer") << 30 << 600 << 600001 << qint64(-1) << 1;
    QTest::newRow("fourteen minutes") << 30 << 600 << 14 * 60000 << qint64(-1) << 1;
    QTest::newRow("a ceiling below the first lock: as long as that lock")
        << 30 << 10 << 30000 << qint64(30) << 6;
    QTest::newRow("a ceiling below the first lock: longer") << 30 << 10 << 30001 << qint64(-1) << 1;
}

void TestAttemptsLimiter::growingCountEndsAfterAQuietSpell()
{
    QFETCH(int, first);
    QFETCH(int, ceiling);
    QFETCH(int, quietMs);
    QFETCH(qint64, afterTheFailure);
    QFETCH(int, attempts);
    GrowingFixture f;
    f.first = first;
    f.ceiling = ceiling;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>());
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>(first));

    // afterTheFailure < 0: no lock. Compared part by part: GCC's optimiser
    // takes an empty std::optional's value for read uninitialised.
    f.now = kStart.addMSecs(quietMs);
    const std::optional<qint64> failed = f.limiter.failed(QString());
    QCOMPARE(failed.has_value(), afterTheFailure >= 0);
    QCOMPARE(failed.value_or(-1), afterTheFailure);
    QCOMPARE(f.limiter.entry(QString()).attempts, attempts);
    const std::optional<qint64> lockedFor = f.limiter.lockedFor(QString());
    QCOMPARE(lockedFor.has_value(), afterTheFailure >= 0);
    QCOMPARE(lockedFor.value_or(-1), afterTheFailure);
}

// A fixed limiter forgives only with the end of a lock or a success.
void TestAttemptsLimiter::fixedCountOutlivesAQuietSpell()
{
    Fixture f;
    f.limiter.failed(QString());
    f.now = kStart.addDays(1);
    f.limiter.failed(QString());
    f.now = kStart.addDays(2);
    QCOMPARE(f.limiter.failed(QString()), std::optional<qint64>(600));
}

QTEST_GUILESS_MAIN(TestAttemptsLimiter)
#include "tst_attemptslimiter.moc"
