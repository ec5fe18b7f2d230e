// The QML wrappers of pickup and history records and of accepted PINs: the
// enumerations the pages read, the accessors over shared records, the
// unconstructed objects QML makes, the life-cycle trace, and what QML may
// create.

#include "frontendrig.h"

#include "diagnostics/debugengine.h"
#include "gui/access.h"
#include "gui/qmlrecordwrappers.h"
#include "gui/qmlregistration.h"
#include "support/messagecapture.h"
#include "support/testdatabase.h"

#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

using namespace FrontEndTest;

namespace {

// Builds pickup and history records in a test database through the shared rig helpers, wraps them
// in the QML wrapper classes, and reads and writes them through the QObject property system,
// directly or from small QML components. Log output is caught with MessageCapture so the tests can
// check which critical and trace lines a wrapper wrote and how many. The QML types are registered
// once in initTestCase, before any component imports the record module. Tests that touch stored
// rows open their own TestDatabase; the rest work on records made in memory with create(). This
// helper adopts the record that findByPk loads for the new pickup's id into a shared pointer,
// which is what the wrappers take.
std::shared_ptr<DB::ParcelPickup> storedPickup(const PickupRow& row)
{
    return std::shared_ptr<DB::ParcelPickup>(DB::ParcelPickup::findByPk(addPickup(row)));
}

// The component is built with an empty URL and the error text is written whether or not creation
// succeeded, so callers test the returned pointer first. Every caller declares its engine before
// the result, so the object is destroyed before the engine.
std::unique_ptr<QObject> createQml(QQmlEngine& engine, const QByteArray& source, QString* error = nullptr)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (error)
        *error = component.errorString();
    return object;
}

// A substring match over every captured message, stopping at the first hit.
bool logged(const TestSupport::MessageCapture& capture, const QString& text)
{
    for (const QString& message : capture.messages()) {
        if (message.contains(text))
            return true;
    }
    return false;
}

} // namespace

class TestQmlRecordWrappers : public QObject
{
    Q_OBJECT

private slots:
    // Registration must come before any test that imports the record module or makes a wrapper
    // from QML.
    void initTestCase() { Gui::registerQmlTypes(); }

    void enumerationsInQml();
    void agentTypesDeclaredInRecordOrder();
    void pickupAccessors();
    void nullPaymentStatusReadsPaid();
    void refusedSettersChangeNothing();
    void accessId_data();
    void accessId();
    void parcelPickupIsANewWrapperAtEachRead();
    void unconstructedObjects_data();
    void unconstructedObjects();
    void qmlMadeWrapperReadsNothing();
    void factories();
    void lifeCycleTrace();
    void access();
};

// The expected list traces the enum values: the pickup states run 1 to 8 in the order listed,
// PaymentStatus_Paid is 1 and Pending is 2, the history wrapper reports State_Ready as 3 and
// Pending as 2 like the pickup, and its agent types run SourceCode 1, Transporter 2, ParcelClient
// 3, PaymentPassword 4.
void TestQmlRecordWrappers::enumerationsInQml()
{
    QQmlEngine engine;
    QString error;
    const auto object = createQml(engine, R"(
        import QtQml 2.0
        import nordaxis.db 1.0
        QtObject {
            property var values: [ParcelPickup.State_New, ParcelPickup.State_Loading, ParcelPickup.State_Ready,
                                  ParcelPickup.State_Modified, ParcelPickup.State_Deleted, ParcelPickup.State_Finished,
                                  ParcelPickup.State_PickedUp, ParcelPickup.State_PickedUpError,
                                  ParcelPickup.PaymentStatus_Paid, ParcelPickup.PaymentStatus_Pending,
                                  ParcelPickupHistory.State_Ready, ParcelPickupHistory.PaymentStatus_Pending,
                                  ParcelPickupHistory.AgentType_SourceCode, ParcelPickupHistory.AgentType_Transporter,
                                  ParcelPickupHistory.AgentType_ParcelClient, ParcelPickupHistory.AgentType_PaymentPassword]
        })",
                                  &error);
    QVERIFY2(object, qPrintable(error));
    const QVariantList values = object->property("values").toList();
    QVariantList expected;
    for (int value : {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 2, 1, 2, 3, 4})
        expected << value;
    QCOMPARE(values, expected);
}

