// The journal push against a real master on loopback, on a database made
// from the generated schema: a device while the locker controller is
// AUTHENTICATED, entries one at a time in ascending id from the master's
// own position, the setting of the last accepted entry, the full
// synchronisation that stops the device, tries after failures, nothing sent
// twice across a new link, the poll, and the monthly clean-up with a clock
// the test sets.

#include "servicerecords.h"
#include "servicerig.h"

#include "services/databasesynchronization.h"
#include "services/journalencoding.h"
#include "services/parcelmanager.h"

#include "db/keyvalue.h"
#include "db/records/mainjournal.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"
#include "support/messagecapture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <stdexcept>

using DatabaseSynchronization::LockerComponent;

namespace {

const QString kGetId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSync = QStringLiteral("DatabaseSynchronization::sync_journal");
const QString kLast = QStringLiteral("LastMainJournalId");
const char kSynced[] = "[DatabaseSynchronization::MainJournal] Device is synced, journal_id =";
const char kMissing[] = "[DatabaseSynchronization::MainJournal] could not find existing journal entry in the database";

// The master's side of the journal: the entries it stored, and its
// position, which it tells a new device.
struct MasterJournal
{
    explicit MasterJournal(ServiceRig& rig, qint64 position = 0) : position(position) { serve(rig); }

    // Answers the locker's journal calls from now on.
    void serve(ServiceRig& rig)
    {
        rig.master.answerWith(kGetId, [this](const QJsonValue&) { return QJsonValue(this->position); });
        rig.master.answerWith(kSync, [this](const QJsonValue& params) {
            const qint64 id = qint64(params.toObject().value("id").toDouble());
            received << id;
            this->position = id;
            return QJsonValue();
        });
    }

    qint64 position;
    QList<qint64> received;
};

// A door and then one access log, one journal entry, per count; in one
// commit.
QList<qint64> addEntries(int count)
{
    QList<qint64> entries;
    DB::Transaction transaction("test_entries");
    const int door = ServiceRecords::addDoor(900 + int(DB::MainJournal::getMaximumId() % 1000));
    for (int i = 0; i < count; ++i) {
        ServiceRecords::addAccessLog(door);
        entries << DB::MainJournal::getMaximumId();
    }
    transaction.commit();
    return entries;
}

QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> ids;
    for (qint64 id = first; id <= last; ++id)
        ids << id;
    return ids;
}

QList<qint64> sentIds(const TestSupport::TestMaster& master)
{
    QList<qint64> ids;
    for (const auto& request : master.requestsFor(kSync))
        ids << qint64(request.params.toObject().value("id").toDouble());
    return ids;
}

QString lastAccepted()
{
    return DB::Settings::getValue(kLast, QStringLiteral("absent"));
}

// The debug category "log" enabled while it lives.
struct LogCategory
{
    LogCategory()
    {
        debug.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
            return DebugEngine::Bits(qstrcmp(context.category, "log") == 0 ? 1 : 0);
        });
    }
    DebugEngine::Manager debug;
};

} // namespace

