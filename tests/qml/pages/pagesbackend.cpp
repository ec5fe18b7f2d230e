/*
 * Builds the back end that the QML page suites register, and the fixture the pages reach as
 * "pages". The constructor connects a cluster link to a test master and stores the OTP,
 * maintenance and security salts as settings. It then builds the authenticator on the shared
 * parcels and that link, a three-option language chooser, system info, a barcode reader on the
 * test scanner, and the fixture last. The fixture seeds parcels, OTP digests, volumes, door
 * assignments and bcrypt-hashed access rows, and reads the stored rows back. It also drives the
 * cabinet's boards, asks the master for a client login, and types text into the scanner as key
 * events.
 */
#include "pagesbackend.h"

#include "db/guards.h"
#include "db/keyvalue.h"
#include "db/records/access.h"
#include "db/records/door.h"
#include "db/records/inhibiteddoorevent.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/records/parcelpickuphistory.h"
#include "db/records/parcelpickuptemperaturelog.h"
#include "db/records/parcelvolume.h"
#include "db/sqlquery.h"
#include "doors/doormanager.h"
#include "doors/languagechooser.h"
#include "doors/qmllistmodel.h"
#include "gui/inputreader.h"
#include "gui/qmlregistration.h"
#include "gui/systeminfo.h"
#include "services/bcrypt.h"
#include "services/useraccounts.h"
#include "support/accessrecords.h"
#include "support/linkintervals.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTimer>
#include <QtQml>

#include <linux/input.h>

#include <algorithm>

