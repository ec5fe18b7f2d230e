#include "pagesbackend.h"

#include "db/records/door.h"
#include "db/records/doorlock.h"
#include "doors/languagechooser.h"
#include "doors/qmllistmodel.h"
#include "gui/inputreader.h"
#include "gui/systeminfo.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTimer>
#include <QtQml>

#include <linux/input.h>

#include <algorithm>

namespace PageTest {

using namespace std::chrono_literals;
namespace HW = KV::HardwareInterface;

void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qmlRegisterUncreatableType<DoubleAccess>("nordaxis", 1, 0, "Access", QStringLiteral("Proxy to DB value only type"));
    qmlRegisterType<DoubleParcel>("nordaxis", 1, 0, "Parcel");
    qmlRegisterType<DoubleParcelDoor>("nordaxis", 1, 0, "ParcelDoor");
    qmlRegisterType<Door>("nordaxis", 1, 0, "LockerDoor");
    qmlRegisterType<QmlListModelWrapper>("nordaxis", 1, 0, "QmlListModelWrapper");
    qmlRegisterType<QmlListModelProxy>("nordaxis", 1, 0, "QmlListModelProxy");
    qmlRegisterType<ParcelPickupEnums>("nordaxis.db", 1, 0, "ParcelPickup");
    qmlRegisterType<ParcelPickupHistoryEnums>("nordaxis.db", 1, 0, "ParcelPickupHistory");
}

namespace {

// The hardware address of the lock and reed of locker-aux board n.
QString auxAddress(int board)
{
    return QStringLiteral("/i2c/lockeraux:%1/0").arg(board);
}

// Short intervals; the sensor poll stays off.
DoorTimings cabinetTimings()
{
    DoorTimings timings;
    timings.stability = 200ms;
    timings.eventGrouping = 3000ms;
    timings.innerAfterOuterNotClosed = 100ms;
    timings.innerAfterOuterOpened = 100ms;
    timings.reloadAfterCommit = 100ms;
    timings.sensorPollStartDelay = std::chrono::hours(1);
    timings.boardToolOutputWait = 5000ms;
    timings.boardToolFinishWait = 5000ms;
    return timings;
}

// The key codes of the scanner's characters, and whether shift goes first.
bool keyOf(QChar c, int* code, bool* shift)
{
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
    return false;
}

} // namespace

// ---- Cabinet ---------------------------------------------------------------

Cabinet::Cabinet()
{
    peer.respond([this](const QByteArray& payload) { return reply(payload); });
    auto transport = std::make_unique<HW::HMI::Transport::RS232>(
        peer.slavePath(), QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
        QSerialPort::OneStop, QSerialPort::NoParity);
    controller = std::make_shared<HW::BoardController>(std::move(transport), nullptr, TestRig::fastTimings());
    // A loaded machine running the sanitizers must not turn a late answer
    // into a silent board.
    HW::HMI::CommandProcessor::Timing timing;
    timing.requestTimeout = 2000ms;
    timing.writePause = 20ms;
    timing.stallPause = 30ms;
    timing.retryPause = 20ms;
    timing.mismatchWait = 2000ms;
    controller->processor()->setTiming(timing);
}

Cabinet::~Cabinet()
{
    // The manager and the controller go before the line they talk on.
    manager.reset();
    controller.reset();
    HW::g_board.reset();
}

bool Cabinet::start()
{
    manager = std::make_unique<DoorManager>(controller, nullptr, cabinetTimings(), QStringLiteral("/nonexistent/vcgencmd"));
    QSignalSpy loaded(manager.get(), &DoorManager::serviceDoorsStateChanged);
    controller->reloadDevices();
    return loaded.count() > 0 || loaded.wait(20000);
}

bool Cabinet::reload()
{
    // Only a load announces the service doors without one of them moving.
    QSignalSpy loaded(manager.get(), &DoorManager::serviceDoorsStateChanged);
    manager->load();
    return loaded.count() > 0 || loaded.wait(20000);
}

