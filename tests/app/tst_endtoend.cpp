// The whole locker as it ships, driven as people and its peers drive it: the
// application and its pages in this process (offscreen), every setting at
// its default, on a database made from the schema and the demo data, the
// board simulator behind a line the test can break, and a master on
// loopback. Each scenario touches the pages' own items, scans codes on the
// barcode scanner or calls as the master, then checks what the screen said,
// what the database holds, what went over the board's line and what the
// master received.
//
// The application is made once (it is a singleton): the scenarios run one
// after another on it, each on doors and parcels of its own.

#include "boardthread.h"
#include "lockerledger.h"
#include "masterpeer.h"

#include "app/frontend.h"
#include "app/lockerapplication.h"
#include "app/lockeroptions.h"
#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelotp.h"
#include "db/records/parcelpickup.h"
#include "db/transaction.h"
#include "doors/door.h"
#include "doors/doormanager.h"
#include "gui/parcel.h"
#include "gui/parceldoor.h"
#include "gui/systeminfo.h"
#include "hardware/board/boardcontroller.h"
#include "hardware/board/boardcontrollerimpl.h"
#include "hardware/hmi/commandprocessor.h"
#include "support/input/eventfifo.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <linux/input.h>
#include <memory>

using namespace std::chrono_literals;

// A helper that failed has recorded its failure; the caller stops there.
#define STEP(call)                                                                                                     \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace {

// Bound of the waits for the cabinet and the master: far beyond what a step
// takes at the defaults, so that only a step that never comes fails.
constexpr int kWait = 30000;

// The demo data's codes and parcels (tools/seed-demo).
const char kDemoOtpSalt[] = "demo-otp-salt";
const char kDemoPickupCode[] = "135792";
const char kCourierNumber[] = "101";
const char kCourierPin[] = "2468";
const char kMaintenancePin[] = "9876";
constexpr int kCustomerDepositAccess = 3;
constexpr int kCourierAccess = 2;

// What main() prepares before the application exists.
struct Prepared
{
    QTemporaryDir dir;
    TestSupport::EventFifo scanner;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString database() const { return path("locker.sqlite3"); }
    QString scanners() const { return path("by-id") + '/'; }

    ShellSetup setup() const
    {
        // Only what the shell reads from the machine is pointed elsewhere;
        // every interval stays the program's.
        ShellSetup setup;
        setup.serialCode.serialCodeFile = path("no-serial_code");
        setup.serialCode.cpuInfoFile = path("no-cpuinfo");
        setup.serialCode.machineIdFile = path("no-machine-id");
        setup.inputDevicesDirectory = scanners();
        setup.translationsDirectory = path("translations") + '/';
        return setup;
    }
};

// The key codes a scanner sends for a digit.
int digitKey(QChar c)
{
    return c == QLatin1Char('0') ? KEY_0 : KEY_1 + (c.digitValue() - 1);
}

// A property of an item that may be gone by now (a page the time-out took
// away): empty then.
QString textOf(const QPointer<QQuickItem>& item, const char* property)
{
    return item ? item->property(property).toString() : QString();
}

// Keeps every value a property takes, from now on.
class PropertyTrail : public QObject
{
    Q_OBJECT
public:
    PropertyTrail(QObject* object, const char* property) : m_object(object), m_property(property)
    {
        const QMetaProperty meta = object->metaObject()->property(object->metaObject()->indexOfProperty(property));
        QMetaObject::connect(object, meta.notifySignalIndex(), this, metaObject()->indexOfSlot("changed()"));
    }
    QStringList values() const { return m_values; }
    bool contains(const QString& text) const
    {
        return std::any_of(m_values.begin(), m_values.end(), [&](const QString& v) { return v.contains(text, Qt::CaseInsensitive); });
    }

public slots:
    void changed()
    {
        const QString value = m_object->property(m_property).toString();
        if (m_values.isEmpty() || m_values.last() != value)
            m_values << value;
    }

private:
    QObject* m_object;
    const char* m_property;
    QStringList m_values;
};

// A deposit's page as the customer follows it: its door page and its
// message overlay, with every text either showed from the start.
struct DepositPage
{
    DepositPage(QQuickItem* page, QQuickItem* doorPage, QQuickItem* message)
        : page(page), doorPage(doorPage), message(message), said(doorPage, "topMessage"),
          told(message, "message")
    {}
    QString screen() const { return (said.values() + told.values()).join(" | "); }

    QQuickItem* const page;
    const QPointer<QQuickItem> doorPage;
    const QPointer<QQuickItem> message;
    PropertyTrail said;
    PropertyTrail told;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

public:
    TestEndToEnd(LockerGuiApplication& application, Prepared& prepared, BoardThread& line)
        : m_application(application), m_prepared(prepared), m_line(line)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void startsWithoutLockPulse();
    void pickup_data();
    void pickup();
    void deposit_data();
    void deposit();
    void courierCollection();
    void maintenanceOpening();
    void doorShutUnseen_data();
    void doorShutUnseen();

private:
    enum class Fault { None, LineLost, FirmwareReset, EventsReset, Busy, MasterDropped, Silent };

    // ---- the fixture, as the master and couriers would have left it
    void addDoor(int number, DB::TemperatureType temperature = DB::TemperatureType::Ambient,
                 DB::DoorSize size = DB::DoorSize::Small);
    void addParcel(const QString& number, int parcelId, const QString& code, const QStringList& doors,
                   DB::ParcelPickupState state);
    void announce(const QString& number, int parcelId);

    // ---- the screen
    QQmlApplicationEngine& engine() { return m_application.qmlEngine(); }
    QQuickWindow* window() { return qobject_cast<QQuickWindow*>(engine().rootObjects().value(0)); }
    QObject* stack() { return window() ? window()->findChild<QObject*>("stackPage") : nullptr; }
    QQuickItem* page() { return stack() ? stack()->property("currentItem").value<QQuickItem*>() : nullptr; }
    QQuickItem* waitForPage(const QString& name, int timeoutMs = kWait);
    QQuickItem* waitForPageWith(const QString& childName, int timeoutMs = kWait);
    static QList<QQuickItem*> items(QObject* parent);
    static QQuickItem* find(QObject* parent, const QString& name);
    static QQuickItem* child(QObject* parent, const QString& name);
    static QQuickItem* overlay(QQuickItem* page, const QString& name);
    void tap(QQuickItem* item);
    void tapChild(QObject* parent, const QString& name);
    void typeOnKeypad(QObject* page, const QString& digits);
    // An overlay is followed through a guard: its page may be taken away
    // meanwhile (by the page time-out), which fails the step.
    void waitShown(const QPointer<QQuickItem>& overlay, int timeoutMs = kWait);
    void waitOnTop(const QPointer<QQuickItem>& overlay);
    void accept(const QPointer<QQuickItem>& overlay);
    void scan(const QString& code);
    void backToGreeting();
    // A customer's deposit of that parcel up to its door kinds; none when
    // a step failed.
    std::unique_ptr<DepositPage> depositPage(const QString& parcel);

