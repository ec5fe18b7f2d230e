/*
 * Opens a SQLite connection of its own on the locker's database file and answers a test's
 * questions with plain SQL. Every query goes through column, which binds values in order and
 * returns the first column of each row; scalar takes that list's first value. The per-parcel and
 * per-door getters join through ParcelPickup and Door by their Number. brokenRules runs
 * whole-table checks and returns one text per broken rule, so a test can print them all at once.
 */
#pragma once

// What the locker's database file says, read on a connection of the test's
// own (the program keeps its own open): the rules every stored change keeps,
// checked as a list of broken ones.
//
//     LockerLedger ledger(databasePath);
//     const QStringList broken = ledger.brokenRules();   // empty when all hold
//     QCOMPARE(ledger.pickupState("DEMO-0001"), 7);
//
// Header-only.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

class LockerLedger
{
public:
    // The connection name gets a fresh UUID, so two ledgers in one test never share a named Qt
    // connection.
    explicit LockerLedger(const QString& path) : m_name(QStringLiteral("ledger-") + QUuid::createUuid().toString())
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        // A read that meets a lock held by the running program waits up to 10000 ms instead of
        // failing at once.
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        database.open();
    }
    // The constructor's handle is already out of scope, and each query holds one only for the
    // length of its call.
    ~LockerLedger() { QSqlDatabase::removeDatabase(m_name); }
    LockerLedger(const LockerLedger&) = delete;
    LockerLedger& operator=(const LockerLedger&) = delete;

    // The first column of every row.
    QVariantList column(const QString& sql, const QVariantList& values = {}) const
    {
        // Passing false keeps Qt from opening the connection again; the constructor is the only
        // place it opens.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        QVariantList rows;
        // A failed statement comes back as a one-item list holding the error text, not as an empty
        // list, so the failure shows in what the caller prints. brokenRules, for one, then sees
        // that text in place of "ok" and reports it.
        if (!query.exec())
            return {QStringLiteral("SQL failed: %1: %2").arg(sql, query.lastError().text())};
        while (query.next())
            rows << query.value(0);
        return rows;
    }
    // An empty result gives an invalid QVariant, which reads as 0 or false. A parcel number not in
    // the table gives pickupState 0, and an empty MainJournal, whose MAX(Id) is NULL, gives
    // largestJournalId 0.
    QVariant scalar(const QString& sql, const QVariantList& values = {}) const { return column(sql, values).value(0); }

    // ---- one parcel, by its number
    int pickupState(const QString& number) const
    {
        return scalar(QStringLiteral("SELECT State FROM ParcelPickup WHERE Number = ?"), {number}).toInt();
    }
    // The states its history went through, oldest first.
    QVariantList history(const QString& number) const
    {
        return column(QStringLiteral("SELECT h.State FROM ParcelPickupHistory h JOIN ParcelPickup p ON "
                                     "p.Id = h.ParcelPickupId WHERE p.Number = ? ORDER BY h.Id"),
                      {number});
    }
    QVariant lastAccess(const QString& number) const
    {
        // The AccessId of the history row with the largest Id; invalid when the parcel has no
        // history.
        return scalar(QStringLiteral("SELECT h.AccessId FROM ParcelPickupHistory h JOIN ParcelPickup p ON "
                                     "p.Id = h.ParcelPickupId WHERE p.Number = ? ORDER BY h.Id DESC LIMIT 1"),
                      {number});
    }
    // The door numbers it holds (assignments not given up), in order.
    QStringList doors(const QString& number, bool given_up = false) const
    {
        // With given_up true the query lists the assignments with IsDeleted = 1 instead, so the
        // two calls split a parcel's assignments between them.
        QStringList numbers;
        const QVariantList rows = column(
            QStringLiteral("SELECT d.Number FROM ParcelDoorAssignment pa JOIN DoorAssignment a ON a.Id = "
                           "pa.RefDoorAssignmentId JOIN Door d ON d.Id = a.DoorId JOIN ParcelPickup p ON p.Id = "
                           "pa.ParcelPickupId WHERE p.Number = ? AND a.IsDeleted = ? ORDER BY a.Id"),
            {number, given_up ? 1 : 0});
        for (const QVariant& row : rows)
            numbers << row.toString();
        return numbers;
    }
    int temperatureLogs(const QString& number) const
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM ParcelPickupTemperatureLog t JOIN ParcelPickupHistory h "
                                     "ON h.Id = t.ParcelPickupHistoryId JOIN ParcelPickup p ON p.Id = "
                                     "h.ParcelPickupId WHERE p.Number = ?"),
                      {number})
            .toInt();
    }
    // Access-log rows of a door: "requested/opened" per row, oldest first.
    QStringList accessLog(const QString& door) const
    {
        QStringList rows;
        // SQLite's || joins the columns as text: WasRequested 1 and DidOpen 0 read "1/0".
        for (const QVariant& row :
             column(QStringLiteral("SELECT l.WasRequested || '/' || l.DidOpen FROM DoorAccessLog l JOIN Door d ON "
                                   "d.Id = l.DoorId WHERE d.Number = ? ORDER BY l.Id"),
                    {door}))
            rows << row.toString();
        return rows;
    }
    bool doorInhibited(const QString& door) const
    {
        return scalar(QStringLiteral("SELECT IsInhibited FROM Door WHERE Number = ?"), {door}).toBool();
    }

    qint64 largestJournalId() const { return scalar(QStringLiteral("SELECT MAX(Id) FROM MainJournal")).toLongLong(); }
    QVariantList journalIds() const { return column(QStringLiteral("SELECT Id FROM MainJournal ORDER BY Id")); }
    QVariantList eventIds() const { return column(QStringLiteral("SELECT Id FROM Event ORDER BY Id")); }
    int unsyncedEvents() const { return scalar(QStringLiteral("SELECT COUNT(*) FROM Event WHERE IsSynced = 0")).toInt(); }
    int unpushedTemperatures() const { return scalar(QStringLiteral("SELECT COUNT(*) FROM DoorTemperature")).toInt(); }

    // Every rule the stored data keeps, whatever happened: the file is
    // sound, each journaled row has its journal row, each parcel's state is
    // its last history row's, and no parcel was picked up twice.
    QStringList brokenRules() const
    {
        QStringList broken;
        // A sound file gives the single row "ok"; otherwise only the first problem reported is
        // kept.
        const QString integrity = scalar(QStringLiteral("PRAGMA integrity_check")).toString();
        if (integrity != QLatin1String("ok"))
            broken << QStringLiteral("integrity_check: %1").arg(integrity);
        // Each entry gives a table, its key column and its link table. The link column is Ref,
        // then the table, then Id, so ParcelDoorAssignment is looked up through
        // RefParcelDoorAssignmentId.
        const struct
        {
            const char* table;
            const char* key;
            const char* link;
        } journaled[] = {
            {"DoorAccessLog", "Id", "MainJournalDoorAccessLog"},
            {"ParcelPickup", "Id", "MainJournalParcelPickup"},
            {"ParcelPickupHistory", "Id", "MainJournalParcelPickupHistory"},
            {"ParcelDoorAssignment", "RefDoorAssignmentId", "MainJournalParcelDoorAssignment"},
            {"ParcelPickupTemperatureLog", "Id", "MainJournalParcelPickupTemperatureLog"},
        };
        for (const auto& t : journaled) {
            // For the first entry this reads SELECT Id FROM DoorAccessLog WHERE Id NOT IN (SELECT
            // RefDoorAccessLogId FROM MainJournalDoorAccessLog).
            const QVariantList missing = column(QStringLiteral("SELECT %2 FROM %1 WHERE %2 NOT IN (SELECT Ref%1Id FROM %3)")
                                                    .arg(t.table, t.key, t.link));
            for (const QVariant& id : missing)
                broken << QStringLiteral("%1 %2 has no journal row").arg(t.table, id.toString());
        }
        // Parcels without any history row are left out, since they have no last state to compare
        // with.
        for (const QVariant& number :
             column(QStringLiteral("SELECT p.Number FROM ParcelPickup p WHERE EXISTS (SELECT 1 FROM ParcelPickupHistory "
                                   "h WHERE h.ParcelPickupId = p.Id) AND p.State != (SELECT h.State FROM "
                                   "ParcelPickupHistory h WHERE h.ParcelPickupId = p.Id ORDER BY h.Id DESC LIMIT 1)")))
            broken << QStringLiteral("parcel %1: state is not its last history row's").arg(number.toString());
        // States 7 and 8 are counted together per parcel, so one row of each already counts as
        // twice.
        for (const QVariant& number :
             column(QStringLiteral("SELECT p.Number FROM ParcelPickupHistory h JOIN ParcelPickup p ON p.Id = "
                                   "h.ParcelPickupId WHERE h.State IN (7, 8) GROUP BY p.Id HAVING COUNT(*) > 1")))
            broken << QStringLiteral("parcel %1 picked up more than once").arg(number.toString());
        return broken;
    }

private:
    QString m_name;
};
