// The master link's back-off against a real master on loopback: how long the
// locker waits before it opens the link again after failed attempts, refused
// handshakes, and links that end soon or after serving a while.
//
// Every test runs at the link tests' factor: a link that must stay up keeps
// a watchdog (12 s) that a loaded machine's pauses do not reach, so the
// attempts take seconds here, the cap's several.

#include "linkrig.h"

#include "support/messagecapture.h"

#include <QSignalSpy>

#include <algorithm>
#include <climits>
#include <cstdlib>

using ClusterNetwork::Manager;
using TestSupport::TestMaster;

namespace {

// Records the reconnect bound (attempt) and delay the link chose each time a
// link or an attempt ended.
struct BackoffLog
{
    explicit BackoffLog(ClusterNetwork::Private::Connection& connection)
    {
        QObject::connect(connection.socket.get(), &QWebSocket::disconnected, &observer, [this, &connection] {
            attempts << connection.attempt;
            delays << connection.reconnectTimer->interval();
        });
    }
    void clear()
    {
        attempts.clear();
        delays.clear();
    }
    QList<int> attempts;
    QList<int> delays;
    QObject observer;
};

// The back-off's attempts of count failures in a row: each one more, up to
// the cap, then the cap.
QList<int> attemptsUpToCap(int cap, int count)
{
    QList<int> attempts;
    for (int i = 1; i <= count; ++i)
        attempts << std::min(i, cap);
    return attempts;
}

// The longest delay the back-off may draw for the attempt it counts as
// `attempt`.
qint64 delayBound(const ClusterNetwork::Timings& timings, int attempt)
{
    return (qint64(1) << std::min(attempt, timings.backoffAttemptCap)) * timings.backoffUnit.count();
}

// How long a wait for `count` failed attempts in a row from the first
// allows: each at its longest delay, and a loaded machine's pauses.
int attemptsTime(const ClusterNetwork::Timings& timings, int count)
{
    qint64 total = LinkRig::kPausesMs;
    for (int attempt = 1; attempt <= count; ++attempt)
        total += delayBound(timings, attempt);
    return int(total);
}

// How long a wait for the next attempt after one at the cap allows.
int afterCapTime(const ClusterNetwork::Timings& timings)
{
    return int(delayBound(timings, timings.backoffAttemptCap) + LinkRig::kPausesMs);
}

// Until the current link has been authenticated long enough to count as
// one that served; false if it ended before.
bool waitUntilStable(LinkRig& rig, const ClusterNetwork::Timings& timings)
{
    const auto& connection = rig.d().connections.front();
    const bool served = connection.authenticated && LinkRig::eventually(
                                                         [&] {
                                                             return !connection.authenticated ||
                                                                    std::chrono::steady_clock::now() -
                                                                            connection.authenticatedSince >
                                                                        timings.stableLink;
                                                         },
                                                         int(timings.stableLink.count()) + LinkRig::kPausesMs);
    return served && connection.authenticated;
}

} // namespace

