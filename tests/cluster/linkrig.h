#pragma once

// The master link on a fresh database against a real master on loopback.
// The working directory is the test database's own directory, so the TLS
// files the link reads stay with the test.
//
//     LinkRig rig;                       // or LinkRig rig(TestSupport::TestMaster::Tls)
//     rig.start();                       // manager made at rig.intervals, connection enabled
//     QVERIFY(rig.authenticate());       // both halves of the handshake

#include "cluster/clusternetwork.h"
#include "cluster/clusternetwork_p.h"

#include "support/cluster/testmaster.h"
#include "support/linkintervals.h"
#include "support/testdatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

struct LinkRig
{
    explicit LinkRig(TestSupport::TestMaster::Mode mode = TestSupport::TestMaster::Plain, double factor = kFactor)
        : intervals(factor), previousDirectory(QDir::currentPath()), master(mode)
    {
        QDir::setCurrent(database.directory());
    }
    ~LinkRig()
    {
        link.reset();
        QDir::setCurrent(previousDirectory);
    }

    bool isValid() const { return database.isValid() && master.isValid(); }
    QString problems() const { return database.errorString() + master.failures().join('\n'); }

    // The factor by which the link's tests shorten every interval, unless one
    // says otherwise: a reconnection comes within tens of milliseconds, and
    // the time-outs (seconds) outlast any stall of a loaded machine.
    static constexpr double kFactor = 0.1;
    // What a wait for the link allows on top of the time the link itself
    // takes: a loaded machine pauses the tests a second or two at a time,
    // several times over one wait.
    static constexpr int kPausesMs = 10000;

    void make() { make(intervals.link); }
    void make(const ClusterNetwork::Timings& timings, bool ssl = false,
              const QString& serial = QStringLiteral("SERIAL-1"))
    {
        link = std::make_unique<ClusterNetwork::Manager>(serial, master.host(), master.port(), ssl, timings);
    }
    void start() { start(intervals.link); }
    void start(const ClusterNetwork::Timings& timings, bool ssl = false)
    {
        make(timings, ssl);
        link->enable_master_connect();
    }

    ClusterNetwork::Manager::State state() const { return link->getState(); }
    ClusterNetwork::Private& d() const { return *ClusterNetwork::g_private; }

    // Waits for the locker's acceptance of the master on the current link,
    // then accepts the locker.
    bool authenticate(int timeoutMs = 10000)
    {
        const bool accepted = eventually(
            [this] {
                for (const auto& request : master.requestsFor(QStringLiteral("ClusterNetwork.notify_is_accepted"))) {
                    if (request.link == master.connectionCount())
                        return master.isConnected();
                }
                return false;
            },
            timeoutMs);
        if (!accepted)
            return false;
        master.callAndWait(QStringLiteral("ClusterNetwork.notify_is_accepted"));
        return eventually([this] { return state() == ClusterNetwork::Manager::AUTHENTICATED; }, timeoutMs);
    }

    // Runs the event loop until done() holds or the time is up.
    template <typename Done> static bool eventually(Done done, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QTest::qWait(5);
        return done();
    }

    // Runs the event loop until count() reaches target, for as long as it
    // moves: how fast a flood is served is the machine's (a loaded one
    // serves it slowly), that serving goes on is the link's. False once
    // count() has stood still for quietMs.
    template <typename Count> static bool reaches(Count count, qint64 target, int quietMs = 30000)
    {
        qint64 last = count();
        QDeadlineTimer still(quietMs);
        while (count() < target) {
            if (count() != last) {
                last = count();
                still.setRemainingTime(quietMs);
            } else if (still.hasExpired()) {
                return false;
            }
            QTest::qWait(5);
        }
        return true;
    }

    // The intervals of the link and of the services over it, at the rig's
    // factor.
    const TestSupport::LinkIntervals intervals;
    QString previousDirectory;
    TestSupport::TestDatabase database;
    TestSupport::TestMaster master;
    std::unique_ptr<ClusterNetwork::Manager> link;
};

// The lines starting with `complaint` that log an occurrence itself, not a
// count of repeats held back.
inline QStringList logged(const QStringList& lines, const QString& complaint)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(complaint) && !line.contains(QStringLiteral("[repeated ")))
            found << line;
    }
    return found;
}