class tst_JournalPush : public QObject
{
    Q_OBJECT

private slots:
    // Entries go one after the other in ascending id, each as its encoding,
    // each accepted one remembered; then the device is synced.
    void pushesEveryEntryInOrder()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        const QList<qint64> entries = addEntries(5);
        QCOMPARE(entries, range(1, 5));
        MasterJournal master(rig);
        QStringList lastAcceptedAtArrival;
        rig.master.answerWith(kSync, [&](const QJsonValue& params) {
            lastAcceptedAtArrival << lastAccepted();
            master.received << qint64(params.toObject().value("id").toDouble());
            return QJsonValue();
        });
        LockerComponent journal(*rig.controller, rig.timings);
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());

        QVERIFY(rig.master.waitForRequest(kSync, 5, ServiceRig::kManyCommitsMs));
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 5").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);
        QCOMPARE(master.received, range(1, 5));
        QCOMPARE(lastAcceptedAtArrival, (QStringList{"absent", "1", "2", "3", "4"}));
        QCOMPARE(lastAccepted(), QStringLiteral("5"));
        QCOMPARE(rig.master.requestsFor(kGetId).size(), 1);

        const auto requests = rig.master.requestsFor(kSync);
        for (int i = 0; i < requests.size(); ++i) {
            const QJsonObject sent = requests.at(i).params.toObject();
            const auto entry = DB::MainJournal::findByPk(entries.at(i));
            QCOMPARE(sent, DatabaseSynchronization::MainJournal::encode_journal(DB::ObjectView<DB::MainJournal>(*entry))
                               .toObject());
            QCOMPARE(QStringList(sent.keys()), (QStringList{"DoorAccessLog", "id"}));
            QCOMPARE(sent.value("id"), QJsonValue(entries.at(i)));
            QCOMPARE(sent.value("DoorAccessLog").toArray().first().toObject().keys().size(), 11);
        }
        QVERIFY(journal.device()->is_synced());
        QVERIFY(!journal.device()->is_pushing());
    }

    // Where the device starts from the master's position R, against the
    // journal's smallest id S and largest known id L.
    void mastersPosition_data()
    {
        QTest::addColumn<QJsonValue>("position");
        QTest::addColumn<int>("entries");
        // Entries with ids up to this are gone before the component starts
        // (S moves), or from this on after it started (L stays).
        QTest::addColumn<int>("goneBefore");
        QTest::addColumn<int>("goneFrom");
        QTest::addColumn<QList<qint64>>("pushed");
        // "synced <id>", "full", "missing" or "" (nothing at all).
        QTest::addColumn<QString>("outcome");
        QTest::newRow("from the start") << QJsonValue(0) << 5 << 0 << 0 << range(1, 5) << "synced 5";
        QTest::newRow("after 3") << QJsonValue(3) << 5 << 0 << 0 << range(4, 5) << "synced 5";
        QTest::newRow("fraction dropped") << QJsonValue(2.9) << 5 << 0 << 0 << range(3, 5) << "synced 5";
        QTest::newRow("all there") << QJsonValue(5) << 5 << 0 << 0 << QList<qint64>{} << "synced 5";
        QTest::newRow("ahead of the journal") << QJsonValue(7) << 5 << 0 << 0 << QList<qint64>{} << "synced 7";
        QTest::newRow("empty journal") << QJsonValue(0) << 0 << 0 << 0 << QList<qint64>{} << "synced 0";
        QTest::newRow("master asks for everything") << QJsonValue(-1) << 5 << 0 << 0 << QList<qint64>{} << "full";
        QTest::newRow("before the oldest") << QJsonValue(3) << 5 << 3 << 0 << QList<qint64>{} << "full";
        QTest::newRow("at the oldest") << QJsonValue(4) << 5 << 3 << 0 << range(5, 5) << "synced 5";
        QTest::newRow("nothing yet, oldest gone") << QJsonValue(0) << 5 << 3 << 0 << range(4, 5) << "synced 5";
        QTest::newRow("entries gone meanwhile") << QJsonValue(0) << 5 << 0 << 1 << QList<qint64>{} << "";
        QTest::newRow("next entries gone") << QJsonValue(7) << 9 << 0 << 8 << QList<qint64>{} << "missing";
    }
    void mastersPosition()
    {
        QFETCH(QJsonValue, position);
        QFETCH(int, entries);
        QFETCH(int, goneBefore);
        QFETCH(int, goneFrom);
        QFETCH(QList<qint64>, pushed);
        QFETCH(QString, outcome);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        if (entries > 0)
            addEntries(entries);
        if (goneBefore > 0)
            rig.database.exec(QStringLiteral("DELETE FROM MainJournal WHERE Id <= %1").arg(goneBefore));
        MasterJournal master(rig);
        rig.master.answer(kGetId, position);
        // Changed alone: the journal looks for entries missing below its
        // largest id again five minutes later, five times the calls'
        // time-out; a factor that brought that within this test's waits
        // would leave the calls a time-out no loaded machine keeps. No call
        // fails here, so the ratio of the two plays no part.
        rig.timings.journalRetryDelay = 300ms;
        LockerComponent journal(*rig.controller, rig.timings);
        QCOMPARE(journal.bounds().largestKnown, qint64(entries));
        if (goneFrom > 0)
            rig.database.exec(QStringLiteral("DELETE FROM MainJournal WHERE Id >= %1").arg(goneFrom));

        LogCategory log;
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());
        QVERIFY(rig.master.waitForRequest(kGetId));
        QTRY_VERIFY(journal.device() && journal.device()->is_synced());
        if (outcome.startsWith("synced")) {
            QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 %2").arg(kSynced, outcome.mid(7))),
                                     ServiceRig::kManyCommitsMs);
        } else if (outcome == "full") {
            const QString line = QStringLiteral("[DatabaseSynchronization::MainJournal] full sync is needed: my id %1 "
                                                "remote id %2")
                                     .arg(journal.bounds().smallest)
                                     .arg(position.toInt());
            QCOMPARE(capture.messages().filter("full sync"), QStringList{line});
            // Stopped for good: it looks as if a push were always under way.
            QVERIFY(journal.device()->is_pushing());
        } else if (outcome == "missing") {
            // Tried again after each retry delay.
            QTRY_COMPARE(capture.messages().filter(kMissing).size(), 2);
        } else {
            QVERIFY(!journal.device()->is_pushing());
            QVERIFY(!journal.device()->is_requesting());
        }
        QCOMPARE(sentIds(rig.master), pushed);
        QCOMPARE(capture.messages().filter("got exception").size(), 0);
    }

    // Entries committed after the device is synced are pushed a moment
    // later: the journal's commit wakes the device, no poll is needed.
    void newEntriesWakeTheDevice()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEntries(2);
        MasterJournal master(rig);
        LockerComponent journal(*rig.controller, rig.timings);
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 2").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);

        capture.clear();
        addEntries(1);
        QCOMPARE(journal.bounds().largestKnown, 3LL);
        addEntries(2);
        QCOMPARE(journal.bounds().largestKnown, 5LL);
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 5").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);
        QCOMPARE(master.received, range(1, 5));
        QCOMPARE(lastAccepted(), QStringLiteral("5"));
    }

    // A failed push keeps the master's position and the setting; the same
    // entry goes again after the retry delay. An entry the master took but
    // whose acceptance could not be stored goes again too.
    void failedPushIsTriedAgain_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("error reply") << "error";
        QTest::newRow("setting not stored") << "setting";
    }
    void failedPushIsTriedAgain()
    {
        QFETCH(QString, failure);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEntries(3);
        MasterJournal master(rig);
        QString reason;
        if (failure == "error") {
            rig.master.answerError(kSync, 9, "entry refused");
            reason = "entry refused";
        } else {
            rig.database.exec("CREATE TRIGGER keep_settings BEFORE INSERT ON Settings "
                              "BEGIN SELECT RAISE(ABORT, 'settings kept'); END");
        }
        // Changed alone: the journal tries a failed call again five minutes
        // later, five times the calls' time-out; a factor that brought that
        // within this test's waits would leave the calls a time-out no
        // loaded machine keeps. The failures here are answers, not
        // time-outs, so the ratio of the two plays no part.
        rig.timings.journalRetryDelay = 300ms;
        LockerComponent journal(*rig.controller, rig.timings);
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());

        const QString warning = "[DatabaseSynchronization::MainJournal] Remote could not sync journal entry, got exception:";
        QVERIFY(rig.master.waitForRequest(kSync, 2));
        QVERIFY(!capture.messages(QtWarningMsg).filter(warning).isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(capture.messages(QtWarningMsg).first(), QStringLiteral("%1 %2").arg(warning, reason));
        QCOMPARE(sentIds(rig.master).mid(0, 2), (QList<qint64>{1, 1}));
        QCOMPARE(lastAccepted(), QStringLiteral("absent"));
        QCOMPARE(journal.device()->remote_journal_id(), 0LL);

        // Healed: the same entry again, then the rest.
        if (failure == "setting")
            rig.database.exec("DROP TRIGGER keep_settings");
        else
            master.serve(rig);
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 3").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);
        QCOMPARE(lastAccepted(), QStringLiteral("3"));
        // The master took entry 1 each time it came when only the setting
        // failed, and once after a refusal.
        QList<qint64> received = master.received;
        QCOMPARE(received.mid(received.size() - 2), range(2, 3));
        received.erase(received.end() - 2, received.end());
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.count(1), received.size());
        QVERIFY(failure == "setting" ? received.size() >= 2 : received.size() == 1);
    }

    // The master's position that cannot be had (an error, a reply that is
    // no number, a number beyond any journal id) is asked again after the
    // retry delay.
    void positionAskedAgain_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("error reply") << "error" << "no journal here";
        QTest::newRow("no number") << "text" << "";
        QTest::newRow("out of range") << "huge" << "journal id out of range";
    }
    void positionAskedAgain()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEntries(2);
        MasterJournal master(rig);
        if (failure == "error")
            rig.master.answerError(kGetId, 4, text);
        else if (failure == "text")
            rig.master.answer(kGetId, "12");
        else
            rig.master.answer(kGetId, 1e300);
        // Changed alone: the journal tries a failed call again five minutes
        // later, five times the calls' time-out; a factor that brought that
        // within this test's waits would leave the calls a time-out no
        // loaded machine keeps. The failures here are answers, not
        // time-outs, so the ratio of the two plays no part.
        rig.timings.journalRetryDelay = 300ms;
        LockerComponent journal(*rig.controller, rig.timings);
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());

        const QString warning = "[DatabaseSynchronization::MainJournal] wanted remote journal_id, got exception:";
        QVERIFY(rig.master.waitForRequest(kGetId, 2));
        QVERIFY(capture.messages(QtWarningMsg).size() >= 1);
        if (!text.isEmpty())
            QCOMPARE(capture.messages(QtWarningMsg).first(), QStringLiteral("%1 %2").arg(warning, text));
        else
            QVERIFY(capture.messages(QtWarningMsg).first().startsWith(warning));
        QVERIFY(!journal.device()->is_synced());
        QCOMPARE(sentIds(rig.master), QList<qint64>{});

        rig.master.answerWith(kGetId, [](const QJsonValue&) { return QJsonValue(0); });
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 2").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);
        QCOMPARE(master.received, range(1, 2));
    }

    // A device exists only while the controller is AUTHENTICATED; each new
    // authentication makes a new one, which asks the master's position
    // again.
    void deviceFollowsTheController()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        MasterJournal master(rig);
        LogCategory log;
        LockerComponent journal(*rig.controller, rig.timings);
        TestSupport::MessageCapture capture;
        const QString disconnected = "[DatabaseSynchronization::Device] Device disconnected";
        const QString connected = "[DatabaseSynchronization::Connection] Device connected";

        rig.link->enable_master_connect();
        QVERIFY(rig.authenticate());
        QCOMPARE(rig.controller->getState(), LockerController::LockerComponent::CONNECTING);
        rig.master.callAndWait("LockerController::signal_manager_is_ready");
        const QRegularExpression device("Device (dis)?connected$");
        QCOMPARE(capture.messages().filter(device), (QStringList{disconnected, disconnected}));
        QVERIFY(!journal.device());

        rig.master.callAndWait("LockerController::signal_locker_is_authenticated");
        QVERIFY(journal.device());
        QCOMPARE(capture.messages().filter(device).last(), connected);
        QVERIFY(rig.master.waitForRequest(kGetId));
        QTRY_VERIFY(journal.device()->is_synced());

        rig.master.callAndWait("LockerController::signal_locker_no_longer_authenticated");
        QVERIFY(!journal.device());
        QCOMPARE(capture.messages().filter(device), (QStringList{disconnected, disconnected, connected, disconnected}));

        rig.master.callAndWait("LockerController::signal_locker_is_authenticated");
        QVERIFY(rig.master.waitForRequest(kGetId, 2));
        QTRY_VERIFY(journal.device()->is_synced());
    }

    // Across a lost link nothing is pushed twice and nothing is left out:
    // the new device starts from the master's own position.
    void newLinkPushesNothingTwice()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEntries(3);
        MasterJournal master(rig);
        LockerComponent journal(*rig.controller, rig.timings);
        QVERIFY(rig.putIntoOperation());
        QVERIFY(rig.master.waitForRequest(kSync, 3, ServiceRig::kManyCommitsMs));
        QTRY_COMPARE(lastAccepted(), QStringLiteral("3"));

        // The fourth entry reaches the master, whose answer is lost with the
        // link.
        rig.master.hold(kSync);
        addEntries(1);
        QVERIFY(rig.master.waitForRequest(kSync, 4));
        master.received << 4;
        master.position = 4;
        rig.master.dropLink();
        QTRY_VERIFY(!journal.device());
        addEntries(2);

        QVERIFY(rig.master.waitForDisconnections(1));
        MasterJournal again(rig, master.position);
        QVERIFY(rig.authenticate());
        QVERIFY(rig.putIntoOperation());
        QTRY_COMPARE_WITH_TIMEOUT(again.received, range(5, 6), ServiceRig::kManyCommitsMs);
        QCOMPARE(master.received + again.received, range(1, 6));
        QTRY_COMPARE(lastAccepted(), QStringLiteral("6"));
    }

    // The master's answer to a device already gone changes nothing.
    void answerAfterTheDeviceIsGone()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEntries(2);
        MasterJournal master(rig);
        rig.master.hold(kSync);
        LockerComponent journal(*rig.controller, rig.timings);
        QVERIFY(rig.putIntoOperation());
        QVERIFY(rig.master.waitForRequest(kSync));
        rig.master.callAndWait("LockerController::signal_locker_no_longer_authenticated");
        QVERIFY(!journal.device());

        QVERIFY(rig.master.release(kSync, QJsonValue()));
        // The link keeps the order of messages: once this answer is back, the
        // locker has handled the push's reply.
        QVERIFY(rig.master.callAndWait("ClusterNetwork.get_serial_code").contains("result"));
        QCOMPARE(lastAccepted(), QStringLiteral("absent"));
        QCOMPARE(rig.master.requestsFor(kSync).size(), 1);
    }

    // The poll finds entries that came without a commit of their own, and
    // keeps polling after a poll that failed.
    void pollFindsUncommittedEntries()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        const int door = ServiceRecords::addDoor(1);
        MasterJournal master(rig);
        // Changed alone, the poll's two intervals together: its first round
        // comes five minutes after the start, five times the calls'
        // time-out, and a factor that brought it within this test's waits
        // would leave the journal's calls a time-out no loaded machine
        // keeps. The poll only finds entries; no call waits on it.
        rig.timings.journalFirstPoll = 50ms;
        rig.timings.journalPollInterval = 50ms;
        LockerComponent journal(*rig.controller, rig.timings);
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());
        QTRY_VERIFY(!capture.messages().filter(kSynced).isEmpty());

        // The journal unreadable for a while: the polls fail and go on.
        rig.database.exec("ALTER TABLE MainJournal RENAME TO MainJournalAway");
        QTRY_VERIFY(capture.messages().filter("[DatabaseSynchronization::MainJournal::db_polling]").size() >= 2);
        rig.database.exec("ALTER TABLE MainJournalAway RENAME TO MainJournal");

        rig.database.exec("INSERT INTO MainJournal (Id, CreatedAt) VALUES (1, '2024-01-01T00:00:00Z')");
        rig.database.exec(QStringLiteral("INSERT INTO MainJournalDoor (RefMainJournalId, RefDoorId) VALUES (1, %1)")
                              .arg(door));
        QTRY_COMPARE(journal.bounds().largestKnown, 1LL);
        QTRY_COMPARE(master.received, QList<qint64>{1});
        QCOMPARE(rig.master.requestsFor(kSync).first().params.toObject().value("Door").toArray().first().toObject()
                     .value("Id"),
                 QJsonValue(door));
    }

    // The bounds the component reads at start; a commit of an older entry
    // moves nothing.
    void boundsOfTheJournal()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        {
            LockerComponent journal(*rig.controller, rig.timings);
            QCOMPARE(journal.bounds().smallest, 0LL);
            QCOMPARE(journal.bounds().largestKnown, 0LL);
        }
        rig.database.exec("INSERT INTO MainJournal (Id, CreatedAt) VALUES (4, '2024-01-01T00:00:00Z')");
        rig.database.exec("INSERT INTO MainJournal (Id, CreatedAt) VALUES (7, '2024-01-01T00:00:00Z')");
        LockerComponent journal(*rig.controller, rig.timings);
        QCOMPARE(journal.bounds().smallest, 4LL);
        QCOMPARE(journal.bounds().largestKnown, 7LL);

        // An entry the journal's commit reports, older than the largest
        // known one.
        {
            auto older = DB::MainJournal::findByPk(4LL);
            DB::Transaction transaction("test_older");
            older->setCreatedAt(QDateTime(QDate(2024, 2, 1), QTime(0, 0), Qt::UTC));
            older->save();
            transaction.commit();
        }
        QCOMPARE(journal.bounds().largestKnown, 7LL);

        rig.database.exec("UPDATE sqlite_sequence SET seq = 9 WHERE name = 'MainJournal'");
        addEntries(1);
        QCOMPARE(journal.bounds().largestKnown, 10LL);
    }

    // Entries older than a month (by the clock the test sets) go, with their
    // links, unless the master has not accepted them yet; the entry the
    // master accepted last stays.
    void monthlyCleanup_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QList<qint64>>("kept");
        // Now 2024-03-31 12:00 UTC: a month back is 2024-02-29 12:00.
        // Entries 100, 249, 250, 251 are older, 252 is that moment, 300 newer.
        QTest::newRow("nothing accepted yet") << "" << QList<qint64>{252, 300};
        QTest::newRow("nothing accepted, said so") << "-1" << QList<qint64>{252, 300};
        QTest::newRow("up to 250 accepted") << "250" << QList<qint64>{250, 251, 252, 300};
        QTest::newRow("everything accepted") << "1000" << QList<qint64>{252, 300};
        QTest::newRow("reset to 0") << "0" << QList<qint64>{100, 249, 250, 251, 252, 300};
        QTest::newRow("no number") << "many" << QList<qint64>{100, 249, 250, 251, 252, 300};
    }
    void monthlyCleanup()
    {
        QFETCH(QString, setting);
        QFETCH(QList<qint64>, kept);
        // A hundredth of operation's intervals: the first clean-up comes
        // 600 ms after the start, the next ones past the test's end.
        ServiceRig rig(0.01);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        const int door = ServiceRecords::addDoor(1);
        const QList<QPair<qint64, QString>> entries{{100, "2024-01-01T00:00:00Z"}, {249, "2024-02-28T23:00:00Z"},
                                                    {250, "2024-02-29T00:00:00Z"}, {251, "2024-02-29T11:59:59Z"},
                                                    {252, "2024-02-29T12:00:00Z"}, {300, "2024-03-30T00:00:00Z"}};
        for (const auto& entry : entries) {
            rig.database.exec(QStringLiteral("INSERT INTO MainJournal (Id, CreatedAt) VALUES (%1, '%2')")
                                  .arg(entry.first)
                                  .arg(entry.second));
            rig.database.exec(QStringLiteral("INSERT INTO MainJournalDoor (RefMainJournalId, RefDoorId) VALUES (%1, %2)")
                                  .arg(entry.first)
                                  .arg(door));
        }
        if (!setting.isEmpty())
            DB::Settings::setValue(kLast, setting);
        int clockReads = 0;
        rig.timings.utcNow = [&clockReads] {
            ++clockReads;
            return QDateTime(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC);
        };
        LockerComponent journal(*rig.controller, rig.timings);
        QCOMPARE(journal.bounds().smallest, 100LL);

        QTRY_COMPARE(clockReads, 1);
        QTRY_VERIFY(!journal.is_cleaning_up());
        QList<qint64> remaining;
        DB::MainJournal::getAll([&remaining](std::unique_ptr<DB::MainJournal> entry) { remaining << entry->getId(); });
        QCOMPARE(remaining, kept);
        QCOMPARE(rig.database.scalar("SELECT count(*) FROM MainJournalDoor").toInt(), kept.size());
        QCOMPARE(journal.bounds().smallest, kept.first());
        QCOMPARE(journal.bounds().largestKnown, 300LL);
        QCOMPARE(DB::transactionStackDepth(), 0);
    }

    // The next clean-up comes after the long interval when a run is
    // complete, after the shorter retry when it failed part-way.
    void monthlyCleanupSchedule_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("complete") << false;
        QTest::newRow("failed") << true;
    }
    void monthlyCleanupSchedule()
    {
        QFETCH(bool, fails);
        // A hundredth of operation's intervals: the first clean-up comes
        // 600 ms after the start.
        ServiceRig rig(0.01);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        rig.database.exec("INSERT INTO MainJournal (Id, CreatedAt) VALUES (1, '2020-01-01T00:00:00Z')");
        rig.database.exec("INSERT INTO MainJournal (Id, CreatedAt) VALUES (2, '2020-01-01T00:00:00Z')");
        if (fails)
            rig.database.exec("CREATE TRIGGER keep_entry BEFORE DELETE ON MainJournal WHEN OLD.Id = 2 "
                              "BEGIN SELECT RAISE(ABORT, 'entry kept'); END");
        int clockReads = 0;
        rig.timings.utcNow = [&clockReads] {
            ++clockReads;
            return QDateTime::currentDateTimeUtc();
        };
        // Changed alone: the next run comes an hour after one that failed,
        // twelve after one that was complete, and no factor brings either
        // within the test while the first run comes after a while of its
        // own. Only the interval the run's outcome chooses is shortened; the
        // other stays past the test's end, which tells the two apart.
        if (fails)
            rig.timings.journalCleanupRetry = 300ms;
        else
            rig.timings.journalCleanupInterval = 300ms;
        // Each entry a step of its own.
        rig.timings.journalCleanupRowsPerStep = 1;
        TestSupport::MessageCapture capture;
        LockerComponent journal(*rig.controller, rig.timings);

        QTRY_VERIFY(clockReads >= 1);
        QTRY_VERIFY(!journal.is_cleaning_up());
        if (fails) {
            // The entry removed in the step before the failure stays
            // removed, and the bound says so.
            QCOMPARE(rig.database.scalar("SELECT group_concat(Id) FROM MainJournal").toString(), QStringLiteral("2"));
            QCOMPARE(journal.bounds().smallest, 2LL);
            QVERIFY(!capture.messages().filter("[DatabaseSynchronization::MainJournal::cleanup]").isEmpty());
            rig.database.exec("DROP TRIGGER keep_entry");
        } else {
            QCOMPARE(journal.bounds().smallest, 0LL);
        }
        QTRY_VERIFY(clockReads >= 2);
        QTRY_COMPARE(rig.database.scalar("SELECT count(*) FROM MainJournal").toInt(), 0);
        QTRY_VERIFY(!journal.is_cleaning_up());
        QCOMPARE(journal.bounds().smallest, 0LL);
    }

    // A clean-up over many entries removes them a step at a time, each
    // entry with its link rows, and returns to the event loop between
    // steps: a timer of the program fires while the run is under way.
    void cleanupServesTheEventLoopBetweenSteps()
    {
        // A hundredth of operation's intervals: the clean-up comes 600 ms
        // after the start.
        ServiceRig rig(0.01);
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        const int door = ServiceRecords::addDoor(1);
        rig.database.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                          "INSERT INTO MainJournal (Id, CreatedAt) SELECT i, '2024-01-01T00:00:00Z' FROM n");
        rig.database.exec(QStringLiteral("INSERT INTO MainJournalDoor (RefMainJournalId, RefDoorId) "
                                         "SELECT Id, %1 FROM MainJournal")
                              .arg(door));
        rig.timings.utcNow = [] { return QDateTime(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC); };
        rig.timings.journalCleanupRowsPerStep = 10;

        QList<QPair<int, int>> seen;
        QTimer other;
        other.setInterval(0);
        QObject::connect(&other, &QTimer::timeout, [&] {
            seen << qMakePair(rig.database.scalar("SELECT count(*) FROM MainJournal").toInt(),
                              rig.database.scalar("SELECT count(*) FROM MainJournalDoor").toInt());
        });
        other.start();
        LockerComponent journal(*rig.controller, rig.timings);
        QTRY_VERIFY_WITH_TIMEOUT(
            !journal.is_cleaning_up() && rig.database.scalar("SELECT count(*) FROM MainJournal").toInt() == 0,
            ServiceRig::kManyCommitsMs);
        other.stop();

        QCOMPARE(rig.database.scalar("SELECT count(*) FROM MainJournal").toInt(), 0);
        QCOMPARE(rig.database.scalar("SELECT count(*) FROM MainJournalDoor").toInt(), 0);
        QCOMPARE(journal.bounds().smallest, 0LL);
        QList<int> during;
        for (const auto& counts : seen) {
            QCOMPARE(counts.second, counts.first);
            QCOMPARE(counts.first % 10, 0);
            if (counts.first > 0 && counts.first < 50 && !during.contains(counts.first))
                during << counts.first;
        }
        QVERIFY2(!during.isEmpty(), "nothing else ran while the clean-up was under way");
    }

    // The master answers a position below the journal kept (it was restored
    // from a backup) while a clean-up removes old entries a few at a time.
    // The device compares it with the smallest entry left by the steps done
    // so far: the master needs a full synchronisation, and gets none of the
    // old entries that are left for the moment, nor is its position moved.
    void positionBelowTheJournalDuringCleanup()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        const int door = ServiceRecords::addDoor(1);
        rig.database.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 310) "
                          "INSERT INTO MainJournal (Id, CreatedAt) SELECT i, CASE WHEN i <= 300 "
                          "THEN '2024-01-01T00:00:00Z' ELSE '2024-03-30T00:00:00Z' END FROM n");
        rig.database.exec(QStringLiteral("INSERT INTO MainJournalDoor (RefMainJournalId, RefDoorId) "
                                         "SELECT Id, %1 FROM MainJournal")
                              .arg(door));
        MasterJournal master(rig, 3);
        rig.master.hold(kGetId);
        rig.timings.utcNow = [] { return QDateTime(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC); };
        // Changed alone: the master holds its position until the clean-up is
        // under way. The clean-up's first run comes a minute after the start,
        // as long as the call's time-out: at any factor the held call would
        // time out within moments of the run's start.
        rig.timings.journalFirstCleanup = 200ms;
        rig.timings.journalCleanupRowsPerStep = 2;
        LogCategory category;
        TestSupport::MessageCapture capture;
        LockerComponent journal(*rig.controller, rig.timings);
        QVERIFY(rig.putIntoOperation());
        QVERIFY(rig.master.waitForRequest(kGetId));

        // The position is answered once the run is under way, and arrives
        // while it goes on.
        bool answered = false;
        int answeredWithLeft = -1;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const int left = rig.database.scalar("SELECT count(*) FROM MainJournal").toInt();
            if (!answered && journal.is_cleaning_up() && left < 310) {
                answered = rig.master.release(kGetId, 3);
                answeredWithLeft = left;
            }
        });
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(journal.device() && journal.device()->is_synced(), ServiceRig::kManyCommitsMs);
        // Read as soon as the decision is seen, with no event served between:
        // the run, which has many steps left, must still be under way.
        const bool decidedDuringTheRun = journal.is_cleaning_up();
        watch.stop();
        QVERIFY2(decidedDuringTheRun, qPrintable(QString::number(answeredWithLeft)));
        QTRY_VERIFY_WITH_TIMEOUT(!journal.is_cleaning_up(), ServiceRig::kManyCommitsMs);
        QCOMPARE(journal.bounds().smallest, 301LL);

        QCOMPARE(sentIds(rig.master), QList<qint64>());
        QCOMPARE(master.position, 3LL);
        QVERIFY(journal.device()->is_pushing());
        QVERIFY(!capture.messages().filter("[DatabaseSynchronization::MainJournal] full sync is needed:").isEmpty());
        QCOMPARE(lastAccepted(), QStringLiteral("absent"));
    }

    // The master resets the locker's data while a device is pushing: the
    // journal starts again at 1, and every entry written after the reset
    // reaches the master once, whatever the master still reports of the
    // journal before and whatever answer for it is still on its way.
    void resetRestartsThePush_data()
    {
        QTest::addColumn<bool>("pushAwaitingAnswer");
        QTest::newRow("device synced") << false;
        QTest::newRow("push awaiting its answer") << true;
    }
    void resetRestartsThePush()
    {
        QFETCH(bool, pushAwaitingAnswer);
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        QVERIFY(rig.connect());
        rig.makeController();
        addEntries(3);
        MasterJournal master(rig);
        LockerComponent journal(*rig.controller, rig.timings);
        ParcelManager::LockerComponent parcels(*rig.controller);
        TestSupport::MessageCapture capture;
        QVERIFY(rig.putIntoOperation());
        QVERIFY(rig.master.waitForRequest(kSync, 3, ServiceRig::kManyCommitsMs));
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 3").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);
        if (pushAwaitingAnswer) {
            rig.master.hold(kSync);
            addEntries(1);
            QVERIFY(rig.master.waitForRequest(kSync, 4));
        }
        const int pushedBefore = rig.master.requestsFor(kSync).size();

        QCOMPARE(rig.master.callAndWait(QStringLiteral("DatabaseSynchronization::do_init_reset"), QJsonObject())
                     .value("result"),
                 QJsonValue());
        if (pushAwaitingAnswer) {
            // The old journal's entry 4 is answered only now.
            master.serve(rig);
            QVERIFY(rig.master.release(kSync, QJsonValue()));
        }
        // Entries 1 and 2: the pickup and its history row.
        const QJsonObject announced = rig.master.callAndWait(
            QStringLiteral("ParcelManager::new_parcel_pickup"),
            QJsonObject{{"ParcelId", 7001}, {"Number", "N-7001"}, {"PaymentStatus", QJsonValue()}, {"PaymentAmount", QJsonValue()}});
        QVERIFY2(announced.value("result").isDouble(), qPrintable(QJsonDocument(announced).toJson()));
        // Entries 3 to 5: three history rows of a restored pickup.
        QJsonArray history;
        for (const char* state : {"New", "Ready", "PickedUp"})
            history << QJsonObject{{"ParcelPickupId", 41},   {"When", "2024-03-05 14:30:15"}, {"State", state},
                                   {"PaymentStatus", QJsonValue()}, {"AgentType", "SourceCode"}, {"AccessId", QJsonValue()}};
        const QJsonObject restored = rig.master.callAndWait(
            QStringLiteral("ParcelManager::do_init_data"),
            QJsonObject{{"ParcelPickup", QJsonArray{QJsonObject{{"Id", 41},
                                                                {"ParcelId", 9041},
                                                                {"Number", "N41"},
                                                                {"State", "New"},
                                                                {"CreatedAt", "2024-03-05 14:30:15"},
                                                                {"UpdatedAt", "2024-03-05 14:30:15"}}}},
                        {"ParcelPickupHistory", history}});
        QVERIFY2(restored.contains("result"), qPrintable(QJsonDocument(restored).toJson()));
        QCOMPARE(DB::MainJournal::getMaximumId(), 5LL);

        QTRY_VERIFY_WITH_TIMEOUT(capture.messages().contains(QStringLiteral("%1 5").arg(kSynced)),
                                 ServiceRig::kManyCommitsMs);
        QCOMPARE(sentIds(rig.master).mid(pushedBefore), range(1, 5));
        QCOMPARE(lastAccepted(), QStringLiteral("5"));
        // The master's position was not asked again.
        QCOMPARE(rig.master.requestsFor(kGetId).size(), 1);
    }

    void oneComponent()
    {
        ServiceRig rig;
        QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
        rig.make();
        rig.makeController();
        try {
            LockerComponent::instance();
            QFAIL("an instance without a component");
        } catch (const std::logic_error& e) {
            QCOMPARE(QString(e.what()), "Using uncontructed DatabaseSynchronization::LockerComponent instance");
        }
        {
            LockerComponent journal(*rig.controller, rig.timings);
            QCOMPARE(&LockerComponent::instance(), &journal);
            try {
                LockerComponent second(*rig.controller, rig.timings);
                QFAIL("a second component was made");
            } catch (const std::logic_error& e) {
                QCOMPARE(QString(e.what()), "Reconstructing singleton DatabaseSynchronization::LockerComponent");
            }
        }
        LockerComponent again(*rig.controller, rig.timings);
    }
};

QTEST_GUILESS_MAIN(tst_JournalPush)
#include "tst_journalpush.moc"