    // ---- the cabinet and the master
    void waitDoorOpen(int board);
    void waitSaysOpen(const QPointer<QQuickItem>& doorPage, int board, const QPointer<QQuickItem>& end,
                      const std::function<QString()>& screen);
    void closeDoor(int board);
    void readsEnd(const QSignalSpy& opened, const QSignalSpy& closed, const QElapsedTimer& asked, QQuickItem* end,
                  QQuickItem* question);
    // Every pushed row has reached the master once; the stored data keeps
    // its rules; each board fired its lock as often as the scenarios asked.
    void checkSettled();

    LockerGuiApplication& m_application;
    Prepared& m_prepared;
    BoardThread& m_line;
    MasterPeer m_master;
    std::unique_ptr<LockerLedger> m_ledger;
    std::unique_ptr<SystemInfo> m_systemInfo;
    std::unique_ptr<LockerFrontEnd> m_frontEnd;
    // Pulses each board should have acted on so far.
    QHash<int, int> m_expectedPulses;
};

// ---- the fixture ------------------------------------------------------------

void TestEndToEnd::addDoor(int number, DB::TemperatureType temperature, DB::DoorSize size)
{
    auto door = DB::Door::create();
    door->setNumber(QString::number(number));
    door->setType(DB::DoorType::Internal);
    door->setTemperature(temperature);
    door->setSize(size);
    door->setIsInhibited(false);
    door->setPriority(number);
    door->save();
    auto lock = DB::DoorLock::create();
    lock->setDoorId(door->getId());
    lock->setPhysicalAddress(QStringLiteral("/i2c/lockeraux:%1/0").arg(number));
    lock->save();
}

void TestEndToEnd::addParcel(const QString& number, int parcelId, const QString& code, const QStringList& doors,
                             DB::ParcelPickupState state)
{
    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(parcelId);
    pickup->setNumber(number);
    pickup->setState(state);
    pickup->setPaymentStatus(DB::PaymentStatus::Paid);
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    pickup->save();
    if (!code.isEmpty()) {
        QCryptographicHash digest(QCryptographicHash::Sha512);
        digest.addData(code.toLatin1());
        digest.addData(kDemoOtpSalt);
        auto otp = DB::ParcelOTP::create();
        otp->setParcelId(parcelId);
        otp->setValue(digest.result());
        otp->save();
    }
    for (const QString& door : doors) {
        auto assignment = DB::ParcelDoorAssignment::create();
        assignment->setDoorId(DB::Door::getRecordViaIndexNumber(door)->getId());
        assignment->setParcelPickupId(pickup->getId());
        assignment->save();
    }
}

void TestEndToEnd::announce(const QString& number, int parcelId)
{
    const QJsonObject reply = m_master.master.callAndWait(
        "ParcelManager::new_parcel_pickup",
        QJsonObject{{"ParcelId", parcelId}, {"Number", number}, {"PaymentStatus", "Paid"}, {"PaymentAmount", QJsonValue()}},
        kWait);
    QVERIFY2(reply.contains("result"), qPrintable(QJsonDocument(reply).toJson()));
}

void TestEndToEnd::initTestCase()
{
    QString error;
    QVERIFY2(TestSupport::createDatabaseFile(m_prepared.database(), &error), qPrintable(error));
    QDir::setCurrent(m_prepared.dir.path());
    QProcess seeder;
    seeder.start(QStringLiteral(SEED_DEMO), {"--database", m_prepared.database(), "--layout", "layout-spec.json"});
    QVERIFY(seeder.waitForFinished(120000));
    QCOMPARE(seeder.exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(seeder.readAllStandardOutput()).contains(kDemoPickupCode));

    // The scanner as the machine names it, and the master where the
    // installation's settings say it is.
    QVERIFY(QDir().mkpath(m_prepared.scanners()));
    QVERIFY(QFile::link(m_prepared.scanner.path(), m_prepared.scanners() + "usb-Honeywell_Scanner_S_N_9-event-kbd"));
    QVERIFY2(m_master.master.isValid(), qPrintable(m_master.master.failures().join('\n')));
    m_ledger = std::make_unique<LockerLedger>(m_prepared.database());
    for (const auto& [key, value] : {std::pair<QString, QString>{"master-host", m_master.master.host()},
                                     {"master-port", QString::number(m_master.master.port())},
                                     {"master-ssl", "n"}})
        m_ledger->column("INSERT OR REPLACE INTO Settings (Key, Value) VALUES (?, ?)", {key, value});

    nameApplication();
    addEntryOptions(m_application.parser());
    m_application.parseArguments();
    m_application.configure();

    // Doors 7-12 on locker boards 7-12 beside the demo's six, and the
    // parcels the scenarios take out, each behind doors of its own.
    {
        DB::Transaction transaction("e2e_fixture");
        for (int number = 7; number <= 12; ++number)
            addDoor(number);
        // Doors of kinds no other door has, so that a deposit of that kind
        // asks for that door (doorShutUnseen).
        addDoor(13, DB::TemperatureType::Cold, DB::DoorSize::Small);
        addDoor(14, DB::TemperatureType::Cold, DB::DoorSize::Big);
        addDoor(15, DB::TemperatureType::Frozen, DB::DoorSize::Small);
        addDoor(16, DB::TemperatureType::Frozen, DB::DoorSize::Big);
        addParcel("E2E-PAIR", 3001, "246802", {"7", "8"}, DB::ParcelPickupState::Ready);
        addParcel("30000003", 3003, QString(), {"9"}, DB::ParcelPickupState::Ready);
        addParcel("E2E-LINE", 3010, "101010", {"10"}, DB::ParcelPickupState::Ready);
        addParcel("E2E-RESET", 3011, "111111", {"11"}, DB::ParcelPickupState::Ready);
        addParcel("E2E-EVENTS", 3012, "121212", {"12"}, DB::ParcelPickupState::Ready);
        transaction.commit();
    }

    m_systemInfo = std::make_unique<SystemInfo>();
    QSignalSpy started(m_application.boardController().get(), &KV::HardwareInterface::BoardController::started);
    m_frontEnd = std::make_unique<LockerFrontEnd>(m_application, *m_systemInfo, m_prepared.setup());
    QVERIFY(started.wait(kWait));
    QVERIFY2(m_master.operate(kWait), qPrintable(m_master.master.failures().join('\n')));
    QVERIFY(waitForPage("greeting"));
    STEP(announce("20000003", 2003));
    STEP(announce("20000005", 2005));
}

