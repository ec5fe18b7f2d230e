/*
 * Builds everything a QML test file's engine sees and the QML-callable fixture that works on it.
 * QmlTestSetup replaces the QmlBackEnd for each new engine and stops the run if the database or
 * the doors fail. It then routes the engine's warnings to the fixture, sets the context properties
 * and calls the suite's registerObjects last. QmlBackEnd makes the layout copy, theme, settings
 * and fixture, then the cabinet and the parcel manager over the cabinet's door manager. The
 * fixture gives each added door a lock board and a sensor board 10 above it, and drives the door
 * through the cabinet. It collects QML console output through a process-wide message handler,
 * which one fixture at a time may hold.
 */
#include "qmltestsetup.h"

#include "db/keyvalue.h"
#include "db/records/parceldoorassignment.h"
#include "db/records/parcelpickup.h"
#include "doors/door.h"
#include "doors/lockerlayoutspecification.h"
#include "gui/parcelmanager.h"
#include "gui/qmlregistration.h"
#include "gui/qmlsettingswrapper.h"
#include "gui/uithemespec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <functional>

namespace TestSupport {

namespace {

// The fixture that records the script warnings of the test now running.
QmlFixture* s_recorder = nullptr;
// The handler that was current when recording started; every message is passed on to it.
QtMessageHandler s_previousHandler = nullptr;

// Only the categories "qml" and "js" count; a null category never does.
bool isScriptCategory(const char* category)
{
    return category && (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0);
}

// Lines of console.log and the like from QML; its warnings and errors
// count as warnings too. The engine's own warnings (bindings, types,
// images) arrive through QQmlEngine::warnings.
void recordScriptMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Without a recording fixture, messages only go on to the earlier handler.
    if (s_recorder && isScriptCategory(context.category)) {
        s_recorder->recordMessage(message);
        // Debug and info lines are kept as messages only; warning, critical and fatal lines also
        // count as warnings.
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_recorder->recordWarning(message);
    }
    // Recorded or not, each message still reaches the earlier handler, so the test log keeps its
    // output.
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Answers every text, in every context, with the text between marks.
class MarkingTranslator : public QTranslator
{
public:
    // Context, disambiguation and count are ignored: "Open" comes back as «Open».
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        return QStringLiteral("«%1»").arg(QString::fromUtf8(sourceText));
    }
    // It loads no translation data, so it reports itself non-empty on its own.
    bool isEmpty() const override { return false; }
};

} // namespace

// Holds the back end by reference; QmlBackEnd destroys its fixture before its other members.
QmlFixture::QmlFixture(QmlBackEnd& backEnd, QString layoutPath, QObject* parent)
    : QObject(parent), m_backEnd(backEnd), m_layoutPath(std::move(layoutPath))
{}

QmlFixture::~QmlFixture()
{
    // Takes the marking translator off the application before its object is freed.
    markTranslations(false);
}

void QmlFixture::recordWarning(const QString& text)
{
    m_warnings << text;
    // Each warning notifies, so QML bindings on the warnings property see the new list.
    emit warningsChanged();
}

void QmlFixture::recordMessage(const QString& text)
{
    // Messages have no notify signal; tests collect them with takeMessages.
    m_messages << text;
}

QStringList QmlFixture::takeMessages()
{
    QStringList taken;
    // The swap hands the list over and leaves it empty in one step.
    taken.swap(m_messages);
    return taken;
}

bool QmlFixture::writeLayout(const QString& content)
{
    QFile file(m_layoutPath);
    // Truncate drops the old content, so a shorter layout leaves no tail of a longer one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = content.toUtf8();
    // A short write counts as failure.
    return file.write(bytes) == bytes.size();
}

bool QmlFixture::removeLayout()
{
    // False as well when the file is already gone.
    return QFile::remove(m_layoutPath);
}

void QmlFixture::setSetting(const QString& key, const QString& value)
{
    DB::Settings::setValue(key, value);
}

void QmlFixture::resetSetting(const QString& key)
{
    DB::Settings::resetValue(key);
}