// QMetaEnum keys follow declaration order, not value order: key index 1 is ParcelClient with value
// 3 and index 2 is Transporter with value 2, so this pins the declaration order while the values
// stay those QML reads.
void TestQmlRecordWrappers::agentTypesDeclaredInRecordOrder()
{
    const QMetaEnum agents = QMetaEnum::fromType<DB::QML::ParcelPickupHistory::AgentType>();
    QCOMPARE(agents.keyCount(), 4);
    QCOMPARE(QByteArray(agents.key(1)), QByteArray("AgentType_ParcelClient"));
    QCOMPARE(agents.value(1), 3);
    QCOMPARE(QByteArray(agents.key(2)), QByteArray("AgentType_Transporter"));
    QCOMPARE(agents.value(2), 2);
}

void TestQmlRecordWrappers::pickupAccessors()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // An unpaid pickup with amount "12.50" must read back as PaymentStatus_Pending with the same
    // amount string.
    const auto record = storedPickup(PickupRow("AB123").inState(DB::ParcelPickupState::Modified).unpaid("12.50"));
    DB::QML::ParcelPickup wrapper(record);
    // The wrapper holds the caller's record itself, both as the raw pointer and as the same shared
    // owner, so a write through the wrapper is visible through record.
    QCOMPARE(wrapper.getCppObject(), record.get());
    QCOMPARE(wrapper.getSharedCppObject(), record);
    QCOMPARE(wrapper.property("id").toInt(), record->getId());
    QCOMPARE(wrapper.property("parcelId").toInt(), record->getParcelId());
    QCOMPARE(wrapper.property("number").toString(), QStringLiteral("AB123"));
    QCOMPARE(wrapper.property("state").toInt(), int(DB::QML::ParcelPickup::State_Modified));
    QCOMPARE(wrapper.property("paymentStatus").toInt(), int(DB::QML::ParcelPickup::PaymentStatus_Pending));
    QCOMPARE(wrapper.property("paymentAmount").toString(), QStringLiteral("12.50"));
    QCOMPARE(wrapper.property("createdAt").toDateTime(), record->getCreatedAt());

    // A setter changes the shared record and marks it dirty; nothing is saved.
    QVERIFY(wrapper.setProperty("state", int(DB::QML::ParcelPickup::State_Ready)));
    QVERIFY(wrapper.setProperty("paymentStatus", int(DB::QML::ParcelPickup::PaymentStatus_Paid)));
    QVERIFY(wrapper.setProperty("number", QStringLiteral("CD456")));
    QCOMPARE(record->getState(), DB::ParcelPickupState::Ready);
    // The record's payment status is optional and is dereferenced here; it has just been set to
    // Paid.
    QCOMPARE(*record->getPaymentStatus(), DB::PaymentStatus::Paid);
    QVERIFY(record->dirtyState() && record->dirtyNumber());
    // findByPk loads the row again from the database, which still holds the number the pickup was
    // stored with.
    QCOMPARE(DB::ParcelPickup::findByPk(record->getId())->getNumber(), QStringLiteral("AB123"));
}

// A record fresh from create() has no payment status, and each wrapper reports that as 1, the
// value of PaymentStatus_Paid.
void TestQmlRecordWrappers::nullPaymentStatusReadsPaid()
{
    auto pickup = std::shared_ptr<DB::ParcelPickup>(DB::ParcelPickup::create());
    QVERIFY(!pickup->getPaymentStatus());
    QCOMPARE(DB::QML::ParcelPickup(pickup).property("paymentStatus").toInt(), 1);
    auto history = std::shared_ptr<DB::ParcelPickupHistory>(DB::ParcelPickupHistory::create());
    QCOMPARE(DB::QML::ParcelPickupHistory(history).property("paymentStatus").toInt(), 1);
}

