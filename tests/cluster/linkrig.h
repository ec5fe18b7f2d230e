#pragma once

// The master link on a fresh database against a real master on loopback.
// The working directory is the test database's own directory, so the TLS
// files the link reads stay with the test.
//
//     LinkRig rig;                       // or LinkRig rig(TestSupport::TestMaster::Tls)
//     rig.start();                       // manager made, connection enabled
//     QVERIFY(rig.authenticate());       // both halves of the handshake

#include "cluster/clusternetwork.h"
#include "cluster/clusternetwork_p.h"

#include "support/cluster/testmaster.h"
#include "support/testdatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

struct LinkRig
{
    explicit LinkRig(TestSupport::TestMaster::Mode mode = TestSupport::TestMaster::Plain)
        : previousDirectory(QDir::currentPath()), master(mode)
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

    // Short enough for tests, long enough not to fire unasked.
    static ClusterNetwork::Timings fastTimings()
    {
        ClusterNetwork::Timings timings;
        timings.ping = 30s;
        timings.watchdog = 60s;
        timings.backoffUnit = 10ms;
        timings.backoffAttemptCap = 4;
        timings.remoteReconnectDelay = 100ms;
        timings.defaultRpcTimeout = 5s;
        return timings;
    }

    // Every interval of operation divided by one factor, so that their
    // ratios stay those the program runs with. None goes below a
    // millisecond, the timers' unit (the time-out of calls made while no
    // link is up is one already).
    static ClusterNetwork::Timings scaledTimings(int factor)
    {
        ClusterNetwork::Timings timings;
        for (std::chrono::milliseconds* interval :
             {&timings.ping, &timings.watchdog, &timings.firstAttempt, &timings.backoffUnit,
              &timings.remoteReconnectDelay, &timings.defaultRpcTimeout, &timings.unconnectedCallTimeout,
              &timings.openTimeout, &timings.repeatSummaryPeriod, &timings.stableLink, &timings.drainTimeout}) {
            if (interval->count() > 0)
                *interval = std::max(std::chrono::milliseconds(1), *interval / factor);
        }
        return timings;
    }

    void make(const ClusterNetwork::Timings& timings = fastTimings(), bool ssl = false,
              const QString& serial = QStringLiteral("SERIAL-1"))
    {
        link = std::make_unique<ClusterNetwork::Manager>(serial, master.host(), master.port(), ssl, timings);
    }
    void start(const ClusterNetwork::Timings& timings = fastTimings(), bool ssl = false)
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

    QString previousDirectory;
    TestSupport::TestDatabase database;
    TestSupport::TestMaster master;
    std::unique_ptr<ClusterNetwork::Manager> link;
};