void TestEndToEnd::cleanupTestCase()
{
    m_frontEnd.reset();
    m_systemInfo.reset();
}

void TestEndToEnd::init()
{
    QVERIFY(waitForPage("greeting"));
}

// What a scenario that failed half-way left: the screen goes back to the
// greeting, a person shuts the doors left open, the line and the master
// work again.
void TestEndToEnd::cleanup()
{
    backToGreeting();
    if (!m_line.isUp())
        m_line.bringBack();
    m_line.dropReplies(false);
    m_line.holdReplies(false);
    for (int board = 1; board <= 20; ++board) {
        m_line.silence(board, false);
        m_line.closeByHand(board);
    }
    m_master.answerAll();
    if (m_master.linkWaiting())
        m_master.operate(kWait);
    // A scenario that failed leaves its pulses behind it; after one that
    // passed, a late pulse still counts against the next.
    if (QTest::currentTestFailed()) {
        for (int board = 1; board <= 20; ++board)
            m_expectedPulses[board] = m_line.pulses(board);
    }
}

// ---- the screen -------------------------------------------------------------

QQuickItem* TestEndToEnd::waitForPage(const QString& name, int timeoutMs)
{
    const bool shown = QTest::qWaitFor(
        [&] { return page() && page()->objectName() == name && !stack()->property("busy").toBool(); }, timeoutMs);
    if (!shown) {
        QTest::qFail(qPrintable(QStringLiteral("page %1 is not current (current: %2)")
                                    .arg(name, page() ? page()->objectName() : QString("none"))),
                     __FILE__, __LINE__);
        return nullptr;
    }
    return page();
}

QQuickItem* TestEndToEnd::waitForPageWith(const QString& childName, int timeoutMs)
{
    const bool shown = QTest::qWaitFor(
        [&] { return page() && !stack()->property("busy").toBool() && find(page(), childName); },
        timeoutMs);
    if (!shown) {
        QTest::qFail(qPrintable("no page with " + childName), __FILE__, __LINE__);
        return nullptr;
    }
    return page();
}

// Every item under parent, through the object tree and the visual tree
// alike: a repeater's items hang in the second only.
QList<QQuickItem*> TestEndToEnd::items(QObject* parent)
{
    QList<QQuickItem*> found;
    QSet<QObject*> seen;
    QList<QObject*> pending{parent};
    while (!pending.isEmpty()) {
        QObject* next = pending.takeFirst();
        if (!next || seen.contains(next))
            continue;
        seen.insert(next);
        auto* item = qobject_cast<QQuickItem*>(next);
        if (next != parent && item)
            found << item;
        pending += next->children();
        if (item) {
            for (QQuickItem* visual : item->childItems())
                pending << visual;
        }
    }
    return found;
}

QQuickItem* TestEndToEnd::find(QObject* parent, const QString& name)
{
    for (QQuickItem* item : items(parent)) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

QQuickItem* TestEndToEnd::child(QObject* parent, const QString& name)
{
    QQuickItem* found = find(parent, name);
    if (!found)
        QTest::qFail(qPrintable("no " + name), __FILE__, __LINE__);
    return found;
}

QQuickItem* TestEndToEnd::overlay(QQuickItem* page, const QString& name)
{
    for (QQuickItem* item : page->childItems()) {
        if (item->objectName() == name)
            return item;
    }
    QTest::qFail(qPrintable("no overlay " + name), __FILE__, __LINE__);
    return nullptr;
}

void TestEndToEnd::tap(QQuickItem* item)
{
    QVERIFY(item);
    QVERIFY2(item->isVisible(), qPrintable(item->objectName() + " is not visible"));
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre);
}

void TestEndToEnd::tapChild(QObject* parent, const QString& name)
{
    QQuickItem* item = child(parent, name);
    QVERIFY(item);
    tap(item);
}

void TestEndToEnd::typeOnKeypad(QObject* page, const QString& digits)
{
    QQuickItem* keypad = child(page, "keypad");
    QVERIFY(keypad);
    for (const QChar digit : digits)
        STEP(tapChild(keypad, QStringLiteral("key") + digit));
}

void TestEndToEnd::waitShown(const QPointer<QQuickItem>& item, int timeoutMs)
{
    QVERIFY(item);
    const QString name = item->objectName();
    QTRY_VERIFY2_WITH_TIMEOUT(!item || (item->property("state").toString() == "fadeIn" && item->opacity() == 1.0),
                              qPrintable(name + " is not shown"), timeoutMs);
    QVERIFY2(item, qPrintable(name + " was taken away with its page"));
}

// An overlay takes touches once no full-page overlay declared after it (and
// so lying above it) shows any more.
void TestEndToEnd::waitOnTop(const QPointer<QQuickItem>& item)
{
    QVERIFY(item && item->parentItem());
    const auto onTop = [&item] {
        if (!item)
            return true;
        bool above = false;
        for (QQuickItem* sibling : item->parentItem()->childItems()) {
            if (sibling == item)
                above = true;
            else if (above && sibling->isVisible() && sibling->opacity() > 0 && sibling->width() == item->width() &&
                     sibling->height() == item->height())
                return false;
        }
        return true;
    };
    const QString name = item->objectName();
    QTRY_VERIFY2_WITH_TIMEOUT(onTop(), qPrintable(name + " stays covered"), kWait);
    QVERIFY2(item, qPrintable(name + " was taken away with its page"));
}

void TestEndToEnd::accept(const QPointer<QQuickItem>& item)
{
    STEP(waitShown(item));
    STEP(waitOnTop(item));
    STEP(tapChild(item, "acceptButton"));
}