// The record's own refusals are logged; the record keeps its value and no
// exception leaves the wrapper.
void TestQmlRecordWrappers::refusedSettersChangeNothing()
{
    auto pickup = std::shared_ptr<DB::ParcelPickup>(DB::ParcelPickup::create());
    pickup->setState(DB::ParcelPickupState::Ready);
    DB::QML::ParcelPickup wrapper(pickup);
    TestSupport::MessageCapture capture;
    // 9 lies outside the pickup states 1 to 8, so the record refuses it and the wrapper logs the
    // refusal under its own method name.
    wrapper.setState(DB::QML::ParcelPickup::State(9));
    QCOMPARE(pickup->getState(), DB::ParcelPickupState::Ready);
    QVERIFY(logged(capture, QStringLiteral("[DB::QML::ParcelPickup::setState] failed: Invalid enum value")));

    auto history = std::shared_ptr<DB::ParcelPickupHistory>(DB::ParcelPickupHistory::create());
    history->setAgentType(DB::ParcelPickupAgentType::Transporter);
    DB::QML::ParcelPickupHistory historyWrapper(history);
    // 0 lies below the first agent type (1), so the record keeps Transporter; only the value is
    // checked here, not the log.
    historyWrapper.setAgentType(DB::QML::ParcelPickupHistory::AgentType(0));
    QCOMPARE(history->getAgentType(), DB::ParcelPickupAgentType::Transporter);
}

// written is passed to setAccessId, read is the expected result (a null Int means the id was
// cleared), and refused says whether a critical line must be logged. A string "42" and a double
// 42.0 are refused even though both convert to 42, so the starting 7 stays.
void TestQmlRecordWrappers::accessId_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read");
    QTest::addColumn<bool>("refused");
    QTest::newRow("an int") << QVariant(42) << QVariant(42) << false;
    QTest::newRow("a null QVariant clears it") << QVariant() << QVariant(QVariant::Int) << false;
    QTest::newRow("a null int clears it") << QVariant(QVariant::Int) << QVariant(QVariant::Int) << false;
    QTest::newRow("a string is refused") << QVariant(QStringLiteral("42")) << QVariant(7) << true;
    QTest::newRow("a double is refused") << QVariant(42.0) << QVariant(7) << true;
}

// Every row starts from an access id of 7 and checks that getAccessId gives an Int QVariant each
// time, null only when the id was cleared.
void TestQmlRecordWrappers::accessId()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);
    QFETCH(bool, refused);
    auto history = std::shared_ptr<DB::ParcelPickupHistory>(DB::ParcelPickupHistory::create());
    history->setAccessId(DB::optional<int>(7));
    DB::QML::ParcelPickupHistory wrapper(history);
    TestSupport::MessageCapture capture;
    wrapper.setAccessId(written);
    const QVariant value = wrapper.getAccessId();
    QCOMPARE(value.userType(), int(QMetaType::Int));
    QCOMPARE(value.isNull(), read.isNull());
    if (!read.isNull())
        QCOMPARE(value.toInt(), read.toInt());
    QCOMPARE(logged(capture, QStringLiteral("[CRITICAL] [DB::QML::ParcelPickupHistory::setAccessId] Invalid input type")),
             refused);
}

void TestQmlRecordWrappers::parcelPickupIsANewWrapperAtEachRead()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    // Storing a pickup also leaves exactly one history row for it, with agent type SourceCode and
    // state Ready.
    const int id = addPickup(PickupRow("P-77"));
    const std::vector<std::unique_ptr<DB::ParcelPickupHistory>> rows = historyOf(id);
    QCOMPARE(rows.size(), std::size_t(1));
    // rows owns its records through unique_ptr, so the wrapper gets a clone in a shared pointer;
    // changes made through the wrapper below do not reach rows.
    DB::QML::ParcelPickupHistory wrapper(std::shared_ptr<DB::ParcelPickupHistory>(rows[0]->clone()));
    QCOMPARE(wrapper.property("parcelPickupId").toInt(), id);
    QCOMPARE(wrapper.property("agentType").toInt(), int(DB::QML::ParcelPickupHistory::AgentType_SourceCode));
    QCOMPARE(wrapper.property("state").toInt(), int(DB::QML::ParcelPickupHistory::State_Ready));

    // Each getParcelPickup call loads the pickup again and returns a new parentless wrapper over a
    // new record, which the caller owns; here unique_ptr frees both.
    const std::unique_ptr<DB::QML::ParcelPickup> first(wrapper.getParcelPickup());
    const std::unique_ptr<DB::QML::ParcelPickup> second(wrapper.getParcelPickup());
    QVERIFY(first && second);
    QVERIFY(first.get() != second.get());
    QVERIFY(first->getCppObject() != second->getCppObject());
    QCOMPARE(first->getNumber(), QStringLiteral("P-77"));
    QCOMPARE(second->getId(), id);
    QCOMPARE(first->parent(), nullptr);

    // The row of a pickup that is gone has no pickup to wrap.
    wrapper.getCppObject()->setParcelPickupId(id + 1000);
    // No pickup has id + 1000, so there is nothing to load and the call gives null.
    QCOMPARE(wrapper.getParcelPickup(), nullptr);

    // Read as a property, QML frees each wrapper: the leak checker sees it.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("history"), &wrapper);
    // The id is put back before QML reads parcelPickup, so the binding finds the stored pickup
    // again.
    wrapper.getCppObject()->setParcelPickupId(id);
    QString error;
    const auto object = createQml(engine, R"(
        import QtQml 2.0
        QtObject { property string number: history.parcelPickup.number }
    )",
                                  &error);
    QVERIFY2(object, qPrintable(error));
    QCOMPARE(object->property("number").toString(), QStringLiteral("P-77"));
}

