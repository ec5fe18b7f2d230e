#pragma once

// The master as the whole program meets it: the loopback test master that
// takes each new link into operation (both sides accepted, manager ready,
// locker authenticated) and keeps what the locker pushes, counted by id:
// journal entries, events and temperature readings.
//
//     MasterPeer peer;                       // peer.master.port() for the locker
//     QVERIFY(peer.operate(60000));          // the link that came is in operation
//     QCOMPARE(peer.journal().value(7), 1);  // journal entry 7 arrived once
//     peer.master.dropLink();                // and the usual failures of the test master
//
// Header-only; runs on the test's thread and event loop.

#include "support/cluster/testmaster.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class MasterPeer
{
public:
    static constexpr char kJournalId[] = "DatabaseSynchronization::get_sync_journal_id";
    static constexpr char kJournal[] = "DatabaseSynchronization::sync_journal";
    static constexpr char kEvents[] = "EventSynchronization.push_events";
    static constexpr char kTemperatures[] = "TemperatureSynchronization.push_temperatures";
    static constexpr char kAccepted[] = "ClusterNetwork.notify_is_accepted";

    MasterPeer() { answerAll(); }

    // Every push stored and answered (again, after a test held one).
    void answerAll()
    {
        master.answerWith(kJournalId, [this](const QJsonValue&) { return QJsonValue(double(m_position)); });
        master.answerWith(kJournal, [this](const QJsonValue& params) {
            const qint64 id = params.toObject().value(QStringLiteral("id")).toVariant().toLongLong();
            ++m_journal[id];
            m_position = std::max(m_position, id);
            return QJsonValue();
        });
        master.answerWith(kEvents, [this](const QJsonValue& params) { return storeEvents(params); });
        master.answerWith(kTemperatures, [this](const QJsonValue& params) {
            for (const QJsonValue& reading : params.toArray())
                ++m_temperatures[reading.toObject().value(QStringLiteral("Id")).toVariant().toLongLong()];
            return QJsonValue();
        });
    }

    // Keeps a pushed batch of events and answers with their ids, as the
    // master does.
    QJsonValue storeEvents(const QJsonValue& params)
    {
        QJsonArray stored;
        for (const QJsonValue& event : params.toArray()) {
            const QJsonValue id = event.toObject().value(QStringLiteral("Id"));
            ++m_events[id.toVariant().toLongLong()];
            stored.append(id);
        }
        return QJsonValue(stored);
    }

    // Takes every link that has asked to be accepted and is not yet in
    // operation into operation; true once the latest one is.
    bool operate(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (master.requestsFor(kAccepted).size() <= m_operated) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        m_operated = master.requestsFor(kAccepted).size();
        const int timeout = int(std::max<qint64>(1000, deadline.remainingTime()));
        return master.callAndWait(kAccepted, QJsonValue(QJsonValue::Null), timeout).contains("result") &&
               master.callAndWait(QStringLiteral("LockerController::signal_manager_is_ready"),
                                  QJsonValue(QJsonValue::Null), timeout)
                   .contains("result") &&
               master.callAndWait(QStringLiteral("LockerController::signal_locker_is_authenticated"),
                                  QJsonValue(QJsonValue::Null), timeout)
                   .contains("result");
    }
    // A link asked to be accepted since the last one was taken into operation.
    bool linkWaiting() const { return master.requestsFor(kAccepted).size() > m_operated; }

    // How many times each id arrived.
    QHash<qint64, int> journal() const { return m_journal; }
    QHash<qint64, int> events() const { return m_events; }
    QHash<qint64, int> temperatures() const { return m_temperatures; }
    qint64 journalPosition() const { return m_position; }
    // After the master emptied its events and set their sequence: ids are
    // counted afresh from there.
    void forgetEvents() { m_events.clear(); }

    // Ids that arrived more than once, as "kind id×count" lines.
    QStringList repeated() const
    {
        QStringList lines;
        const auto scan = [&lines](const char* kind, const QHash<qint64, int>& counts) {
            for (auto it = counts.begin(); it != counts.end(); ++it) {
                if (it.value() != 1)
                    lines << QStringLiteral("%1 %2 x%3").arg(kind).arg(it.key()).arg(it.value());
            }
        };
        scan("journal", m_journal);
        scan("event", m_events);
        scan("temperature", m_temperatures);
        return lines;
    }

    TestSupport::TestMaster master;

private:
    int m_operated = 0;
    qint64 m_position = 0;
    QHash<qint64, int> m_journal;
    QHash<qint64, int> m_events;
    QHash<qint64, int> m_temperatures;
};