// The scanner reads a code: key presses and releases, then Enter.
void TestEndToEnd::scan(const QString& code)
{
    QByteArray bytes;
    const auto key = [&bytes](int code) {
        using TestSupport::EventFifo;
        bytes += EventFifo::record(EV_KEY, code, 1) + EventFifo::record(EV_SYN, SYN_REPORT, 0) +
                 EventFifo::record(EV_KEY, code, 0) + EventFifo::record(EV_SYN, SYN_REPORT, 0);
    };
    for (const QChar c : code)
        key(digitKey(c));
    key(KEY_ENTER);
    QVERIFY(m_prepared.scanner.raw(bytes));
}

// Where the page time-out would take an idle screen.
void TestEndToEnd::backToGreeting()
{
    QObject* root = engine().rootObjects().value(0);
    QQmlExpression expression(qmlContext(root), root, "stackPage.pop(null)");
    expression.evaluate();
    waitForPage("greeting");
}

std::unique_ptr<DepositPage> TestEndToEnd::depositPage(const QString& parcel)
{
    tap(waitForPage("greeting"));
    if (QTest::currentTestFailed())
        return nullptr;
    tapChild(waitForPage("ClientPickupMenu"), "depositIcon");
    QQuickItem* search = QTest::currentTestFailed() ? nullptr : waitForPage("SearchParcel");
    if (!search)
        return nullptr;
    typeOnKeypad(search, parcel);
    if (!QTest::currentTestFailed())
        tapChild(search, "confirmButton");
    QQuickItem* page = QTest::currentTestFailed() ? nullptr : waitForPage("ParcelManagement");
    QQuickItem* doorPage = page ? child(page, "DoorOpenPage") : nullptr;
    QQuickItem* message = doorPage ? overlay(page, "message") : nullptr;
    return message ? std::make_unique<DepositPage>(page, doorPage, message) : nullptr;
}

// ---- the cabinet and the master -------------------------------------------

void TestEndToEnd::waitDoorOpen(int board)
{
    QTRY_VERIFY2_WITH_TIMEOUT(m_line.isOpen(board), qPrintable(QStringLiteral("door of board %1 did not open").arg(board)),
                              kWait);
}

// The door page names the door open, unless the page has given up on it
// and shows its end already.
void TestEndToEnd::waitSaysOpen(const QPointer<QQuickItem>& doorPage, int board, const QPointer<QQuickItem>& end,
                                const std::function<QString()>& screen)
{
    const auto saysOpen = [&] {
        return textOf(doorPage, "topMessage") == "PORTA ABERTA" && textOf(doorPage, "doorNumber") == QString::number(board);
    };
    QTRY_VERIFY_WITH_TIMEOUT(saysOpen() || textOf(end, "state") == "fadeIn", kWait);
    QVERIFY2(saysOpen(), qPrintable(screen()));
}

// A person shuts a door once it stands open, as the program sees it too.
void TestEndToEnd::closeDoor(int board)
{
    QPointer<Door> door = m_frontEnd->doorManager().getDoor(uint(board));
    QVERIFY(door);
    QTRY_VERIFY2_WITH_TIMEOUT(door && door->isDoorOpened(),
                              qPrintable(QStringLiteral("the program never saw door %1 open").arg(board)), kWait);
    m_line.closeByHand(board);
}

// A person reads the end message of a visit. The door asked for told its
// page one outcome, opened and then closed; its confirmation check ends the
// confirmation interval after it was asked (`asked`). Until then and after
// it, the message, not the question before it, shows, and the door tells
// the page nothing more.
void TestEndToEnd::readsEnd(const QSignalSpy& opened, const QSignalSpy& closed, const QElapsedTimer& asked,
                            QQuickItem* end, QQuickItem* question)
{
    QVERIFY(end && question);
    const QPointer<QQuickItem> message(end);
    const QPointer<QQuickItem> before(question);
    const auto endShows = [&] {
        return message && before && textOf(message, "state") == "fadeIn" && message->opacity() == 1.0 &&
               textOf(before, "state") != "fadeIn";
    };
    QVERIFY2(endShows(), "the end message does not show");
    const qint64 checkEnds = ParcelDoorTimings().openConfirm.count() + 1000;
    QVERIFY2(!QTest::qWaitFor([&] { return !endShows(); }, int(std::max<qint64>(0, checkEnds - asked.elapsed()))),
             qPrintable(QStringLiteral("the end message (\"%1\") was taken away, or the question came back")
                            .arg(message ? textOf(message, "message") : QString())));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(closed.count(), 1);
}

void TestEndToEnd::checkSettled()
{
    // The pushes run a second after the rows they push were stored.
    QTRY_VERIFY2_WITH_TIMEOUT(m_master.journalPosition() == m_ledger->largestJournalId() &&
                                  m_ledger->unsyncedEvents() == 0 && m_ledger->unpushedTemperatures() == 0,
                              qPrintable(QStringLiteral("master at journal %1 of %2, %3 events and %4 readings unpushed")
                                             .arg(m_master.journalPosition())
                                             .arg(m_ledger->largestJournalId())
                                             .arg(m_ledger->unsyncedEvents())
                                             .arg(m_ledger->unpushedTemperatures())),
                              kWait);
    const QHash<qint64, int> journal = m_master.journal();
    for (const QVariant& id : m_ledger->journalIds())
        QVERIFY2(journal.value(id.toLongLong()) == 1,
                 qPrintable(QStringLiteral("journal entry %1 reached the master %2 times")
                                .arg(id.toLongLong())
                                .arg(journal.value(id.toLongLong()))));
    const QHash<qint64, int> events = m_master.events();
    for (const QVariant& id : m_ledger->eventIds())
        QVERIFY2(events.value(id.toLongLong()) == 1,
                 qPrintable(QStringLiteral("event %1 reached the master %2 times")
                                .arg(id.toLongLong())
                                .arg(events.value(id.toLongLong()))));
    QVERIFY2(m_master.repeated().isEmpty(), qPrintable(m_master.repeated().join('\n')));
    const QStringList broken = m_ledger->brokenRules();
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    for (int board = 1; board <= 20; ++board)
        QVERIFY2(m_line.pulses(board) == m_expectedPulses.value(board),
                 qPrintable(QStringLiteral("board %1 fired its lock %2 times, not %3 (at %4 ms)")
                                .arg(board)
                                .arg(m_line.pulses(board))
                                .arg(m_expectedPulses.value(board))
                                .arg(QStringList([&] {
                                         QStringList times;
                                         for (qint64 t : m_line.pulseTimes(board))
                                             times << QString::number(t);
                                         return times;
                                     }())
                                         .join(", "))));
}

