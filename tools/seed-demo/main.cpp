// Fills an empty locker database with demo data, so that the program can be
// tried without a master: six doors on the board simulator's locker boards,
// the salts of the one-time codes and of the PINs, a maintenance PIN, a
// courier, the account under which customers deposit, one parcel waiting
// behind door 1 with its pickup code and one announced for a customer to
// deposit. With --layout it also writes the cabinet layout file of the six
// doors, which the maintenance pages draw. Prints the codes. Every value here
// is demo data for a demo database; the program itself has no defaults for
// any of them.
//
//     seed-demo --database locker-controller.sqlite3 --layout layout-spec.json
//
// A database that already holds doors, parcels or PINs is left untouched,
// and no layout is written then.

#include "db/keyvalue.h"
#include "db/manager.h"
#include "db/records/access.h"
#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockertransporterpin.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/transaction.h"
#include "services/bcrypt.h"
#include "services/useraccounts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// ---- the demo data ---------------------------------------------------------

const char kDemoOtpSalt[] = "demo-otp-salt";
// bcrypt settings: the method, the cost and 22 characters of salt.
const char kDemoMaintenanceSalt[] = "$2y$08$DemoMaintenanceSalt00.";
const char kDemoSecuritySalt[] = "$2y$08$DemoSecuritySalt00000.";

const char kDemoMaintenancePin[] = "9876";
const char kDemoCourierNumber[] = "101";
const char kDemoCourierPin[] = "2468";

const int kDemoParcelId = 1001;
const char kDemoParcelNumber[] = "DEMO-0001";
const char kDemoPickupCode[] = "135792";

// Announced by the master, not yet deposited: a customer deposits it under
// the customer-deposit account. Digits only, short enough to be typed on
// the keypad as it is.
const int kDepositParcelId = 1002;
const char kDepositParcelNumber[] = "20000002";

struct DemoDoor
{
    DB::TemperatureType temperature;
    DB::DoorSize size;
    // Where the cabinet layout draws it, and its height there.
    int column;
    int units;
};

// Door n has the lock of the simulator's locker board n.
const DemoDoor kDemoDoors[] = {
    {DB::TemperatureType::Ambient, DB::DoorSize::Small, 0, 1},
    {DB::TemperatureType::Ambient, DB::DoorSize::Medium, 0, 2},
    {DB::TemperatureType::Ambient, DB::DoorSize::Big, 0, 3},
    {DB::TemperatureType::Ambient, DB::DoorSize::Large, 1, 4},
    {DB::TemperatureType::Cold, DB::DoorSize::Medium, 1, 2},
    {DB::TemperatureType::Frozen, DB::DoorSize::Medium, 2, 2},
};
constexpr int kLayoutColumns = 3;
constexpr int kLayoutUnits = 6;

// ---- writing it ------------------------------------------------------------

QString bcryptHash(const char* pin, const char* salt)
{
    char setting[BCRYPT_HASHSIZE];
    char hash[BCRYPT_HASHSIZE];
    if (salt) {
        std::snprintf(setting, sizeof setting, "%s", salt);
    } else if (bcrypt_gensalt(8, setting) != 0) {
        throw std::runtime_error("no bcrypt salt could be made");
    }
    if (bcrypt_hashpw(pin, setting, hash) != 0)
        throw std::runtime_error("bcrypt refused the demo salt");
    return QString::fromLatin1(hash);
}

// A PIN that nobody is told: the account it guards logs in without one.
QByteArray unknownPin()
{
    QByteArray pin;
    for (int i = 0; i < 16; ++i)
        pin += char('0' + QRandomGenerator::system()->bounded(10));
    return pin;
}

// The six doors in three columns, each as high as its size; the rest of the
// last column is a gap.
QJsonDocument demoLayout()
{
    QJsonArray columns[kLayoutColumns];
    int units[kLayoutColumns] = {};
    int number = 1;
    for (const DemoDoor& demo : kDemoDoors) {
        columns[demo.column].append(QJsonObject{{"number", number++}, {"colSpan", demo.units}});
        units[demo.column] += demo.units;
    }
    QJsonArray cabinet;
    for (int c = 0; c < kLayoutColumns; ++c) {
        if (units[c] < kLayoutUnits)
            columns[c].append(QJsonObject{{"empty", true}, {"colSpan", kLayoutUnits - units[c]}});
        cabinet.append(columns[c]);
    }
    return QJsonDocument(QJsonObject{{"lockerSpec", cabinet}});
}

void writeLayout(const QString& file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(demoLayout().toJson()) < 0 || !out.commit())
        throw std::runtime_error("the layout file cannot be written: " + out.errorString().toStdString());
}

bool isEmpty()
{
    return DB::Door::getRecordsCount() == 0 && DB::ParcelPickup::getRecordsCount() == 0 &&
           DB::Access::getRecordsCount() == 0;
}