namespace {

// Runs the event loop until the check passes or the time is up.
bool waitUntil(const std::function<bool()>& check, int timeoutMs = 15000)
{
    // Polls every 10 ms while processing events, so the doors' signals and queued timers run in
    // between. The check runs once more after the deadline, so a condition met during the last
    // wait still passes.
    QDeadlineTimer deadline(timeoutMs);
    while (!check() && !deadline.hasExpired())
        QTest::qWait(10);
    return check();
}

// The boards of the doors' locks count up from 1, their sensors' from 11.
constexpr int kSensorBoardOffset = 10;
// The reading every door's sensor board gets when the door is added or brought back to rest.
constexpr int kRestingTemperature = 25;

} // namespace

int QmlFixture::boardOf(QObject* door) const
{
    const auto* handle = qobject_cast<Door*>(door);
    // Anything that is not a Door, or a door not added here, maps to board 0; addDoor's boards
    // start at 1.
    return handle ? m_boards.value(handle->getNumber(), 0) : 0;
}

QObject* QmlFixture::addDoor(const QString& number, bool sensor)
{
    Cabinet& cabinet = *m_backEnd.cabinet;
    if (!m_boards.contains(number)) {
        // Boards go out in order of first call: the first number gets lock board 1 and sensor
        // board 11, the third gets 3 and 13.
        const int board = m_boards.size() + 1;
        QVariantMap fields{{"number", number}, {"board", board}};
        if (sensor)
            fields.insert(QStringLiteral("sensor"), board + kSensorBoardOffset);
        // The reading is set before the door is stored and loaded, so the first sensor poll
        // already finds it.
        cabinet.setTemperature(board + kSensorBoardOffset, kRestingTemperature);
        Cabinet::storeDoor(fields);
        m_boards.insert(number, board);
        // The manager only learns of a new door through a full reload of the stored doors.
        if (!cabinet.reload())
            qCritical() << "QML fixture: the doors did not load again";
        return cabinet.manager->getDoor(number);
    }
    // Later calls do not reload: they put the existing door back to rest in place.
    Door* door = cabinet.manager->getDoor(number);
    if (!door)
        return nullptr;
    // Sensor reads are made to succeed again before the reading is reset, so the next poll sees
    // 25.
    const int board = m_boards.value(number);
    cabinet.setSensorFailing(board + kSensorBoardOffset, false);
    setTemperature(door, kRestingTemperature);
    closeByHand(door);
    if (door->isInhibited())
        door->setInhibitedByMaintenance(false);
    door->setTempAlarmed(false);
    door->terminate();
    return door;
}

namespace {

// Waits for the door's settled report (its state after the reeds have been
// still a while) and for the check.
bool waitSettled(QSignalSpy& reported, const std::function<bool()>& check)
{
    return waitUntil([&reported, &check] { return reported.count() > 0 && check(); });
}

} // namespace

bool QmlFixture::openByHand(QObject* door)
{
    auto* handle = qobject_cast<Door*>(door);
    if (!handle)
        return false;
    // The spy is made before the reed changes, so no report can slip past it.
    QSignalSpy reported(handle, &Door::doorStateChanged);
    m_backEnd.cabinet->setReed(boardOf(door), true);
    // Passes only once a report has come and the door is seen open.
    return waitSettled(reported, [handle] { return handle->isDoorOpened(); });
}

bool QmlFixture::openOnRequest(QObject* door)
{
    auto* handle = qobject_cast<Door*>(door);
    if (!handle)
        return false;
    QSignalSpy reported(handle, &Door::doorStateChanged);
    // The lock command goes to the scripted board, whose reply sets the reed open unless the board
    // is stuck or busy.
    handle->open();
    return waitSettled(reported, [handle] { return handle->isDoorOpened(); });
}

bool QmlFixture::closeByHand(QObject* door)
{
    auto* handle = qobject_cast<Door*>(door);
    if (!handle)
        return false;
    const auto settledClosed = [handle] { return handle->isDoorClosed() && !handle->isOpenRequested(); };
    // A door already closed with no open request returns at once. Setting the reed to its current
    // state need not bring a report, and the wait would run its full 15 s.
    if (settledClosed())
        return true;
    QSignalSpy reported(handle, &Door::doorStateChanged);
    m_backEnd.cabinet->setReed(boardOf(door), false);
    return waitSettled(reported, settledClosed);
}

void QmlFixture::setTemperature(QObject* door, double celsius)
{
    // The sensor sits on the lock board plus 10: a door on board 2 reads from board 12, and an
    // unknown door from board 10.
    m_backEnd.cabinet->setTemperature(boardOf(door) + kSensorBoardOffset, celsius);
}