// wrapper and accessor form the expected log prefix, property is the name read or written, and
// written decides the direction: an invalid QVariant means the row reads, a valid one means it
// writes. The type of read picks the default to compare; getAccessId and getParcelPickup have no
// type, so an unconstructed wrapper must give an invalid QVariant or a null object rather than the
// null Int a cleared id gives.
void TestQmlRecordWrappers::unconstructedObjects_data()
{
    QTest::addColumn<QString>("wrapper");
    QTest::addColumn<QString>("accessor");
    QTest::addColumn<QVariant>("read");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("written");

    const QString pickup = QStringLiteral("ParcelPickup");
    const QString history = QStringLiteral("ParcelPickupHistory");
    QTest::newRow("pickup id") << pickup << "getId" << QVariant(0) << "id" << QVariant();
    QTest::newRow("pickup parcelId") << pickup << "getParcelId" << QVariant(0) << "parcelId" << QVariant();
    QTest::newRow("pickup number") << pickup << "getNumber" << QVariant(QString()) << "number" << QVariant();
    QTest::newRow("pickup state") << pickup << "getState" << QVariant(0) << "state" << QVariant();
    QTest::newRow("pickup amount") << pickup << "getPaymentAmount" << QVariant(QString()) << "paymentAmount"
                                   << QVariant();
    QTest::newRow("pickup payment") << pickup << "getPaymentStatus" << QVariant(0) << "paymentStatus" << QVariant();
    QTest::newRow("pickup created") << pickup << "getCreatedAt" << QVariant(QDateTime()) << "createdAt"
                                    << QVariant();
    QTest::newRow("pickup updated") << pickup << "getUpdatedAt" << QVariant(QDateTime()) << "updatedAt"
                                    << QVariant();
    QTest::newRow("set pickup id") << pickup << "setId" << QVariant() << "id" << QVariant(3);
    QTest::newRow("set pickup parcelId") << pickup << "setParcelId" << QVariant() << "parcelId" << QVariant(3);
    QTest::newRow("set pickup number") << pickup << "setNumber" << QVariant() << "number" << QVariant("X");
    QTest::newRow("set pickup state") << pickup << "setState" << QVariant() << "state" << QVariant(3);
    QTest::newRow("set pickup amount") << pickup << "setPaymentAmount" << QVariant() << "paymentAmount"
                                       << QVariant("1");
    QTest::newRow("set pickup payment") << pickup << "setPaymentStatus" << QVariant() << "paymentStatus"
                                        << QVariant(1);
    QTest::newRow("set pickup created") << pickup << "setCreatedAt" << QVariant() << "createdAt"
                                        << QVariant(QDateTime::currentDateTimeUtc());
    QTest::newRow("set pickup updated") << pickup << "setUpdatedAt" << QVariant() << "updatedAt"
                                        << QVariant(QDateTime::currentDateTimeUtc());

    QTest::newRow("history id") << history << "getId" << QVariant(0) << "id" << QVariant();
    QTest::newRow("history pickup id") << history << "getParcelPickupId" << QVariant(0) << "parcelPickupId"
                                       << QVariant();
    QTest::newRow("history when") << history << "getWhen" << QVariant(QDateTime()) << "when" << QVariant();
    QTest::newRow("history state") << history << "getState" << QVariant(0) << "state" << QVariant();
    QTest::newRow("history payment") << history << "getPaymentStatus" << QVariant(0) << "paymentStatus"
                                     << QVariant();
    QTest::newRow("history agent") << history << "getAgentType" << QVariant(0) << "agentType" << QVariant();
    QTest::newRow("history access") << history << "getAccessId" << QVariant() << "accessId" << QVariant();
    QTest::newRow("history pickup") << history << "getParcelPickup" << QVariant() << "parcelPickup" << QVariant();
    QTest::newRow("set history id") << history << "setId" << QVariant() << "id" << QVariant(3);
    QTest::newRow("set history pickup id") << history << "setParcelPickupId" << QVariant() << "parcelPickupId"
                                           << QVariant(3);
    QTest::newRow("set history when") << history << "setWhen" << QVariant() << "when"
                                      << QVariant(QDateTime::currentDateTimeUtc());
    QTest::newRow("set history state") << history << "setState" << QVariant() << "state" << QVariant(3);
    QTest::newRow("set history payment") << history << "setPaymentStatus" << QVariant() << "paymentStatus"
                                         << QVariant(1);
    QTest::newRow("set history agent") << history << "setAgentType" << QVariant() << "agentType" << QVariant(2);
    QTest::newRow("set history access") << history << "setAccessId" << QVariant() << "accessId" << QVariant(3);
}