void Cabinet::setReed(int board, bool open)
{
    hmi.auxReed[board] = {open ? QByteArray("1") : QByteArray("0")};
    peer.send("$0,100,0,10," + QByteArray::number(board) + (open ? ",1#" : ",0#"));
}

int Cabinet::activations(int board) const
{
    int count = 0;
    for (const QByteArray& payload : peer.frames()) {
        if (TestRig::Frame(payload).isWrite(board, 2))
            ++count;
    }
    return count;
}

QList<QByteArray> Cabinet::reply(const QByteArray& payload)
{
    const TestRig::Frame frame(payload);
    const int board = frame.number(3);
    const bool stuck = std::find(stuckBoards.begin(), stuckBoards.end(), board) != stuckBoards.end();
    if (frame.isWrite(board, 2) && board != 0 && !stuck) {
        // The door opens once its lock has fired.
        QTimer::singleShot(0, &m_context, [this, board] { hmi.auxReed[board] = {"1"}; });
    }
    return hmi.answer(payload);
}

// ---- PagesFixture ----------------------------------------------------------

PagesFixture::PagesFixture(PagesBackEnd& backEnd) : m_backEnd(backEnd) {}

QStringList PagesFixture::calls() const
{
    return m_backEnd.log.calls;
}

QStringList PagesFixture::languagePaths() const
{
    return m_backEnd.languagePaths;
}

QObject* PagesFixture::addParcel(const QVariantMap& fields)
{
    DoubleParcel* parcel =
        m_backEnd.parcels->addParcel(fields.value(QStringLiteral("number")).toString(),
                                     fields.value(QStringLiteral("state"), 3).toInt(),
                                     fields.value(QStringLiteral("paymentStatus"), 1).toInt(),
                                     fields.value(QStringLiteral("amount")).toString());
    for (const QVariant& entry : fields.value(QStringLiteral("doors")).toList()) {
        const QVariantMap door = entry.toMap();
        parcel->addDoor(door.value(QStringLiteral("number")).toString(), door.value(QStringLiteral("type"), 1).toInt(),
                        door.value(QStringLiteral("size"), 1).toInt());
    }
    if (fields.contains(QStringLiteral("otp")))
        m_backEnd.authenticator->addOtp(fields.value(QStringLiteral("otp")).toString(), parcel);
    if (fields.contains(QStringLiteral("volume")))
        m_backEnd.parcels->addVolume(fields.value(QStringLiteral("volume")).toString(), parcel);
    return parcel;
}

void PagesFixture::addFreeDoor(const QString& number, int size, int temperature)
{
    m_backEnd.parcels->addFreeDoor(number, size, temperature);
}

void PagesFixture::setAvailable(int size, int temperature, int count)
{
    m_backEnd.parcels->setAvailable(size, temperature, uint(count));
}

void PagesFixture::addCourier(const QString& id, const QString& pin, int accessId)
{
    m_backEnd.authenticator->addCourier(id, pin, accessId);
}

void PagesFixture::addTransporterNumber(const QString& number, int accessId)
{
    m_backEnd.authenticator->addTransporterNumber(number, accessId);
}

void PagesFixture::setMaintenanceCode(const QString& code, int accessId)
{
    m_backEnd.authenticator->setMaintenanceCode(code, accessId);
}

void PagesFixture::setSecurityCode(const QString& code, int accessId)
{
    m_backEnd.authenticator->setSecurityCode(code, accessId);
}

void PagesFixture::lockLogins(int seconds)
{
    m_backEnd.authenticator->setLock(seconds);
}

void PagesFixture::requestClientLogin(const QString& number)
{
    m_backEnd.authenticator->requestLogin(number);
}

QVariant PagesFixture::loginResponse() const
{
    return m_backEnd.authenticator->loginResponse();
}

