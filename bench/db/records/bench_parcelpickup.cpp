// A customer's code looked up among 100 000 parcels: DB::ParcelPickup::
// findByOTP against the same lookup written by hand, one indexed SELECT of
// the pickup row by the code's digest (the salt held in memory, the digest
// made the same way).
//
//     bench_parcelpickup [rounds] [parcels]
//
// Prints microseconds per lookup for both forms and their ratio, and the
// bare digest lookup (the code's parcel id alone) for scale.

#include "support/testdatabase.h"

#include "db/connection.h"
#include "db/keyvalue.h"
#include "db/records/parcelpickup.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// The same salt is stored in Settings for findByOTP and used directly by the hand-written lookups,
// so both produce identical digests.
const char kSalt[] = "twenty-one byte salt!";

// Any failed prepare or exec aborts the benchmark with the driver's error text.
void check(QSqlQuery& query, bool ok)
{
    if (!ok)
        throw std::runtime_error(query.lastError().text().toStdString());
}

// A single timed pass, not a best-of-rounds figure: nanoseconds divided by 1000 and by the count.
// For example, 20000 lookups in 1.6 s give 80 us each.
double microsecondsPer(int rounds, const std::function<void(int)>& operation)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        operation(i);
    return static_cast<double>(timer.nsecsElapsed()) / 1000.0 / rounds;
}

QByteArray codeOf(int parcel)
{
    // The codes are six digits for the default count: parcel 1 gets "100001", and parcel 100000
    // gets "200000".
    return QByteArray::number(100000 + parcel);
}

QByteArray digestOf(const QByteArray& code, const QByteArray& salt)
{
    // SHA-512 is taken over the code first and the salt after, giving 64 bytes. Swapping the order
    // gives a different digest that no lookup would match.
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(code);
    hash.addData(salt);
    return hash.result();
}

// Parcels 1..count, each with its pickup and the digest of its code, in one
// transaction.
void fill(QSqlDatabase& handle, int count)
{
    QSqlQuery query(handle);
    check(query, query.exec("BEGIN"));
    check(query, query.prepare("INSERT INTO ParcelPickup (ParcelId, Number, State, CreatedAt, UpdatedAt) "
                               "VALUES (:ParcelId, :Number, 3, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')"));
    // Every pickup row gets state 3, fixed timestamps and number "P<id>". The parcel ids run from
    // 1 to count, which is the range parcelOf draws from.
    for (int parcel = 1; parcel <= count; ++parcel) {
        query.bindValue(":ParcelId", parcel);
        query.bindValue(":Number", QStringLiteral("P%1").arg(parcel));
        check(query, query.exec());
    }
    // The digest rows are written in a second pass over the same ids, joined to the pickups by
    // ParcelId.
    check(query, query.prepare("INSERT INTO ParcelOTP (ParcelId, Value) VALUES (:ParcelId, :Value)"));
    for (int parcel = 1; parcel <= count; ++parcel) {
        query.bindValue(":ParcelId", parcel);
        query.bindValue(":Value", digestOf(codeOf(parcel), kSalt));
        check(query, query.exec());
    }
    check(query, query.exec("COMMIT"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Missing or non-numeric arguments give 0 from atoi, and max raises that to 1, so no count can
    // be zero.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int parcels = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;

    TestSupport::TestDatabase database;
    if (!database.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(database.errorString()));
        return 1;
    }
    DB::Settings::setValue("parcel.otp_salt", kSalt);
    QSqlDatabase handle = DB::Internal::g_connection.database;
    fill(handle, parcels);
    // A stride of 7919 spreads successive lookups across the table. For 100000 parcels, i=13 gives
    // 13*7919 = 102947, so parcel 2948. The product is taken as long long so large round counts
    // cannot overflow int.
    auto parcelOf = [parcels](int i) { return 1 + static_cast<int>((i * 7919LL) % parcels); };

    const double records = microsecondsPer(rounds, [&](int i) {
        const int parcel = parcelOf(i);
        const QByteArray code = codeOf(parcel);
        auto found = DB::ParcelPickup::findByOTP(std::string(code.constData(), static_cast<std::size_t>(code.size())));
        // A row found for the wrong parcel counts as a failure, just like no row.
        if (!found || found->getParcelId() != parcel)
            throw std::runtime_error("pickup not found by its code");
    });

    const QByteArray salt(kSalt);
    const double raw = microsecondsPer(rounds, [&](int i) {
        const int parcel = parcelOf(i);
        QSqlQuery query(handle);
        // This selects the same pickup columns the record loads, prepared anew on each lookup as
        // the record form would.
        check(query, query.prepare("SELECT P.Id, P.ParcelId, P.Number, P.State, P.PaymentStatus, P.PaymentAmount, "
                                   "P.CreatedAt, P.UpdatedAt FROM ParcelOTP O "
                                   "JOIN ParcelPickup P ON P.ParcelId = O.ParcelId WHERE O.Value = :Value"));
        query.bindValue(":Value", digestOf(codeOf(parcel), salt));
        check(query, query.exec());
        if (!query.next() || query.value(1).toInt() != parcel)
            throw std::runtime_error("pickup not found by its code");
        // Reading State and Number forces their conversion, so the raw form does comparable work
        // with the row.
        volatile int sink = query.value(3).toInt() + query.value(2).toString().size();
        (void)sink;
    });

    // Only the digest index is used here, with no join, as a floor for the other two figures.
    const double digestOnly = microsecondsPer(rounds, [&](int i) {
        const int parcel = parcelOf(i);
        QSqlQuery query(handle);
        check(query, query.prepare("SELECT ParcelId FROM ParcelOTP WHERE Value = :Value"));
        query.bindValue(":Value", digestOf(codeOf(parcel), salt));
        check(query, query.exec());
        if (!query.next() || query.value(0).toInt() != parcel)
            throw std::runtime_error("digest not found");
    });

    std::printf("%d parcels, %d lookups\n", parcels, rounds);
    std::printf("%-34s records %8.2f us   raw %8.2f us   ratio %5.2f\n", "pickup by one-time code", records, raw,
                records / raw);
    std::printf("%-34s %8.2f us\n", "raw digest lookup alone", digestOnly);
    return 0;
}