class tst_ClusterBackoff : public QObject
{
    Q_OBJECT

private slots:
    void reconnectDelayBounds_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("unitMs");
        QTest::addColumn<unsigned>("draw");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("first after a drop, top draw") << 1 << 100 << unsigned(INT_MAX) << int(unsigned(INT_MAX) % 200);
        QTest::newRow("below 200") << 1 << 100 << 199u << 199;
        QTest::newRow("wraps at 200") << 1 << 100 << 200u << 0;
        QTest::newRow("third attempt below 800") << 3 << 100 << 799u << 799;
        QTest::newRow("cap below 51200") << 9 << 100 << 51199u << 51199;
        QTest::newRow("cap wraps at 51200") << 9 << 100 << 51200u << 0;
        QTest::newRow("first attempt after enable") << 0 << 100 << 12345u << 45;
        QTest::newRow("no unit") << 5 << 0 << 77u << 0;
    }
    void reconnectDelayBounds()
    {
        QFETCH(int, attempt);
        QFETCH(int, unitMs);
        QFETCH(unsigned, draw);
        QFETCH(int, delayMs);
        QCOMPARE(int(ClusterNetwork::reconnect_delay(attempt, std::chrono::milliseconds(unitMs), draw).count()),
                 delayMs);
    }

    // Failed attempts double the bound up to the cap, and so does a link
    // that drops before it is authenticated; an authenticated link that
    // drops starts again from the first bound.
    void backoffDoublesToCap()
    {
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.master.stopListening();
        const ClusterNetwork::Timings& timings = rig.intervals.link;
        const int cap = timings.backoffAttemptCap;
        rig.make();
        QSignalSpy updates(rig.link.get(), &Manager::stateUpdate);
        rig.link->enable_master_connect();
        QCOMPARE(rig.state(), Manager::CONNECTING);

        BackoffLog backoff(rig.d().connections.front()); // gone before the rig
        QVERIFY(LinkRig::eventually([&] { return backoff.attempts.size() >= cap + 2; }, attemptsTime(timings, cap + 2)));
        QCOMPARE(backoff.attempts.mid(0, cap + 2), attemptsUpToCap(cap, cap + 2));
        for (int i = 0; i < backoff.delays.size(); ++i)
            QVERIFY2(backoff.delays[i] < (1 << backoff.attempts[i]) * timings.backoffUnit.count(),
                     qPrintable(QString::number(backoff.delays[i])));
        QCOMPARE(rig.state(), Manager::CONNECTING); // failed attempts change nothing
        QCOMPARE(updates.size(), 1);

        // Connected, but the master never accepts the locker.
        QVERIFY(rig.master.resumeListening());
        QVERIFY(LinkRig::eventually([&] { return rig.state() == Manager::CONNECTED; }, afterCapTime(timings)));
        backoff.clear();
        rig.master.dropLink();
        QVERIFY(LinkRig::eventually([&] { return !backoff.attempts.isEmpty(); }));
        QCOMPARE(backoff.attempts.first(), cap);

        QVERIFY(rig.master.waitForConnections(2, afterCapTime(timings)));
        QVERIFY(rig.authenticate());
        QVERIFY(waitUntilStable(rig, timings));
        backoff.clear();
        rig.master.dropLink();
        QVERIFY(LinkRig::eventually([&] { return !backoff.attempts.isEmpty(); }));
        QCOMPARE(backoff.attempts.first(), 1);
        QVERIFY(backoff.delays.first() < 2 * timings.backoffUnit.count());
        QVERIFY(rig.master.waitForConnections(3));
    }

    // A master that refuses the handshake at once: each refused link counts
    // as one more failed attempt, so the links thin out instead of coming in
    // a storm, and the same failure is logged once. Only a link that was
    // authenticated starts the back-off again when it ends.
    void failedHandshakeBacksOff_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("key call answered with an error") << "key error";
        QTest::newRow("key call answered with errors of changing words") << "key errors";
        QTest::newRow("key call answered malformed") << "key malformed";
        QTest::newRow("acceptance answered with an error") << "accept error";
    }
    void failedHandshakeBacksOff()
    {
        QFETCH(QString, failure);
        std::srand(22); // the same draws on every run
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        TestMaster& master = rig.master;
        const QString keyCall = "ClusterNetwork.get_database_key";
        const QString acceptCall = "ClusterNetwork.notify_is_accepted";
        if (failure == "key error")
            master.answerError(keyCall, 3, "no key for you");
        else if (failure == "key errors") // the call's own id in the words
            master.answerRaw(keyCall, "{\"id\":%1,\"error\":{\"code\":3,\"message\":\"no key for call %1\"}}");
        else if (failure == "key malformed")
            master.answerRaw(keyCall, "{\"id\":%1,\"error\":\"bad\"}");
        else
            master.answerError(acceptCall, -1, "not you");
        ClusterNetwork::Timings timings = rig.intervals.link;
        // Changed alone: what is checked is that the repeats within one
        // period of the log are counted, not logged; a period that lasts
        // past the test shows it in one look, where one that ends between
        // two attempts would log the failure again, as it should.
        timings.repeatSummaryPeriod = 1h;
        rig.make(timings);

        TestSupport::MessageCapture capture;
        capture.setForwarding(false);
        rig.link->enable_master_connect();
        BackoffLog backoff(rig.d().connections.front());
        const int cap = timings.backoffAttemptCap;
        QVERIFY(LinkRig::eventually([&] { return backoff.attempts.size() >= cap + 1; }, attemptsTime(timings, cap + 1)));
        QCOMPARE(backoff.attempts.mid(0, cap + 1), attemptsUpToCap(cap, cap + 1));
        for (int i = 0; i < backoff.delays.size(); ++i)
            QVERIFY2(backoff.delays[i] < (1 << backoff.attempts[i]) * timings.backoffUnit.count(),
                     qPrintable(QString::number(backoff.delays[i])));
        QVERIFY(master.connectionCount() <= backoff.attempts.size() + 1);
        QCOMPARE(logged(capture.messages(), "[ClusterNetwork::Handshake] failed:").size(), 1);
        QVERIFY(capture.messages(QtWarningMsg).size() <= 1);

        // The master comes round: the next link is authenticated, and when
        // it drops, having served a while, the back-off starts from its
        // first step.
        master.setDatabaseKey("master-key");
        master.answer(acceptCall, QJsonValue());
        QVERIFY(master.waitForConnections(master.connectionCount() + 1, afterCapTime(timings)));
        QVERIFY(rig.authenticate());
        QVERIFY(waitUntilStable(rig, timings));
        backoff.clear();
        master.dropLink();
        QVERIFY(LinkRig::eventually([&] { return !backoff.attempts.isEmpty(); }));
        QCOMPARE(backoff.attempts.first(), 1);
        QVERIFY2(master.failures().isEmpty(), qPrintable(master.failures().join('\n')));
    }

    // A master that accepts the locker and drops the link at once is called
    // again with a growing delay: only a link that stayed authenticated for
    // a while starts the back-off again from its first step.
    void shortAuthenticatedLinksBackOff()
    {
        std::srand(29);
        LinkRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        const ClusterNetwork::Timings& timings = rig.intervals.link;
        rig.make();
        rig.link->enable_master_connect();
        BackoffLog backoff(rig.d().connections.front());
        for (int link = 1; link <= 4; ++link) {
            QVERIFY(rig.master.waitForConnections(link, int(delayBound(timings, link)) + LinkRig::kPausesMs));
            QVERIFY(rig.authenticate());
            rig.master.dropLink();
            QVERIFY(LinkRig::eventually([&] { return backoff.attempts.size() == link; }));
        }
        QCOMPARE(backoff.attempts, (QList<int>{1, 2, 3, 4}));

        // One that stays long enough.
        QVERIFY(rig.master.waitForConnections(5, int(delayBound(timings, 5)) + LinkRig::kPausesMs));
        QVERIFY(rig.authenticate());
        QVERIFY(waitUntilStable(rig, timings));
        rig.master.dropLink();
        QVERIFY(LinkRig::eventually([&] { return backoff.attempts.size() == 5; }));
        QCOMPARE(backoff.attempts.last(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ClusterBackoff)
#include "tst_clusterbackoff.moc"