namespace PageTest {

namespace HW = KV::HardwareInterface;

namespace {

// The key codes of the scanner's characters, and whether shift goes first.
bool keyOf(QChar c, int* code, bool* shift)
{
    // A digit's key is KEY_1 plus its index, because the codes run in keyboard order: '0' is at
    // index 9, which gives KEY_0. Letters use the same rule inside each keyboard row: 'S' lowers
    // to 's', which is at index 1 of the second row, so it gives KEY_A + 1 (KEY_S), with shift
    // because it was upper case.
    static const QString digits = QStringLiteral("1234567890");
    static const QString rows[] = {QStringLiteral("qwertyuiop"), QStringLiteral("asdfghjkl"),
                                   QStringLiteral("zxcvbnm")};
    static const int rowStarts[] = {KEY_Q, KEY_A, KEY_Z};
    *shift = false;
    const int digit = digits.indexOf(c);
    if (digit >= 0) {
        *code = KEY_1 + digit;
        return true;
    }
    if (c == QLatin1Char('-') || c == QLatin1Char('_')) {
        *code = KEY_MINUS;
        *shift = c == QLatin1Char('_');
        return true;
    }
    const QChar lower = c.toLower();
    for (int r = 0; r < 3; ++r) {
        const int at = rows[r].indexOf(lower);
        if (at >= 0) {
            *code = rowStarts[r] + at;
            *shift = c.isUpper();
            return true;
        }
    }
    // Any other character, such as a space or a dot, has no key here, and the caller gives up on
    // the whole text.
    return false;
}

} // namespace

// ---- PagesFixture ----------------------------------------------------------

namespace {

// The salts the locker shares with the master, as settings.
const QByteArray kOtpSalt = "salt of the one-time codes";
const QString kMaintenanceSalt = QStringLiteral("$2y$04$Q9ntXvYbOHpW3cLd1sJk2u");
const QString kSecuritySalt = QStringLiteral("$2y$04$R7aXzLq0VbN4mTe8wYhG5e");
// Couriers hash their PINs under salts of their own.
const QString kCourierSalt = QStringLiteral("$2y$04$T2bYuNw1XcO5pQf9zAiH6f");

// The buffer starts zeroed, and any nonzero result aborts the suite rather than storing an empty
// hash.
QString bcryptHash(const QString& pin, const QString& salt)
{
    char hash[BCRYPT_HASHSIZE] = {};
    if (bcrypt_hashpw(pin.toUtf8().constData(), salt.toUtf8().constData(), hash) != 0)
        qFatal("page suite: bcrypt refused a test PIN");
    return QString::fromLatin1(hash);
}

// An absent value becomes an invalid QVariant, so the history rows read it as null in QML.
QVariant optionalInt(const DB::optional<int>& value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

PagesFixture::PagesFixture(PagesBackEnd& backEnd) : m_backEnd(backEnd) {}

QStringList PagesFixture::languagePaths() const
{
    return m_backEnd.languagePaths;
}

int PagesFixture::addParcel(const QVariantMap& fields)
{
    // The counter is shared by every call in the process: the first parcel gets 501, the next 502,
    // so parcel Ids never repeat within a run.
    static int parcelId = 500;
    ++parcelId;
    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(parcelId);
    pickup->setNumber(fields.value(QStringLiteral("number")).toString());
    // A missing "state" stores 3, which is State_Ready in the page enumerations.
    pickup->setState(DB::ParcelPickupState(fields.value(QStringLiteral("state"), 3).toInt()));
    if (fields.contains(QStringLiteral("amount"))) {
        pickup->setPaymentStatus(DB::PaymentStatus::Pending);
        pickup->setPaymentAmount(fields.value(QStringLiteral("amount")).toString());
    }
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    // The pickup is saved first because the door assignments below need its row Id.
    pickup->save();

    if (fields.contains(QStringLiteral("code"))) {
        const QByteArray code = fields.value(QStringLiteral("code")).toString().toUtf8();
        auto otp = DB::ParcelOTP::create();
        otp->setParcelPk(DB::ParcelPk(parcelId));
        // The stored value is the Base64 of SHA-512 over the code's UTF-8 bytes followed by the
        // same salt the back end stores as "parcel.otp_salt".
        const QByteArray digest = QCryptographicHash::hash(code + kOtpSalt, QCryptographicHash::Sha512);
        otp->setValueFromJson(QString::fromLatin1(digest.toBase64()));
        otp->save();
    }
    for (const QVariant& label : fields.value(QStringLiteral("volumes")).toList()) {
        auto volume = DB::ParcelVolume::create();
        volume->setPropertiesFromJson(QJsonObject{{"ParcelId", parcelId}, {"Volume", label.toString()}});
        volume->save();
    }
    for (const QVariant& number : fields.value(QStringLiteral("doors")).toList()) {
        const std::unique_ptr<DB::Door> door = DB::Door::getRecordViaIndexNumber(number.toString());
        // A door number with no stored door aborts the suite instead of leaving a parcel short of
        // a door.
        if (!door)
            qFatal("page suite: parcel door %s is not stored", qPrintable(number.toString()));
        auto assignment = DB::ParcelDoorAssignment::create();
        assignment->setDoorId(door->getId());
        assignment->setParcelPickupId(pickup->getId());
        assignment->save();
    }
    // Returns the pickup's row Id, not the parcel Id taken from the counter.
    return pickup->getId();
}

void PagesFixture::addCourier(int accessId, const QString& number, const QString& pin)
{
    // The courier's hash is made under its own salt, not one stored in the settings.
    TestSupport::storeAccess(QStringLiteral("LockerTransporterPin"), accessId, bcryptHash(pin, kCourierSalt), number);
}

void PagesFixture::addMaintenancePin(int accessId, const QString& pin)
{
    TestSupport::storeAccess(QStringLiteral("LockerMaintenancePin"), accessId, bcryptHash(pin, kMaintenanceSalt));
}

void PagesFixture::addSecurityPin(int accessId, const QString& pin)
{
    TestSupport::storeAccess(QStringLiteral("LockerSecurityPin"), accessId, bcryptHash(pin, kSecuritySalt));
}

void PagesFixture::requestClientLogin(const QString& number)
{
    // The answer is cleared first, so a reply without "result" leaves it null.
    m_loginResponse = QVariant();
    const std::unique_ptr<DB::ParcelPickup> pickup = DB::ParcelPickup::getRecordViaIndexNumber(number);
    // An unknown number still makes the call, with pickup Id 0.
    const QJsonObject params{{"ParcelPickup", QJsonObject{{"Id", pickup ? pickup->getId() : 0}}}};
    // The pages answer while the reply is awaited.
    const QJsonObject reply = m_backEnd.masterLink.master.callAndWait(Authenticator::kRemoteLoginMethod, params, 10000);
    if (reply.contains(QStringLiteral("result")))
        m_loginResponse = reply.value(QStringLiteral("result")).toVariant();
}

QVariant PagesFixture::loginResponse() const
{
    return m_loginResponse;
}

void PagesFixture::refuseParcelChanges(bool on)
{
    // While the trigger exists, every UPDATE of a ParcelPickup row aborts, so saving a changed
    // pickup fails while inserts still succeed. IF NOT EXISTS and IF EXISTS let either call repeat
    // without error.
    DB::SqlQuery query("PagesFixture::refuseParcelChanges");
    if (on)
        query.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS refuse_pickup_changes BEFORE UPDATE ON ParcelPickup "
                                  "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    else
        query.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_pickup_changes"));
}

QVariantMap PagesFixture::parcelRow(const QString& number) const
{
    const std::unique_ptr<DB::ParcelPickup> pickup = DB::ParcelPickup::getRecordViaIndexNumber(number);
    // An unknown number gives an empty map.
    if (!pickup)
        return {};
    QVariantMap row;
    row.insert(QStringLiteral("state"), int(pickup->getState()));
    const DB::optional<DB::PaymentStatus> payment = pickup->getPaymentStatus();
    row.insert(QStringLiteral("paymentStatus"), payment ? QVariant(int(*payment)) : QVariant());

    QVariantList history;
    int latest = 0;
    DB::ParcelPickupHistory::getAll(
        [&](std::unique_ptr<DB::ParcelPickupHistory> entry) {
            // History is read in Id order and filtered to this pickup, so `latest` ends as the Id
            // of its newest history row.
            if (entry->getParcelPickupId() != pickup->getId())
                return;
            const DB::optional<DB::PaymentStatus> paid = entry->getPaymentStatus();
            history << QVariantMap{{"state", int(entry->getState())},
                                   {"paymentStatus", paid ? QVariant(int(*paid)) : QVariant()},
                                   {"agentType", int(entry->getAgentType())},
                                   {"accessId", optionalInt(entry->getAccessId())}};
            latest = entry->getId();
        },
        {DB::OrderByField("Id")}, -1, 0);
    row.insert(QStringLiteral("history"), history);

    QVariantList doors;
    std::vector<int> assignmentIds;
    pickup->getAllParcelDoorAssignmentViaParcelPickup(
        [&](std::unique_ptr<DB::ParcelDoorAssignment> assignment) {
            const std::unique_ptr<DB::Door> door = assignment->getDoor();
            doors << QVariantMap{{"number", door ? door->getNumber() : QString()},
                                 {"deleted", assignment->getIsDeleted()}};
            assignmentIds.push_back(assignment->getId());
        },
        DB::Flag::IncludeDeleted);
    row.insert(QStringLiteral("doors"), doors);

    int temperatures = 0;
    DB::ParcelPickupTemperatureLog::getAll(
        [&](std::unique_ptr<DB::ParcelPickupTemperatureLog> entry) {
            // Only temperature entries tied to the newest history row count. With no history,
            // `latest` stays 0 and the count is 0.
            if (latest != 0 && entry->getParcelPickupHistoryId() == latest)
                ++temperatures;
        },
        {DB::OrderByField("Id")}, -1, 0);
    row.insert(QStringLiteral("temperatures"), temperatures);
    return row;
}

QVariantMap PagesFixture::doorRow(const QString& number) const
{
    const std::unique_ptr<DB::Door> door = DB::Door::getRecordViaIndexNumber(number);
    if (!door)
        return {};
    QVariantMap row;
    row.insert(QStringLiteral("inhibited"), door->getIsInhibited());
    QVariantList events;
    DB::QueryResult<DB::InhibitedDoorEvent> stored = DB::InhibitedDoorEvent::getAllViaDoorAssociation(door->getId());
    while (const std::unique_ptr<DB::InhibitedDoorEvent> event = stored.next())
        events << QVariantMap{{"inhibited", event->getInhibited()}, {"reason", int(event->getReason())}};
    row.insert(QStringLiteral("events"), events);
    // The run-time door comes from the door manager, and "opened" and "assigned" are false when
    // the manager has no door of that number.
    const Door* runTime = m_backEnd.cabinet.manager->getDoor(number);
    row.insert(QStringLiteral("opened"), runTime && runTime->isDoorOpened());
    row.insert(QStringLiteral("assigned"), runTime && runTime->isAssigned());
    return row;
}

int PagesFixture::storeDoor(const QVariantMap& fields)
{
    return TestSupport::Cabinet::storeDoor(fields);
}

bool PagesFixture::reloadDoors()
{
    return m_backEnd.cabinet.reload();
}

void PagesFixture::openByHand(int board)
{
    m_backEnd.cabinet.setReed(board, true);
}

void PagesFixture::closeByHand(int board)
{
    m_backEnd.cabinet.setReed(board, false);
}

// The board is appended each time, so calling twice puts it in the list twice.
void PagesFixture::keepClosed(int board)
{
    m_backEnd.cabinet.stuckBoards.push_back(board);
}

void PagesFixture::keepBusy(int board, int ms)
{
    m_backEnd.cabinet.keepBusy(board, std::chrono::milliseconds(ms));
}

int PagesFixture::activations(int board) const
{
    return m_backEnd.cabinet.activations(board);
}

bool PagesFixture::scan(const QString& text)
{
    QByteArray bytes;
    // Each tap writes four records: the key press, a sync report, the key release and another sync
    // report.
    const auto tap = [&bytes](int code) {
        bytes += TestSupport::EventFifo::record(EV_KEY, code, 1) + TestSupport::EventFifo::record(EV_SYN, SYN_REPORT, 0)
                 + TestSupport::EventFifo::record(EV_KEY, code, 0)
                 + TestSupport::EventFifo::record(EV_SYN, SYN_REPORT, 0);
    };
    for (const QChar c : text) {
        int code = 0;
        bool shift = false;
        // Nothing is written if any character has no key.
        if (!keyOf(c, &code, &shift))
            return false;
        // Shift gets a full tap of its own before the key instead of being held. "A1" therefore
        // becomes shift, A, 1 and Enter: four taps, sixteen records.
        if (shift)
            tap(KEY_LEFTSHIFT);
        tap(code);
    }
    tap(KEY_ENTER);
    return m_backEnd.scanner.raw(bytes);
}

// ---- MasterLink ------------------------------------------------------------

bool MasterLink::connect()
{
    // Without a valid master there is nothing to connect to, and no link is made.
    if (!master.isValid())
        return false;
    // The program's own intervals, as the doors of the pages run: the
    // master's calls are answered long before any of them ends.
    const TestSupport::LinkIntervals intervals;
    link = std::make_unique<ClusterNetwork::Manager>(QStringLiteral("SERIAL-1"), master.host(), master.port(), false,
                                                     intervals.link);
    link->enable_master_connect();
    // The locker first sends notify_is_accepted to the master. The master's own call of that
    // method is what lets the link go on to authenticate.
    if (!master.waitForRequest(QStringLiteral("ClusterNetwork.notify_is_accepted"), 1, 20000))
        return false;
    master.callAndWait(QStringLiteral("ClusterNetwork.notify_is_accepted"));
    QSignalSpy authenticated(link.get(), &ClusterNetwork::Manager::stateUpdate);
    QDeadlineTimer deadline(20000);
    while (link->getState() != ClusterNetwork::Manager::AUTHENTICATED && !deadline.hasExpired())
        authenticated.wait(int(std::max<qint64>(1, deadline.remainingTime())));
    return link->getState() == ClusterNetwork::Manager::AUTHENTICATED;
}

// ---- PagesBackEnd ----------------------------------------------------------

PagesBackEnd::PagesBackEnd(TestSupport::QmlBackEnd& common) : common(common), cabinet(*common.cabinet)
{
    // The && skips the master link when the common back end is not ready, and either failure
    // leaves the back end not ready.
    m_ready = common.isReady() && masterLink.connect();

    // The salts are stored before the authenticator is built, so its PIN and OTP checks read these
    // values.
    DB::Settings::setValue(QStringLiteral("parcel.otp_salt"), QString::fromLatin1(kOtpSalt));
    DB::Settings::setValue(QString::fromLatin1(UserAccounts::kMaintenanceSaltKey), kMaintenanceSalt);
    DB::Settings::setValue(QString::fromLatin1(UserAccounts::kSecuritySaltKey), kSecuritySalt);
    authenticator = std::make_unique<Authenticator>(*common.parcels, masterLink.link.get(), nullptr);

    // The source texts, a translation, and a language whose file is gone.
    const QStringList names{QStringLiteral("Português"), QStringLiteral("English"), QStringLiteral("Español")};
    // Each path lines up with the name at the same index. The empty path stands for the source
    // texts.
    languagePaths = QStringList{QString(), QStringLiteral(LOCKER_PAGES_TRANSLATIONS "/pages_en.qm"),
                                directory.filePath(QStringLiteral("missing_es.qm"))};
    auto list = std::make_unique<QmlListModelWrapper>();
    for (int i = 0; i < names.size(); ++i)
        languageOptions.push_back(std::make_unique<LanguageOption>(names.at(i), languagePaths.at(i)));
    // Appending puts each option first: from the end, Portuguese leads.
    for (int i = int(languageOptions.size()) - 1; i >= 0; --i)
        list->append(languageOptions.at(std::size_t(i)).get());
    languages = std::make_unique<LanguageChooser>(*QCoreApplication::instance(), std::move(list));

    system = std::make_unique<SystemInfo>();
    // The reader opens the scanner's path, so the bytes scan() writes reach the pages through it.
    barcodeReader = std::make_unique<InputReader>(scanner.path());
    // The fixture is built last because it reads the other members through this back end.
    fixture = std::make_unique<PagesFixture>(*this);
}

PagesBackEnd::~PagesBackEnd()
{
    // The fixture, reader and system info go first, as they are built last. The authenticator was
    // given the raw link pointer, so it is destroyed before the link.
    fixture.reset();
    barcodeReader.reset();
    system.reset();
    // The chooser goes with its list before the options the list names.
    languages.reset();
    languageOptions.clear();
    authenticator.reset();
    masterLink.link.reset();
}

// The context keeps plain pointers, so this back end must stay alive while the engine can still
// use them.
void PagesBackEnd::registerWith(QQmlEngine& engine)
{
    namespace Name = Gui::ContextProperty;
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QString::fromLatin1(Name::sysInfo), system.get());
    context->setContextProperty(QString::fromLatin1(Name::langChooser), languages.get());
    context->setContextProperty(QString::fromLatin1(Name::barcodeReader), barcodeReader.get());
    context->setContextProperty(QString::fromLatin1(Name::authenticator), authenticator.get());
    context->setContextProperty(QStringLiteral("pages"), fixture.get());
}

} // namespace PageTest
