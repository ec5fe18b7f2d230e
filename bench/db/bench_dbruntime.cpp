// The runtime's overhead over raw Qt SQL on the two paths every record takes:
// a keyed SELECT, and a transaction with one savepoint and one INSERT.
// Prints nanoseconds per operation (best of several rounds) and the ratio.

#include "db/connection.h"
#include "db/keyvalue.h"
#include "db/sqlquery.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"
#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Each round times `iterations` calls back to back and divides the elapsed nanoseconds by that
// count. The smallest per-call figure over all rounds is returned. For example, 20000 calls in 40
// ms give 2000 ns/op. With zero rounds the result stays 0.
double best_ns_per_op(int rounds, int iterations, const std::function<void(int)>& operation)
{
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < iterations; ++i)
            operation(i);
        const double perOp = double(timer.nsecsElapsed()) / iterations;
        // The first round's figure is taken as it stands, since taking the minimum against the
        // initial 0 would always yield 0.
        best = round == 0 ? perOp : std::min(best, perOp);
    }
    return best;
}

void report(const char* name, double runtime, double raw)
{
    // The ratio is runtime over raw, so 3000 ns against 2000 ns prints 1.50, and anything above 1
    // is the runtime's overhead.
    std::printf("%-50s runtime %10.0f ns/op   raw %10.0f ns/op   ratio %.2f\n", name, runtime, raw,
                runtime / raw);
}

// Each SELECT's fetched value is stored here, a destination that outlives every lambda, so each
// operation performs the whole read.
QString g_sink;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = 5;
    // The first argument sets the SELECT count and the second the INSERT count, with defaults
    // 20000 and 2000. A non-numeric argument converts to 0.
    const int selectIterations = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const int insertIterations = argc > 2 ? QByteArray(argv[2]).toInt() : 2000;

    // As in the program: a diagnostics manager whose evaluator leaves the
    // database categories off.
    DebugEngine::Manager diagnostics;
    // Only the "log" category gets bits 3; every other category asked about gets 0.
    diagnostics.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
        return DebugEngine::Bits(qstrcmp(context.category, "log") == 0 ? 3 : 0);
    });

    TestSupport::TestDatabase database;
    if (!database.isValid()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(database.errorString()));
        return 1;
    }
    // The table is created on the test database itself, so both forms insert into the same table.
    database.exec("CREATE TABLE BenchItem (Id INTEGER PRIMARY KEY, Name TEXT NOT NULL)");
    // The keys key.0 to key.99 match the `i % 100` used in both SELECT loops, so every lookup
    // finds a row.
    for (int i = 0; i < 100; ++i)
        DB::Settings::setValue(QStringLiteral("key.%1").arg(i), QStringLiteral("value %1").arg(i));

    const QString select = QStringLiteral("SELECT Value FROM Settings WHERE `Key` = :Key");
    const QString insert = QStringLiteral("INSERT INTO BenchItem (Name) VALUES (:Name)");
    // The raw queries run on the same connection the runtime uses, so both forms hit the same
    // database and state.
    QSqlDatabase& handle = DB::Internal::g_connection.database;

    const double selectRuntime = best_ns_per_op(rounds, selectIterations, [&](int i) {
        DB::SqlQuery query("DB::Bench::select");
        // Iteration 1234 looks up "key.34", and the first row's first column is kept.
        query.prepare(select).bindValue(QStringLiteral(":Key"), QStringLiteral("key.%1").arg(i % 100)).exec();
        g_sink = query.first().value<QString>(0);
    });
    const double selectRaw = best_ns_per_op(rounds, selectIterations, [&](int i) {
        // A fresh query is prepared on every call, as on the runtime side, so both forms pay the
        // same prepare cost.
        QSqlQuery query(handle);
        query.prepare(select);
        query.bindValue(QStringLiteral(":Key"), QStringLiteral("key.%1").arg(i % 100));
        query.exec();
        query.next();
        g_sink = query.value(0).toString();
    });

    const double insertRuntime = best_ns_per_op(rounds, insertIterations, [&](int i) {
        DB::Transaction transaction("bench");
        DB::SqlQuery query("DB::Bench::insert");
        query.prepare(insert).bindValue(QStringLiteral(":Name"), QStringLiteral("item %1").arg(i)).exec();
        transaction.commit();
    });
    const double insertRaw = best_ns_per_op(rounds, insertIterations, [&](int i) {
        // The raw form is spelled out as the statements themselves: open a savepoint, insert, then
        // release it.
        QSqlQuery savepoint(handle);
        savepoint.exec(QStringLiteral("SAVEPOINT bench_0"));
        QSqlQuery query(handle);
        query.prepare(insert);
        query.bindValue(QStringLiteral(":Name"), QStringLiteral("item %1").arg(i));
        query.exec();
        QSqlQuery release(handle);
        release.exec(QStringLiteral("RELEASE SAVEPOINT bench_0"));
    });

    // The same inside an open transaction: no commit to disk per operation,
    // so the runtime's own work shows.
    double nestedRuntime = 0;
    {
        DB::Transaction outer("outer");
        // This loop uses the SELECT iteration count, not the INSERT count, because without a
        // per-operation commit each call is cheap enough for more repetitions.
        nestedRuntime = best_ns_per_op(rounds, selectIterations, [&](int i) {
            DB::Transaction transaction("bench");
            DB::SqlQuery query("DB::Bench::insert");
            query.prepare(insert).bindValue(QStringLiteral(":Name"), QStringLiteral("item %1").arg(i)).exec();
            transaction.commit();
        });
    }
    double nestedRaw = 0;
    {
        // A savepoint opened by hand stands in for the outer transaction on the raw side.
        QSqlQuery(handle).exec(QStringLiteral("SAVEPOINT outer_0"));
        nestedRaw = best_ns_per_op(rounds, selectIterations, [&](int i) {
            QSqlQuery savepoint(handle);
            savepoint.exec(QStringLiteral("SAVEPOINT bench_1"));
            QSqlQuery query(handle);
            query.prepare(insert);
            query.bindValue(QStringLiteral(":Name"), QStringLiteral("item %1").arg(i));
            query.exec();
            QSqlQuery release(handle);
            release.exec(QStringLiteral("RELEASE SAVEPOINT bench_1"));
        });
        // Rolling back discards every row inserted by the raw nested loop. ROLLBACK TO leaves the
        // savepoint in place, so the RELEASE that follows is still needed to close it.
        QSqlQuery(handle).exec(QStringLiteral("ROLLBACK TO SAVEPOINT outer_0"));
        QSqlQuery(handle).exec(QStringLiteral("RELEASE SAVEPOINT outer_0"));
    }

    std::printf("database file: %s\n", qPrintable(database.path()));
    // Each line pairs a runtime figure with its raw counterpart from the same operation mix.
    report("keyed SELECT (DB::SqlQuery vs QSqlQuery)", selectRuntime, selectRaw);
    report("savepoint + INSERT (DB::Transaction vs raw)", insertRuntime, insertRaw);
    report("nested savepoint + INSERT (inside a transaction)", nestedRuntime, nestedRaw);
    return 0;
}