void seed()
{
    DB::Transaction transaction("seed_demo");

    DB::Settings::setValue(QStringLiteral("parcel.otp_salt"), QString::fromLatin1(kDemoOtpSalt));
    DB::Settings::setValue(QString::fromLatin1(UserAccounts::kMaintenanceSaltKey),
                           QString::fromLatin1(kDemoMaintenanceSalt));
    DB::Settings::setValue(QString::fromLatin1(UserAccounts::kSecuritySaltKey),
                           QString::fromLatin1(kDemoSecuritySalt));

    int firstDoor = 0;
    int number = 1;
    for (const DemoDoor& demo : kDemoDoors) {
        auto door = DB::Door::create();
        door->setNumber(QString::number(number));
        door->setType(DB::DoorType::Internal);
        door->setTemperature(demo.temperature);
        door->setSize(demo.size);
        door->setIsInhibited(false);
        door->setPriority(number);
        door->save();
        auto lock = DB::DoorLock::create();
        lock->setDoorId(door->getId());
        lock->setPhysicalAddress(QStringLiteral("/i2c/lockeraux:%1/0").arg(number));
        lock->save();
        if (!firstDoor)
            firstDoor = door->getId();
        ++number;
    }

    auto maintenance = DB::LockerMaintenancePin::create();
    maintenance->setId(1);
    maintenance->setUserId(1);
    maintenance->setValue(bcryptHash(kDemoMaintenancePin, kDemoMaintenanceSalt));
    maintenance->save();

    auto courier = DB::LockerTransporterPin::create();
    courier->setId(2);
    courier->setUserId(2);
    courier->setNumber(QString::fromLatin1(kDemoCourierNumber));
    courier->setValue(bcryptHash(kDemoCourierPin, nullptr));
    courier->save();

    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(kDemoParcelId);
    pickup->setNumber(QString::fromLatin1(kDemoParcelNumber));
    pickup->setState(DB::ParcelPickupState::Ready);
    pickup->setPaymentStatus(DB::PaymentStatus::Paid);
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    pickup->save();

    // As the master stores it: SHA-512 of the code followed by the salt.
    QCryptographicHash digest(QCryptographicHash::Sha512);
    digest.addData(kDemoPickupCode);
    digest.addData(kDemoOtpSalt);
    auto otp = DB::ParcelOTP::create();
    otp->setParcelId(kDemoParcelId);
    otp->setValue(digest.result());
    otp->save();

    auto assignment = DB::ParcelDoorAssignment::create();
    assignment->setDoorId(firstDoor);
    assignment->setParcelPickupId(pickup->getId());
    assignment->save();

    auto customerDeposit = DB::LockerTransporterPin::create();
    customerDeposit->setId(3);
    customerDeposit->setUserId(3);
    // The identifier the customer deposit logs in with, without PIN.
    customerDeposit->setNumber(QStringLiteral("99999999"));
    customerDeposit->setValue(bcryptHash(unknownPin().constData(), nullptr));
    customerDeposit->save();

    auto announced = DB::ParcelPickup::create();
    announced->setParcelId(kDepositParcelId);
    announced->setNumber(QString::fromLatin1(kDepositParcelNumber));
    announced->setState(DB::ParcelPickupState::New);
    announced->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    announced->save();

    transaction.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("seed-demo"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fills an empty locker database with demo data."));
    parser.addHelpOption();
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("The database file, made from the schema."),
                                            QStringLiteral("file"));
    parser.addOption(databaseOption);
    const QCommandLineOption layoutOption(QStringLiteral("layout"),
                                          QStringLiteral("The cabinet layout file to write with the demo data."),
                                          QStringLiteral("file"));
    parser.addOption(layoutOption);
    parser.process(application);
    const QString file = parser.value(databaseOption);
    const QString layout = parser.value(layoutOption);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        std::fprintf(stderr, "seed-demo: give --database, an existing database file made from the schema\n");
        return 1;
    }

    try {
        auto database = DB::Manager::construct();
        database->setDatabaseName(file);
        if (!database->open()) {
            std::fprintf(stderr, "seed-demo: cannot open %s\n", qPrintable(file));
            return 1;
        }
        if (!isEmpty()) {
            std::printf("seed-demo: %s already holds doors, parcels or PINs; nothing written\n",
                        qPrintable(file));
            return 0;
        }
        seed();
        if (!layout.isEmpty())
            writeLayout(layout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed-demo: %s: %s\n", qPrintable(file), e.what());
        return 1;
    }

    std::printf("seed-demo: demo data written to %s\n", qPrintable(file));
    std::printf("  pickup code:      %s   (parcel %s, behind door 1)\n", kDemoPickupCode, kDemoParcelNumber);
    std::printf("  maintenance PIN:  %s\n", kDemoMaintenancePin);
    std::printf("  courier:          number %s, PIN %s\n", kDemoCourierNumber, kDemoCourierPin);
    std::printf("  deposit:          parcel %s, under the customer-deposit account\n", kDepositParcelNumber);
    if (!layout.isEmpty())
        std::printf("  cabinet layout:   %s\n", qPrintable(layout));
    return 0;
}