// ---- the scenarios ----------------------------------------------------------

// Started, discovered and in operation with the master, and no lock fired.
void TestEndToEnd::startsWithoutLockPulse()
{
    QCOMPARE(m_line.allPulses(), 0);
    checkSettled();
}

void TestEndToEnd::pickup_data()
{
    QTest::addColumn<QString>("parcel");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("scanned");
    QTest::addColumn<QList<int>>("doors");
    QTest::addColumn<int>("fault");

    QTest::newRow("one door, scanned") << "DEMO-0001" << kDemoPickupCode << true << QList<int>{1} << int(Fault::None);
    QTest::newRow("two doors, typed") << "E2E-PAIR"
                                      << "246802" << false << QList<int>{7, 8} << int(Fault::None);
    QTest::newRow("line lost while the door is open, and back")
        << "E2E-LINE"
        << "101010" << true << QList<int>{10} << int(Fault::LineLost);
    QTest::newRow("firmware reset while the door opens")
        << "E2E-RESET"
        << "111111" << true << QList<int>{11} << int(Fault::FirmwareReset);
    QTest::newRow("master resets its events while the pickup is logged")
        << "E2E-EVENTS"
        << "121212" << true << QList<int>{12} << int(Fault::EventsReset);
}

// A customer picks up a parcel with the code: the client menu, the code
// scanned or typed, the question answered, each door opened and shut, the
// end confirmed.
void TestEndToEnd::pickup()
{
    QFETCH(QString, parcel);
    QFETCH(QString, code);
    QFETCH(bool, scanned);
    QFETCH(QList<int>, doors);
    QFETCH(int, fault);

    int eventsBefore = 0;
    if (Fault(fault) == Fault::EventsReset) {
        // A door opened by hand, for nobody: an event, stored once the
        // grouping of unrequested openings has waited for more, which the
        // master holds while it resets its events.
        eventsBefore = m_master.master.requestsFor(MasterPeer::kEvents).size();
        m_master.master.hold(MasterPeer::kEvents);
        m_line.openByHand(4);
        QTRY_VERIFY_WITH_TIMEOUT(m_ledger->accessLog("4").size() > 0, kWait);
        m_line.closeByHand(4);
    }

    STEP(tap(waitForPage("greeting")));
    STEP(tapChild(waitForPage("ClientPickupMenu"), "pickupIcon"));
    QQuickItem* authentication = waitForPage("authentication");
    QVERIFY(authentication);
    if (scanned) {
        STEP(scan(code));
    } else {
        STEP(typeOnKeypad(authentication, code));
        STEP(tapChild(authentication, "confirmButton"));
    }
    QQuickItem* pickupPage = waitForPage("CourierPickupParcel");
    QVERIFY(pickupPage);
    QQuickItem* question = child(pickupPage, "startQuestion");
    QVERIFY(question);
    QCOMPARE(question->property("boxTitle").toString(),
             doors.size() == 1 ? QString("TEM 1 PORTA PARA ABRIR") : QString("TEM %1 PORTAS PARA ABRIR").arg(doors.size()));
    QPointer<QQuickItem> doorPage = child(pickupPage, "DoorOpenPage");
    QVERIFY(doorPage);
    QPointer<QQuickItem> finish = child(pickupPage, "finishMessage");
    QVERIFY(finish);
    PropertyTrail said(doorPage, "topMessage");
    PropertyTrail ended(finish, "message");
    const auto screen = [&] { return (said.values() + ended.values()).join(" | "); };
    STEP(accept(question));

    auto* opened = pickupPage->property("parcel").value<Parcel*>();
    QVERIFY(opened);
    QCOMPARE(int(opened->getAssociatedDoors()), doors.size());
    for (int i = 0; i < doors.size(); ++i) {
        // The parcel's own order; door n hangs on board n.
        const int board = opened->getDoor(i + 1)->getNumber().toInt();
        QVERIFY(doors.contains(board));
        ++m_expectedPulses[board];
        if (Fault(fault) == Fault::FirmwareReset) {
            // The board restarts just as the bolt is released.
            QTRY_VERIFY_WITH_TIMEOUT(m_line.pulses(board) > 0, kWait);
            m_line.firmwareReset();
        }
        STEP(waitDoorOpen(board));
        STEP(waitSaysOpen(doorPage, board, finish, screen));
        if (Fault(fault) == Fault::LineLost) {
            TestSupport::MessageCapture log;
            m_line.hangUp();
            QTRY_VERIFY_WITH_TIMEOUT(log.messages().filter("failed:").size() > 0, kWait);
            STEP(closeDoor(board));
            m_line.bringBack();
            QTRY_VERIFY_WITH_TIMEOUT(log.messages().filter("open again").size() > 0, kWait);
        } else if (Fault(fault) == Fault::EventsReset) {
            // While the door stands open, the event's push arrives; the
            // master resets its events and then answers the push.
            QTRY_VERIFY_WITH_TIMEOUT(m_master.master.requestsFor(MasterPeer::kEvents).size() > eventsBefore, 2 * kWait);
            const QJsonObject reply =
                m_master.master.callAndWait("EventsManager::do_init_reset", QJsonValue(1000), kWait);
            QVERIFY2(reply.contains("result"), qPrintable(QJsonDocument(reply).toJson()));
            QCOMPARE(m_ledger->eventIds(), QVariantList());
            m_master.forgetEvents();
            const QList<TestSupport::TestMaster::Request> held =
                m_master.master.requestsFor(MasterPeer::kEvents).mid(eventsBefore);
            for (const TestSupport::TestMaster::Request& push : held)
                QVERIFY(m_master.master.release(MasterPeer::kEvents, m_master.storeEvents(push.params)));
            m_master.answerAll();
            STEP(closeDoor(board));
        } else {
            STEP(closeDoor(board));
        }
    }
    STEP(waitShown(finish));
    QVERIFY2(textOf(finish, "message") == "ENCOMENDA RECOLHIDA COM SUCESSO!" && !said.contains("alarme"),
             qPrintable(screen()));
    QCOMPARE(m_ledger->pickupState(parcel), int(DB::ParcelPickupState::PickedUp));
    QCOMPARE(m_ledger->history(parcel).last().toInt(), int(DB::ParcelPickupState::PickedUp));
    QCOMPARE(m_ledger->temperatureLogs(parcel), doors.size());
    for (int board : doors)
        QVERIFY2(!m_ledger->doorInhibited(QString::number(board)), "a working door was inhibited");
    STEP(accept(finish));
    STEP(waitForPage("ClientPickupMenu"));

    checkSettled();
}

