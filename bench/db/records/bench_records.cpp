// Door save with its journal rows, and a door lookup by number: the records
// against the same statements run directly through QSqlQuery.
//
//     bench_records [rounds]
//
// Prints one line per case: microseconds per operation for both forms and
// their ratio.

#include "support/testdatabase.h"

#include "db/connection.h"
#include "db/records/door.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

void check(QSqlQuery& query, bool ok)
{
    // Any failed prepare or exec aborts the benchmark with the driver's error text.
    if (!ok)
        throw std::runtime_error(query.lastError().text().toStdString());
}

// A single timed pass: nanoseconds divided by 1000 and by the count.
double microsecondsPer(int rounds, const std::function<void(int)>& operation)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        operation(i);
    return static_cast<double>(timer.nsecsElapsed()) / 1000.0 / rounds;
}

void report(const char* name, double records, double raw)
{
    // The ratio is records over raw, so 30 us against 20 us prints 1.50.
    std::printf("%-32s records %8.2f us   raw %8.2f us   ratio %5.2f\n", name, records, raw, records / raw);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // A missing or non-numeric argument gives 0 from atoi, which max raises to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    TestSupport::TestDatabase database;
    if (!database.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(database.errorString()));
        return 1;
    }
    // This creates 200 doors numbered "0" to "199", the range the lookups cycle through with `i %
    // 200`.
    for (int i = 0; i < 200; ++i) {
        auto door = DB::Door::create();
        door->setNumber(QString::number(i));
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
    }
    QSqlDatabase handle = DB::Internal::g_connection.database;

    // An update of one column, journaled: savepoint, UPDATE, journal entry,
    // link row, release.
    auto door = DB::Door::findByPk(7);
    const double recordSave = microsecondsPer(rounds, [&](int i) {
        // Each call sets a different priority (1, 2, 3, ...).
        door->setPriority(i + 1);
        door->save();
    });
    const double rawSave = microsecondsPer(rounds, [&](int i) {
        QSqlQuery query(handle);
        check(query, query.exec("SAVEPOINT bench_save_0"));
        check(query, query.prepare("UPDATE `Door` SET `Priority` = :Priority WHERE `Id` = :Id"));
        query.bindValue(":Id", 8);
        query.bindValue(":Priority", i + 1);
        check(query, query.exec());
        // The journal timestamp is the current UTC time, written in the form yyyy-MM-ddThh:mm:ssZ.
        check(query, query.prepare("INSERT INTO MainJournal (CreatedAt) VALUES (:createdAt)"));
        query.bindValue(":createdAt",
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ")));
        check(query, query.exec());
        // The new journal row's id is what links the door to it in MainJournalDoor.
        const long long journalId = query.lastInsertId().toLongLong();
        check(query, query.prepare("INSERT INTO MainJournalDoor (`RefMainJournalId`, `RefDoorId`) "
                                   "VALUES (:RefMainJournalId, :RefDoorId)"));
        query.bindValue(":RefMainJournalId", journalId);
        query.bindValue(":RefDoorId", 8);
        check(query, query.exec());
        // The savepoint is released only after all three statements succeed. A failure throws
        // before this point.
        check(query, query.exec("RELEASE SAVEPOINT bench_save_0"));
    });
    report("door update with journal rows", recordSave, rawSave);

    // Lookup by the unique number: the key query, then the row by key.
    const double recordLookup = microsecondsPer(rounds, [&](int i) {
        // Iteration 437 looks up number "37".
        auto found = DB::Door::getRecordViaIndexNumber(QString::number(i % 200));
        if (!found)
            throw std::runtime_error("door not found");
    });
    const double rawLookup = microsecondsPer(rounds, [&](int i) {
        QSqlQuery key(handle);
        check(key, key.prepare("SELECT `Id` FROM `Door` WHERE `Number` = :Number"));
        key.bindValue(":Number", QString::number(i % 200));
        check(key, key.exec());
        if (!key.next())
            throw std::runtime_error("door not found");
        QSqlQuery row(handle);
        check(row, row.prepare("SELECT `Door`.`Id`, `Door`.`Number`, `Door`.`Type`, `Door`.`Temperature`, "
                               "`Door`.`Size`, `Door`.`IsInhibited`, `Door`.`Priority`, "
                               "`Door`.`TemperatureSensorAddress`, `Door`.`ExternalDoorId` FROM `Door` "
                               "WHERE `Door`.`Id` = :id"));
        // The row query is keyed by the Id the number query returned.
        row.bindValue(":id", key.value(0).toInt());
        check(row, row.exec());
        if (!row.next())
            throw std::runtime_error("door not found");
        // Reading Priority and Number forces their conversion, so the raw form touches the row as
        // a record load does.
        volatile int sink = row.value(6).toInt() + row.value(1).toString().size();
        (void)sink;
    });
    report("door lookup by number", recordLookup, rawLookup);
    return 0;
}