QStringList PagesFixture::takeCalls()
{
    QStringList taken;
    taken.swap(m_backEnd.log.calls);
    return taken;
}

int PagesFixture::storeDoor(const QVariantMap& fields)
{
    const QString type = fields.value(QStringLiteral("type"), QStringLiteral("internal")).toString();
    auto door = DB::Door::create();
    door->setNumber(fields.value(QStringLiteral("number")).toString());
    door->setType(type == QLatin1String("external")  ? DB::DoorType::External
                  : type == QLatin1String("service") ? DB::DoorType::Controller
                                                     : DB::DoorType::Internal);
    door->setTemperature(DB::TemperatureType(fields.value(QStringLiteral("temperature"), 1).toInt()));
    door->setSize(DB::DoorSize(fields.value(QStringLiteral("size"), 1).toInt()));
    door->setIsInhibited(fields.value(QStringLiteral("inhibited"), false).toBool());
    if (fields.contains(QStringLiteral("behind")))
        door->setExternalDoorId(fields.value(QStringLiteral("behind")).toInt());
    door->save();
    if (fields.contains(QStringLiteral("board"))) {
        auto lock = DB::DoorLock::create();
        lock->setDoorId(door->getId());
        lock->setPhysicalAddress(auxAddress(fields.value(QStringLiteral("board")).toInt()));
        lock->save();
    }
    return door->getId();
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

void PagesFixture::keepClosed(int board)
{
    m_backEnd.cabinet.stuckBoards.push_back(board);
}

int PagesFixture::activations(int board) const
{
    return m_backEnd.cabinet.activations(board);
}

bool PagesFixture::scan(const QString& text)
{
    QByteArray bytes;
    const auto tap = [&bytes](int code) {
        bytes += TestSupport::EventFifo::record(EV_KEY, code, 1) + TestSupport::EventFifo::record(EV_SYN, SYN_REPORT, 0)
                 + TestSupport::EventFifo::record(EV_KEY, code, 0)
                 + TestSupport::EventFifo::record(EV_SYN, SYN_REPORT, 0);
    };
    for (const QChar c : text) {
        int code = 0;
        bool shift = false;
        if (!keyOf(c, &code, &shift))
            return false;
        if (shift)
            tap(KEY_LEFTSHIFT);
        tap(code);
    }
    tap(KEY_ENTER);
    return m_backEnd.scanner.raw(bytes);
}

// ---- PagesBackEnd ----------------------------------------------------------

PagesBackEnd::PagesBackEnd()
{
    registerTypes();
    m_ready = cabinet.start();

    parcels = std::make_unique<DoubleParcelManager>(log, *cabinet.manager);
    authenticator = std::make_unique<DoubleAuthenticator>(log);

    // The source texts, a translation, and a language whose file is gone.
    const QStringList names{QStringLiteral("Português"), QStringLiteral("English"), QStringLiteral("Español")};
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
    barcodeReader = std::make_unique<InputReader>(scanner.path());
    fixture = std::make_unique<PagesFixture>(*this);
}

PagesBackEnd::~PagesBackEnd()
{
    fixture.reset();
    barcodeReader.reset();
    system.reset();
    // The chooser goes with its list before the options the list names.
    languages.reset();
    languageOptions.clear();
    authenticator.reset();
    parcels.reset();
}

void PagesBackEnd::registerWith(QQmlEngine& engine)
{
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("doorManager"), cabinet.manager.get());
    context->setContextProperty(QStringLiteral("sysInfo"), system.get());
    context->setContextProperty(QStringLiteral("langChooser"), languages.get());
    context->setContextProperty(QStringLiteral("barcodeReader"), barcodeReader.get());
    context->setContextProperty(QStringLiteral("parcelManager"), parcels.get());
    context->setContextProperty(QStringLiteral("authenticator"), authenticator.get());
    context->setContextProperty(QStringLiteral("pages"), fixture.get());
}

} // namespace PageTest