void TestEndToEnd::deposit_data()
{
    QTest::addColumn<QString>("parcel");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("fault");

    QTest::newRow("customer deposit") << "20000002"
                                      << "ambientMedium" << 2 << int(Fault::None);
    QTest::newRow("board busy for 2 s") << "20000003"
                                        << "ambientLarge" << 3 << int(Fault::Busy);
    QTest::newRow("master link dropped while the deposit is recorded")
        << "20000005"
        << "cooledMedium" << 5 << int(Fault::MasterDropped);
}

// A customer deposits a parcel the master announced: found by its number,
// a door of the kind chosen opens, the volume goes in, the door is shut and
// the deposit confirmed.
void TestEndToEnd::deposit()
{
    QFETCH(QString, parcel);
    QFETCH(QString, kind);
    QFETCH(int, board);
    QFETCH(int, fault);

    const std::unique_ptr<DepositPage> deposit = depositPage(parcel);
    QVERIFY(deposit);
    const auto screen = [&] { return deposit->screen(); };
    QObject* parcelObject = deposit->page->property("parcel").value<QObject*>();
    QVERIFY(parcelObject);
    QSignalSpy opened(parcelObject, SIGNAL(doorOpened(ParcelDoor*)));
    QSignalSpy closed(parcelObject, SIGNAL(doorClosed(ParcelDoor*)));
    const int pushedBefore = m_master.master.requestsFor(MasterPeer::kJournal).size();
    if (Fault(fault) == Fault::Busy)
        m_line.answerBusy(board, 2s);
    if (Fault(fault) == Fault::MasterDropped)
        m_master.master.hold(MasterPeer::kJournal);
    ++m_expectedPulses[board];
    QElapsedTimer asked;
    asked.start();
    STEP(tapChild(deposit->page, kind + "Button"));
    if (Fault(fault) == Fault::MasterDropped) {
        // The deposit's first journal entry is on its way when the link goes.
        QTRY_VERIFY_WITH_TIMEOUT(m_master.master.requestsFor(MasterPeer::kJournal).size() > pushedBefore, kWait);
        m_master.master.dropLink();
        m_master.answerAll();
        QVERIFY2(m_master.operate(120000), "the locker did not come back to the master");
    }
    STEP(waitDoorOpen(board));
    STEP(waitSaysOpen(deposit->doorPage, board, deposit->message, screen));
    QVERIFY2(!deposit->told.contains("não foi possível"), qPrintable(screen()));
    QCOMPARE(m_ledger->pickupState(parcel), int(DB::ParcelPickupState::Loading));
    STEP(closeDoor(board));
    STEP(accept(child(deposit->page, "finishConfirmation")));
    STEP(waitShown(deposit->message));
    QVERIFY2(textOf(deposit->message, "message") == "ENCOMENDA ABASTECIDA COM SUCESSO!",
             qPrintable(screen()));
    QCOMPARE(m_ledger->pickupState(parcel), int(DB::ParcelPickupState::Ready));
    QCOMPARE(m_ledger->lastAccess(parcel).toInt(), kCustomerDepositAccess);
    QCOMPARE(m_ledger->doors(parcel), QStringList{QString::number(board)});
    QCOMPARE(m_ledger->temperatureLogs(parcel), 1);
    STEP(readsEnd(opened, closed, asked, deposit->message, child(deposit->page, "finishConfirmation")));
    STEP(accept(deposit->message));
    checkSettled();
}