void QmlFixture::setSensorFailing(QObject* door, bool failing)
{
    m_backEnd.cabinet->setSensorFailing(boardOf(door) + kSensorBoardOffset, failing);
}

void QmlFixture::setTemperatureAlarm(QObject* door, bool alarmed)
{
    // Anything other than a Door is left as it is.
    if (auto* handle = qobject_cast<Door*>(door))
        handle->setTempAlarmed(alarmed);
}

void QmlFixture::assign(QObject* door)
{
    auto* handle = qobject_cast<Door*>(door);
    // Needs a stored record, because the assignment links the record's id.
    if (!handle || !handle->getDoorRecord())
        return;
    // Static, so parcel ids count up across every back end of the run: 901 as QML-901, then 902 as
    // QML-902.
    static int parcelId = 900;
    ++parcelId;
    auto pickup = DB::ParcelPickup::create();
    pickup->setParcelId(parcelId);
    pickup->setNumber(QStringLiteral("QML-%1").arg(parcelId));
    pickup->setState(DB::ParcelPickupState::Ready);
    pickup->setAgentType(DB::ParcelPickupAgentType::SourceCode);
    pickup->save();
    auto assignment = DB::ParcelDoorAssignment::create();
    assignment->setDoorId(handle->getDoorRecord()->getId());
    assignment->setParcelPickupId(pickup->getId());
    assignment->save();
    // As the door manager does when it reloads the door.
    handle->reloadFromDatabase();
}

void QmlFixture::setAvailable(const QString& counter, uint value)
{
    Kelvora::GUI::ParcelManager& parcels = *m_backEnd.parcels;
    using Setter = void (Kelvora::GUI::ParcelManager::*)(uint);
    // Property names of the counters mapped to their setters, built on the first call.
    static const QHash<QString, Setter> setters{
        {"ambientSmallAvailable", &Kelvora::GUI::ParcelManager::setAmbientSmall},
        {"ambientMediumAvailable", &Kelvora::GUI::ParcelManager::setAmbientMedium},
        {"ambientLargeAvailable", &Kelvora::GUI::ParcelManager::setAmbientLarge},
        {"ambientExtraLargeAvailable", &Kelvora::GUI::ParcelManager::setAmbientExtraLarge},
        {"cooledSmallAvailable", &Kelvora::GUI::ParcelManager::setCooledSmall},
        {"cooledMediumAvailable", &Kelvora::GUI::ParcelManager::setCooledMedium},
        {"cooledLargeAvailable", &Kelvora::GUI::ParcelManager::setCooledLarge},
        {"cooledExtraLargeAvailable", &Kelvora::GUI::ParcelManager::setCooledExtraLarge},
        {"frozenSmallAvailable", &Kelvora::GUI::ParcelManager::setFrozenSmall},
        {"frozenMediumAvailable", &Kelvora::GUI::ParcelManager::setFrozenMedium},
        {"frozenLargeAvailable", &Kelvora::GUI::ParcelManager::setFrozenLarge},
        {"frozenExtraLargeAvailable", &Kelvora::GUI::ParcelManager::setFrozenExtraLarge},
    };
    const auto found = setters.constFind(counter);
    // An unknown name is logged and ignored; the counters stay as they were.
    if (found == setters.constEnd()) {
        qCritical() << "QML fixture: no counter" << counter;
        return;
    }
    (parcels.*(*found))(value);
}

void QmlFixture::startRecording()
{
    // Repeating the call for the same fixture keeps the chain. Another fixture's recording is
    // stopped first, so only one recording handler is installed at a time.
    if (s_recorder == this)
        return;
    stopRecording();
    s_recorder = this;
    // The handler current now becomes the one every message chains to. When a test case starts,
    // that is the test log's handler.
    s_previousHandler = qInstallMessageHandler(&recordScriptMessages);
}

void QmlFixture::stopRecording()
{
    // With no recording there is no handler to restore.
    if (!s_recorder)
        return;
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    s_recorder = nullptr;
}

void QmlFixture::markTranslations(bool on)
{
    // Turning marking on twice, or off while it is off, changes nothing.
    if (on == bool(m_marking))
        return;
    if (on) {
        m_marking = std::make_unique<MarkingTranslator>();
        QCoreApplication::installTranslator(m_marking.get());
    } else {
        // Removed from the application before the object is destroyed.
        QCoreApplication::removeTranslator(m_marking.get());
        m_marking.reset();
    }
}