// Every accessor of a wrapper without record logs its own name and gives a
// default; a setter does nothing.
void TestQmlRecordWrappers::unconstructedObjects()
{
    QFETCH(QString, wrapper);
    QFETCH(QString, accessor);
    QFETCH(QVariant, read);
    QFETCH(QString, property);
    QFETCH(QVariant, written);
    std::unique_ptr<QObject> object;
    if (wrapper == QLatin1String("ParcelPickup"))
        object = std::make_unique<DB::QML::ParcelPickup>();
    else
        object = std::make_unique<DB::QML::ParcelPickupHistory>();

    TestSupport::MessageCapture capture;
    if (written.isValid()) {
        object->setProperty(qPrintable(property), written);
    } else {
        // A read through the property system calls the getter the row names, for instance number
        // calls getNumber.
        const QVariant value = object->property(qPrintable(property));
        if (property == QLatin1String("parcelPickup"))
            QCOMPARE(value.value<QObject*>(), nullptr);
        else if (read.userType() == QMetaType::Int)
            QCOMPARE(value.toInt(), 0);
        else if (read.userType() == QMetaType::QString)
            QCOMPARE(value.toString(), QString());
        else if (read.userType() == QMetaType::QDateTime)
            QVERIFY(!value.toDateTime().isValid());
        else
            QVERIFY(!value.isValid());
    }
    const QStringList messages = capture.messages();
    QCOMPARE(messages.size(), 1);
    const QString text = QStringLiteral("[CRITICAL] [DB::QML::%1::%2] Use of unconstructed object").arg(wrapper, accessor);
    QVERIFY2(messages.at(0).startsWith(text), qPrintable(messages.at(0)));
    QVERIFY2(messages.at(0).contains(QStringLiteral("DB::QML::%1(0x").arg(wrapper)), qPrintable(messages.at(0)));
}

// `ParcelPickup {}` in QML uses the constructor without a record, so the binding reads an empty
// number and the getter logs a critical line; the capture is opened before the component is
// created.
void TestQmlRecordWrappers::qmlMadeWrapperReadsNothing()
{
    QQmlEngine engine;
    TestSupport::MessageCapture capture;
    QString error;
    const auto object = createQml(engine, R"(
        import QtQml 2.0
        import nordaxis.db 1.0
        QtObject {
            property ParcelPickup pickup: ParcelPickup {}
            property string number: pickup.number
        })",
                                  &error);
    QVERIFY2(object, qPrintable(error));
    QCOMPARE(object->property("number").toString(), QString());
    QVERIFY(logged(capture, QStringLiteral("[CRITICAL] [DB::QML::ParcelPickup::getNumber] Use of unconstructed object")));
}