// A courier logs in, finds a parcel by its number, empties its door and
// confirms the collection: the door is given up.
void TestEndToEnd::courierCollection()
{
    const QString parcel = QStringLiteral("30000003");
    const int board = 9;
    STEP(tapChild(waitForPage("greeting"), "courierButton"));
    QQuickItem* login = waitForPage("authentication");
    QVERIFY(login);
    QCOMPARE(login->property("state").toString(), QString("COURIER_AUTH"));
    STEP(typeOnKeypad(login, kCourierNumber));
    STEP(tapChild(login, "pinField"));
    STEP(typeOnKeypad(login, kCourierPin));
    STEP(tapChild(login, "confirmButton"));
    STEP(tapChild(waitForPage("CourierPickupMenu"), "collectIcon"));
    STEP(tapChild(waitForPageWith("keyboardIcon"), "keyboardIcon"));
    QQuickItem* search = waitForPage("SearchParcel");
    QVERIFY(search);
    STEP(typeOnKeypad(search, parcel));
    STEP(tapChild(search, "confirmButton"));
    QQuickItem* page = waitForPageWith("finishButton");
    QVERIFY(page);
    QCOMPARE(page->property("parcelNumber").toString(), parcel);
    QPointer<QQuickItem> doorPage = child(page, "DoorOpenPage");
    QVERIFY(doorPage);
    PropertyTrail said(doorPage, "topMessage");
    QObject* parcelObject = page->property("parcel").value<QObject*>();
    QVERIFY(parcelObject);
    QSignalSpy opened(parcelObject, SIGNAL(doorOpened(ParcelDoor*)));
    QSignalSpy closed(parcelObject, SIGNAL(doorClosed(ParcelDoor*)));
    QPointer<QQuickItem> finish = child(page, "finishButton");
    QVERIFY(finish);
    ++m_expectedPulses[board];
    QElapsedTimer asked;
    asked.start();
    STEP(tapChild(page, "door9"));
    // Nothing is finished while the door's opening runs.
    QVERIFY(finish->property("disabled").toBool());
    STEP(waitDoorOpen(board));
    // The door page names the door open once the opening has its outcome
    // (its text says "PORTA ABERTA" before it is shown at all); the courier
    // shuts it then.
    QTRY_VERIFY2_WITH_TIMEOUT(textOf(doorPage, "state") == "fadeIn" && textOf(doorPage, "doorNumber") == "9" &&
                                  textOf(doorPage, "topMessage") == "PORTA ABERTA",
                              qPrintable(said.values().join(" | ")), kWait);
    STEP(closeDoor(board));
    // The courier goes on once the page has seen the door shut.
    QTRY_VERIFY_WITH_TIMEOUT(closed.count() == 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(doorPage && textOf(doorPage, "state") != "fadeIn" && doorPage->opacity() == 0.0, kWait);
    STEP(tapChild(page, "finishButton"));
    STEP(accept(child(page, "closingQuestion")));
    QQuickItem* message = overlay(page, "message");
    STEP(waitShown(message));
    QCOMPARE(message->property("message").toString(), QString("ENCOMENDA RECOLHIDA COM SUCESSO!"));
    QCOMPARE(m_ledger->pickupState(parcel), int(DB::ParcelPickupState::Deleted));
    QCOMPARE(m_ledger->lastAccess(parcel).toInt(), kCourierAccess);
    QCOMPARE(m_ledger->doors(parcel), QStringList());
    QCOMPARE(m_ledger->doors(parcel, true), QStringList{"9"});
    STEP(readsEnd(opened, closed, asked, message, child(page, "closingQuestion")));
    STEP(accept(message));
    checkSettled();
}

// Maintenance logs in by holding the courier button, opens a door from the
// cabinet view and shuts it again.
void TestEndToEnd::maintenanceOpening()
{
    const int board = 4;
    QQuickItem* greeting = waitForPage("greeting");
    QVERIFY(greeting);
    QQuickItem* button = child(greeting, "courierButton");
    QVERIFY(button);
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, centre);
    QTRY_VERIFY_WITH_TIMEOUT(stack()->property("depth").toInt() == 2, kWait);
    QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, centre);
    QQuickItem* login = waitForPage("authentication");
    QVERIFY(login);
    QCOMPARE(login->property("state").toString(), QString("MAINTENANCE_AUTH"));
    STEP(typeOnKeypad(login, kMaintenancePin));
    STEP(tapChild(login, "confirmButton"));
    STEP(tapChild(waitForPage("MaintenanceMenu"), "openDoorsIcon"));
    QQuickItem* page = waitForPageWith("numbersToggle");
    QVERIFY(page);
    QQuickItem* cell = nullptr;
    for (QQuickItem* candidate : items(page)) {
        QObject* handle = candidate->property("doorHandle").value<QObject*>();
        if (candidate->objectName().startsWith("cell") && handle && handle->property("number") == "4")
            cell = candidate;
    }
    QVERIFY2(cell, "no cell of door 4");
    const QStringList logBefore = m_ledger->accessLog("4");
    ++m_expectedPulses[board];
    STEP(tap(cell));
    STEP(waitDoorOpen(board));
    QTRY_VERIFY_WITH_TIMEOUT(cell->property("state") == "BLINK" || cell->property("state") == "KEEP_BLINKING", kWait);
    STEP(closeDoor(board));
    QTRY_COMPARE_WITH_TIMEOUT(cell->property("state").toString(), QString("NORMAL"), kWait);
    // The door's opening on request and its closing.
    QTRY_VERIFY_WITH_TIMEOUT(m_ledger->accessLog("4").size() > logBefore.size(), kWait);
    // One row of the door manager's and one of the login's for the opening,
    // both on request, and one for the closing: no failure, nothing forced.
    const QStringList logged = m_ledger->accessLog("4").mid(logBefore.size());
    QVERIFY2(logged.filter(QRegularExpression("/1$")) == QStringList({"1/1", "1/1"}) && logged.size() == 3,
             qPrintable(logged.join(' ')));
    checkSettled();
}

void TestEndToEnd::doorShutUnseen_data()
{
    QTest::addColumn<QString>("parcel");
    QTest::addColumn<int>("parcelId");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("fault");

    QTest::newRow("board silent") << "20000015" << 2015 << "frozenSmall" << 15 << int(Fault::Silent);
    QTest::newRow("line lost, asked before it is back") << "20000014" << 2014 << "cooledLarge" << 14
                                                        << int(Fault::LineLost);
    // The reading holds: the door stands open as the program read it.
    QTest::newRow("door open by hand, seen open") << "20000016" << 2016 << "frozenLarge" << 16 << int(Fault::None);
    // Last: every board's reads stop for ten seconds with a restart.
    QTest::newRow("board restarted, read once more, its reads stopped")
        << "20000013" << 2013 << "cooledSmall" << 13 << int(Fault::FirmwareReset);
}