QStringList QmlFixture::takeWarnings()
{
    QStringList taken;
    taken.swap(m_warnings);
    // Unlike takeMessages this notifies, because QML binds to the warnings property.
    emit warningsChanged();
    return taken;
}

QmlBackEnd::QmlBackEnd()
{
    const QString layoutPath = directory.filePath(QStringLiteral("layout-spec.json"));
    // The layout is a copy in the temporary folder, made writable by its owner, so writeLayout and
    // removeLayout never touch the source.
    QFile::copy(QStringLiteral(LOCKER_QML_TEST_LAYOUT), layoutPath);
    QFile::setPermissions(layoutPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    Gui::registerQmlTypes();
    theme = std::make_unique<UIThemeSpec>();
    settings = std::make_unique<QmlSettingsWrapper>();
    layout = std::make_unique<LockerLayoutSpecification>(layoutPath);
    fixture = std::make_unique<QmlFixture>(*this, layoutPath);
    // Without a database there is no cabinet or parcel manager and ready stays false;
    // qmlEngineAvailable then ends the run.
    if (!database.isValid())
        return;
    cabinet = std::make_unique<Cabinet>();
    // True only if the cabinet's discovery loaded the doors within its wait.
    ready = cabinet->start();
    // The parcel doors at the program's own intervals: an opening at the
    // cabinet's can outlast their confirmation check.
    parcels = std::make_unique<Kelvora::GUI::ParcelManager>(*cabinet->manager, nullptr);
}

void QmlBackEnd::registerWith(QQmlEngine& engine)
{
    // The names and the order of the program entry.
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("dbSettings"), settings.get());
    context->setContextProperty(QStringLiteral("doorManager"), cabinet->manager.get());
    context->setContextProperty(QStringLiteral("parcelManager"), parcels.get());
    context->setContextProperty(QStringLiteral("AppStyle"), theme.get());
    context->setContextProperty(QStringLiteral("lockerSpecs"), layout.get());
    context->setContextProperty(QStringLiteral("fixture"), fixture.get());
}

QmlBackEnd::~QmlBackEnd()
{
    // A fixture still recording is unhooked first, so the message handler never reaches a freed
    // fixture.
    if (s_recorder == fixture.get())
        fixture->stopRecording();
    // The parcel manager goes before the doors it holds, the cabinet before
    // the database.
    fixture.reset();
    parcels.reset();
    // The database and directory are declared first, so they are destroyed after everything reset
    // here.
    cabinet.reset();
}

QmlTestSetup::QmlTestSetup() = default;

QmlTestSetup::~QmlTestSetup() = default;

// Suites with no objects of their own keep this empty default.
void QmlTestSetup::registerObjects(QQmlEngine&, QmlBackEnd&) {}

void QmlTestSetup::applicationAvailable()
{
    // Offscreen there is no OpenGL; the software renderer draws the same
    // scenes, and does so on every machine.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    // The previous file's engine is gone by now; so goes what it saw. The
    // database must close before the next one opens.
    m_backEnd.reset();
    m_backEnd = std::make_unique<QmlBackEnd>();
    // A broken database, or doors that did not load, ends the whole run instead of failing every
    // test.
    if (!m_backEnd->database.isValid())
        qFatal("QML test database: %s", qPrintable(m_backEnd->database.errorString()));
    if (!m_backEnd->isReady())
        qFatal("QML test setup: the cabinet's doors did not load");

    QmlFixture* fixture = m_backEnd->fixture.get();
    // The fixture is the connection's context, so the connection ends when the back end destroys
    // it.
    QObject::connect(engine, &QQmlEngine::warnings, fixture, [fixture](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            fixture->recordWarning(warning.toString());
    });

    m_backEnd->registerWith(*engine);

    // LockerTestCase, the base of the tests.
    engine->addImportPath(QStringLiteral(LOCKER_QML_TEST_IMPORTS));

    // Runs after the common properties, so a suite may set a name of its own over one of them.
    registerObjects(*engine, *m_backEnd);
}

void QmlTestSetup::cleanupTestCase()
{
    // The last file's back end, with its database, goes when the suite ends.
    m_backEnd.reset();
}

} // namespace TestSupport