void TestQmlRecordWrappers::factories()
{
    // A null record gives no wrapper at all, for both record kinds.
    QCOMPARE(DB::QML::createFromCpp(std::shared_ptr<DB::ParcelPickup>()), nullptr);
    QCOMPARE(DB::QML::createFromCpp(std::shared_ptr<DB::ParcelPickupHistory>()), nullptr);
    QObject parent;
    auto record = std::shared_ptr<DB::ParcelPickup>(DB::ParcelPickup::create());
    DB::QML::ParcelPickup* wrapper = DB::QML::createFromCpp(record, &parent);
    QVERIFY(wrapper);
    QCOMPARE(wrapper->parent(), &parent);
    QCOMPARE(wrapper->getSharedCppObject(), record);
    // The count is 2 because the local record and the new wrapper each hold a reference; parent
    // owns the wrapper and deletes it when it goes out of scope.
    QCOMPARE(record.use_count(), 2L);
}

void TestQmlRecordWrappers::lifeCycleTrace()
{
    auto record = std::shared_ptr<DB::ParcelPickup>(DB::ParcelPickup::create());
    auto history = std::shared_ptr<DB::ParcelPickupHistory>(DB::ParcelPickupHistory::create());
    {
        TestSupport::MessageCapture capture;
        // Before any diagnostics manager enables the life-cycle category, constructing a wrapper
        // writes no trace.
        DB::QML::ParcelPickup quiet(record);
        QVERIFY(!logged(capture, QStringLiteral("DEBUG DB::QML")));
    }

    DebugEngine::Manager diagnostics;
    diagnostics.set_default_enable_eval_function([](const DebugEngine::Manager::Context& context) {
        // Only the category "DB::Object::life_cycle" gets bit 1; every other category gets 0 and
        // stays silent.
        return DebugEngine::Bits(qstrcmp(context.category, "DB::Object::life_cycle") == 0 ? 1 : 0);
    });
    TestSupport::MessageCapture capture;
    {
        DB::QML::ParcelPickup pickupWrapper(record);
        DB::QML::ParcelPickupHistory historyWrapper(history);
        // The block ends in reverse order of construction: qmlMade first, then historyWrapper,
        // then pickupWrapper.
        DB::QML::ParcelPickup qmlMade;
    }
    QStringList traces;
    for (const QString& message : capture.messages()) {
        if (message.startsWith(QLatin1String("DEBUG DB::QML")))
            traces << message.section(QLatin1Char(' '), 0, 1);
    }
    // Three wrappers give only two constructor traces, because the constructor without a record
    // writes none, but all three destructors trace, in the reverse order of construction.
    QCOMPARE(traces, (QStringList{"DEBUG DB::QML::ParcelPickup::ParcelPickup",
                                  "DEBUG DB::QML::ParcelPickupHistory::ParcelPickupHistory",
                                  "DEBUG DB::QML::ParcelPickup::~ParcelPickup",
                                  "DEBUG DB::QML::ParcelPickupHistory::~ParcelPickupHistory",
                                  "DEBUG DB::QML::ParcelPickup::~ParcelPickup"}));
}

void TestQmlRecordWrappers::access()
{
    TestSupport::TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.errorString()));
    addCourier(17, QStringLiteral("1001"), QStringLiteral("4321"));
    // The wrapper takes the record that findByPk loads for the courier stored with id 17; a
    // wrapper over nullptr reads id 0 instead.
    Access access(DB::Access::findByPk(17));
    QCOMPARE(access.property("id").toInt(), 17);
    QCOMPARE(access.parent(), nullptr);
    QCOMPARE(Access(nullptr).getId(), 0);

    // QML reads it but cannot make one.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("accepted"), &access);
    QString error;
    const auto reader = createQml(engine, "import QtQml 2.0\nQtObject { property int id: accepted.id }", &error);
    QVERIFY2(reader, qPrintable(error));
    QCOMPARE(reader->property("id").toInt(), 17);
    // The import succeeds but making an Access fails; the refusal text comes from the
    // registration.
    const auto made = createQml(engine, "import QtQml 2.0\nimport nordaxis 1.0\nQtObject { property var a: Access {} }",
                                &error);
    QVERIFY(!made);
    QVERIFY2(error.contains(QStringLiteral("Proxy to DB value only type")), qPrintable(error));
}

QTEST_MAIN(TestQmlRecordWrappers)
#include "tst_qmlrecordwrappers.moc"