// A door the program read open, shut by hand while the program could not
// read it (its board restarting, the line lost, its board silent), then
// asked for by a deposit: the reading it had no longer holds. The line shows
// a pulse to the door, or the page says the door failed; never the door
// told open (the page's open door, an access-log row opened on request)
// with no pulse. A door seen open that still stands open is answered as it
// stands, with no pulse. Maintenance openings and courier collections ask
// the door the same way as a deposit (Door::open, through ParcelDoor::open
// or the cabinet's cell).
void TestEndToEnd::doorShutUnseen()
{
    QFETCH(QString, parcel);
    QFETCH(int, parcelId);
    QFETCH(QString, kind);
    QFETCH(int, board);
    QFETCH(int, fault);
    const QString door = QString::number(board);

    STEP(announce(parcel, parcelId));
    // Opened by hand for nobody, and seen so: the program's reading of the
    // door says open.
    QPointer<Door> handle = m_frontEnd->doorManager().getDoor(uint(board));
    QVERIFY(handle);
    m_line.openByHand(board);
    QTRY_VERIFY_WITH_TIMEOUT(handle && handle->isDoorOpened(), kWait);
    switch (Fault(fault)) {
    case Fault::FirmwareReset: {
        // The board announces its restart while a read of the door is on
        // its way, which it answers after the announcement: the program's
        // last reading, open, comes after the restart. Then its reads stop.
        QSignalSpy reset(m_application.boardController().get(), &KV::HardwareInterface::BoardController::firmwareReset);
        const qint64 held = m_line.now();
        m_line.holdReplies(true);
        const auto readAsked = [&] {
            const QList<BoardLine::Frame> frames = m_line.frames();
            return std::any_of(frames.begin(), frames.end(), [&](const BoardLine::Frame& frame) {
                return frame.isReedRead(board) && frame.at >= held;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(readAsked(), kWait);
        m_line.firmwareReset();
        m_line.holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(reset.count() == 1, kWait);
        // Whatever was queued has gone out: nothing reads the door until the
        // board is reloaded.
        QTRY_VERIFY_WITH_TIMEOUT(m_application.boardController()->processor()->isIdle(), kWait);
        m_line.closeByHand(board);
        break;
    }
    case Fault::LineLost:
        m_line.hangUp();
        m_line.closeByHand(board);
        break;
    case Fault::Silent: {
        m_line.silence(board, true);
        const qint64 shut = m_line.now();
        m_line.closeByHand(board);
        // A read of the door since it was shut went unanswered past the
        // command processor's time-out (500 ms): the program tried, and
        // learnt nothing.
        const auto unanswered = [&] {
            const qint64 now = m_line.now();
            const QList<BoardLine::Frame> frames = m_line.frames();
            return std::any_of(frames.begin(), frames.end(), [&](const BoardLine::Frame& frame) {
                return frame.isReedRead(board) && frame.at >= shut && now - frame.at > 500;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(unanswered(), kWait);
        break;
    }
    default:
        break;
    }

    const std::unique_ptr<DepositPage> deposit = depositPage(parcel);
    QVERIFY(deposit);
    const auto screen = [&] { return deposit->screen(); };
    const int pulsesBefore = m_line.pulses(board);
    const int rowsBefore = m_ledger->accessLog(door).size();
    STEP(tapChild(deposit->page, kind + "Button"));
    // Asked while the line is lost: it comes back a moment later.
    if (Fault(fault) == Fault::LineLost)
        m_line.bringBack();

    const auto saysOpen = [&] {
        return textOf(deposit->doorPage, "state") == "fadeIn" &&
               textOf(deposit->doorPage, "doorNumber") == door &&
               textOf(deposit->doorPage, "topMessage") == "PORTA ABERTA";
    };
    const auto loggedOpen = [&] { return m_ledger->accessLog(door).mid(rowsBefore).contains("1/1"); };
    const auto saysFailed = [&] {
        return textOf(deposit->message, "state") == "fadeIn" && deposit->told.contains("não foi possível");
    };
    const auto fired = [&] { return m_line.pulses(board) > pulsesBefore; };
    QTRY_VERIFY_WITH_TIMEOUT(saysOpen() || loggedOpen() || saysFailed() || fired(), kWait);
    // Told open first, the pulse read after: a door that opened for a pulse
    // had its pulse before.
    const bool toldOpen = saysOpen() || loggedOpen();
    const bool pulsed = fired();
    if (Fault(fault) == Fault::None) {
        QVERIFY2(!pulsed, "a door standing open as read was fired at");
        QVERIFY2(toldOpen, qPrintable(screen()));
    } else {
        // What the page makes of it, for the failure's message.
        if (toldOpen && !pulsed)
            static_cast<void>(QTest::qWaitFor(saysOpen, 5000));
        QVERIFY2(
            pulsed || !toldOpen,
            qPrintable(QStringLiteral("door %1, shut by hand unseen, told open with no pulse: the page %2 "
                                      "(\"%3 № %4\"), access log since the request %5, parcel state %6")
                           .arg(door, saysOpen() ? "shows the door open" : "does not show the door open",
                                textOf(deposit->doorPage, "topMessage"),
                                textOf(deposit->doorPage, "doorNumber"),
                                m_ledger->accessLog(door).mid(rowsBefore).join(' '))
                           .arg(m_ledger->pickupState(parcel))));
    }
    if (!pulsed && Fault(fault) != Fault::None) {
        // The failure the page says: the deposit does not go on.
        QTRY_VERIFY_WITH_TIMEOUT(saysFailed(), kWait);
        QVERIFY2(!saysOpen() && !loggedOpen(), qPrintable(screen()));
        // The message offers to try again; the visit ends there.
        m_expectedPulses[board] = m_line.pulses(board);
        checkSettled();
        return;
    }
    // Opened, by its one pulse or as it stood.
    if (pulsed)
        STEP(waitDoorOpen(board));
    STEP(waitSaysOpen(deposit->doorPage, board, deposit->message, screen));
    QCOMPARE(m_line.pulses(board) - pulsesBefore, pulsed ? 1 : 0);
    m_expectedPulses[board] = m_line.pulses(board);
    if (pulsed) {
        // The deposit goes on as any other (deposit); the visit ends here.
        checkSettled();
        return;
    }
    // Answered as it stood: the deposit goes on.
    STEP(closeDoor(board));
    STEP(accept(child(deposit->page, "finishConfirmation")));
    STEP(waitShown(deposit->message));
    QVERIFY2(textOf(deposit->message, "message") == "ENCOMENDA ABASTECIDA COM SUCESSO!",
             qPrintable(screen()));
    QCOMPARE(m_ledger->pickupState(parcel), int(DB::ParcelPickupState::Ready));
    QCOMPARE(m_ledger->doors(parcel), QStringList{door});
    STEP(accept(deposit->message));
    checkSettled();
}

int main(int argc, char** argv)
{
    Prepared prepared;
    if (!prepared.dir.isValid())
        return 2;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName("unix:path=" + prepared.path("no-bus")));
    qputenv("LOGS_DIRECTORY", QFile::encodeName(prepared.path("logs")));
    qputenv("CONFIGURATION_DIRECTORY", QFile::encodeName(prepared.path("configuration")));
    qputenv("QT_QUICK_BACKEND", "software");
    // A scenario table runs for minutes at the program's own intervals.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");

    QList<QByteArray> arguments = {argv[0], "--serial-code", "E2E-1", "--database", QFile::encodeName(prepared.database())};
    std::vector<char*> applicationArgv;
    int status = 0;
    {
        // The line's name is given before the line exists: the program opens
        // it at its configuration, once the test has made it.
        const QString port = prepared.path("hmi");
        arguments << "--hmi-port" << QFile::encodeName(port);
        for (QByteArray& argument : arguments)
            applicationArgv.push_back(argument.data());
        applicationArgv.push_back(nullptr);
        int applicationArgc = int(arguments.size());
        LockerGuiApplication application(applicationArgc, applicationArgv.data(), prepared.setup());
        BoardThread line(port);
        line.bringBack();
        TestEndToEnd test(application, prepared, line);
        status = QTest::qExec(&test, argc, argv);
    }
    if (KV::HardwareInterface::g_board) {
        std::fprintf(stderr, "FAIL!  : the board controller's state outlived the application\n");
        return 1;
    }
    return status;
}

#include "tst_endtoend.moc"
