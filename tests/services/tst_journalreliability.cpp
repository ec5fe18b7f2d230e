// The journal push over a link that keeps breaking: a real master on
// loopback drops the link at points a seeded random generator picks (a
// reply on its way back, a request on its way in, the master's position
// being asked), the locker reconnects each time and is put into operation
// again, until the master holds every entry of a journal of 1000. It must
// have received each exactly once and in order.

#include "servicerecords.h"
#include "servicerig.h"

#include "services/databasesynchronization.h"

#include "db/keyvalue.h"
#include "db/records/mainjournal.h"
#include "db/transaction.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

using DatabaseSynchronization::LockerComponent;

namespace {

const QString kGetId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSync = QStringLiteral("DatabaseSynchronization::sync_journal");
constexpr int kEntries = 1000;

// The master's side: it stores what it is sent and tells its position; once
// in each link it lets the link break.
struct FlakyMaster
{
    enum Mode {
        // The link drops right after the master stored an entry and sent its
        // answer, which may or may not reach the locker.
        ReplyLost,
        // The next entry after a stored one is held unanswered and the link
        // dropped once it arrived.
        RequestLost,
        // The link drops while the new device asks the master's position.
        PositionLost,
    };

    explicit FlakyMaster(ServiceRig& rig) : rig(rig) {}

    // A new link: the mode of its break, and after how many stored entries
    // it comes.
    void nextLink(Mode linkMode, int entriesBeforeBreak, int dropDelayMs)
    {
        mode = linkMode;
        untilBreak = entriesBeforeBreak;
        dropDelay = dropDelayMs;
        heldFrom = -1;
        rig.master.answerWith(kGetId, [this](const QJsonValue&) { return QJsonValue(position); });
        rig.master.answerWith(kSync, [this](const QJsonValue& params) {
            stored(qint64(params.toObject().value("id").toDouble()));
            return QJsonValue();
        });
        if (mode == PositionLost)
            rig.master.hold(kGetId);
    }

    void stored(qint64 id)
    {
        received << id;
        position = id;
        if (mode == PositionLost || --untilBreak != 0)
            return;
        // From the event loop: the script that runs this must not be
        // replaced under it.
        if (mode == ReplyLost) {
            QTimer::singleShot(dropDelay, &context, [this] { rig.master.dropLink(); });
        } else {
            QTimer::singleShot(0, &context, [this] {
                heldFrom = rig.master.requestsFor(kSync).size();
                rig.master.hold(kSync);
            });
        }
    }

    // A held entry has arrived.
    bool holding() const { return heldFrom >= 0 && rig.master.requestsFor(kSync).size() > heldFrom; }

    ServiceRig& rig;
    Mode mode = ReplyLost;
    int untilBreak = 0;
    int dropDelay = 0;
    int heldFrom = -1;
    qint64 position = 0;
    QList<qint64> received;
    QObject context;
};

} // namespace

class tst_JournalReliability : public QObject
{
    Q_OBJECT

private slots:
    void everyEntryOnceInOrder()
    {
        const quint32 seed = 1403;
        QRandomGenerator random(seed);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        {
            DB::Transaction transaction("test_entries");
            const int door = ServiceRecords::addDoor(1);
            for (int i = 0; i < kEntries; ++i)
                ServiceRecords::addAccessLog(door);
            transaction.commit();
        }
        QCOMPARE(DB::MainJournal::getMinimumId(), 1LL);
        QCOMPARE(DB::MainJournal::getMaximumId(), qint64(kEntries));
        ClusterNetwork::Timings link = rig.intervals.link;
        // Changed alone, and a count rather than an interval: the links here
        // break after a few entries each, far sooner than a master breaks
        // them, and each counts as a failed attempt. At the program's cap of
        // nine doublings the reconnections alone would take a minute; the
        // rule checked here does not depend on how long the locker waits
        // before it reconnects.
        link.backoffAttemptCap = 4;
        rig.start(link);
        QVERIFY(rig.authenticate());
        rig.makeController();
        FlakyMaster master(rig);
        LockerComponent journal(*rig.controller, rig.timings);

        const auto allThere = [&] {
            const auto* device = journal.device();
            return master.received.size() >= kEntries && device && device->is_synced() &&
                   device->remote_journal_id() == kEntries && !device->is_pushing();
        };
        int links = 0;
        QDeadlineTimer deadline(2 * ServiceRig::kManyCommitsMs);
        while (!allThere()) {
            QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("seed %1: %2 entries after %3 links")
                                                            .arg(seed)
                                                            .arg(master.received.size())
                                                            .arg(links)));
            ++links;
            const auto mode = FlakyMaster::Mode(random.bounded(3));
            master.nextLink(mode, int(random.bounded(1, 120)), int(random.bounded(4)));
            const int drops = rig.master.disconnectionCount();
            const int asked = rig.master.requestsFor(kGetId).size();
            if (links > 1)
                QVERIFY(rig.authenticate());
            QVERIFY(rig.putIntoOperation());

            if (mode == FlakyMaster::PositionLost) {
                QVERIFY(rig.master.waitForRequest(kGetId, asked + 1));
                rig.master.dropLink();
            } else {
                QVERIFY(LinkRig::eventually(
                    [&] { return allThere() || rig.master.disconnectionCount() > drops || master.holding(); },
                    ServiceRig::kManyCommitsMs));
                if (master.holding())
                    rig.master.dropLink();
            }
            if (rig.master.isConnected() && allThere())
                break;
            QVERIFY(rig.master.waitForDisconnections(drops + 1));
        }

        QCOMPARE(master.received.size(), kEntries);
        for (int i = 0; i < kEntries; ++i)
            QVERIFY2(master.received.at(i) == i + 1,
                     qPrintable(QStringLiteral("entry %1 received as %2").arg(i + 1).arg(master.received.at(i))));
        // The last answer may be the one lost with a link: the locker never
        // claims more than the master holds.
        const qint64 accepted = DB::Settings::getValue("LastMainJournalId", "0").toLongLong();
        QVERIFY2(accepted == kEntries || accepted == kEntries - 1, qPrintable(QString::number(accepted)));
        QVERIFY2(links > 5, qPrintable(QString::number(links)));
        qInfo("seed %u: %d links", seed, links);
    }
};

QTEST_GUILESS_MAIN(tst_JournalReliability)
#include "tst_journalreliability.moc"
