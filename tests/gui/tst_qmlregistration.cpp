// The types the pages import are known under their modules, names and
// versions, creatable or not as the pages need them, and their pointers
// travel in signals and QVariants.

#include "gui/qmlregistration.h"

#include <QMetaType>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

// Registers the QML types before any test and checks the result two ways: by compiling a one-line
// component that imports a module and makes a type, and by looking up pointer type names in the
// meta-type system. Each row of types() builds its own engine, so the only state rows share is the
// process-wide registration. A row either expects the made object's C++ class name or, when that
// is empty, expects creation to fail with an error containing a given text.
class TestQmlRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Gui::registerQmlTypes();
        // A second call (a second engine of the same process) is harmless.
        Gui::registerQmlTypes();
    }

    void types_data();
    void types();
    void pointerTypes_data();
    void pointerTypes();
};

// The QML name and the C++ class can differ: LockerDoor is made as class Door, and the record
// wrappers report their namespaced class names. The last three rows show that each type is known
// in one module only and only at version 1.0.
void TestQmlRegistration::types_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("type");
    // The class of the made object; empty when QML must refuse to make one.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("Parcel") << "nordaxis 1.0" << "Parcel" << "Parcel" << "";
    QTest::newRow("ParcelDoor") << "nordaxis 1.0" << "ParcelDoor" << "ParcelDoor" << "";
    QTest::newRow("LockerDoor") << "nordaxis 1.0" << "LockerDoor" << "Door" << "";
    QTest::newRow("QmlListModelWrapper") << "nordaxis 1.0" << "QmlListModelWrapper" << "QmlListModelWrapper" << "";
    QTest::newRow("QmlListModelProxy") << "nordaxis 1.0" << "QmlListModelProxy" << "QmlListModelProxy" << "";
    QTest::newRow("Access is not creatable") << "nordaxis 1.0" << "Access" << ""
                                             << "Proxy to DB value only type";
    QTest::newRow("ParcelPickup") << "nordaxis.db 1.0" << "ParcelPickup" << "DB::QML::ParcelPickup" << "";
    QTest::newRow("ParcelPickupHistory") << "nordaxis.db 1.0" << "ParcelPickupHistory"
                                         << "DB::QML::ParcelPickupHistory" << "";
    QTest::newRow("records are not in the main module") << "nordaxis 1.0" << "ParcelPickup" << ""
                                                        << "ParcelPickup is not a type";
    QTest::newRow("parcels are not in the records module") << "nordaxis.db 1.0" << "Parcel" << ""
                                                           << "Parcel is not a type";
    QTest::newRow("no later version") << "nordaxis 1.1" << "Parcel" << "" << "not installed";
}

void TestQmlRegistration::types()
{
    QFETCH(QString, module);
    QFETCH(QString, type);
    QFETCH(QString, className);
    QFETCH(QString, refusal);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // For the ParcelDoor row the source reads "import QtQml 2.0", then the main module at 1.0,
    // then "QtObject { property QtObject made: ParcelDoor {} }".
    component.setData(QStringLiteral("import QtQml 2.0\nimport %1\nQtObject { property QtObject made: %2 {} }")
                          .arg(module, type)
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/registration.qml")));
    std::unique_ptr<QObject> object(component.create());
    // A failing row passes only if create() gives null and the error text contains the expected
    // refusal.
    if (className.isEmpty()) {
        QVERIFY(!object);
        QVERIFY2(component.errorString().contains(refusal), qPrintable(component.errorString()));
        return;
    }
    QVERIFY2(object, qPrintable(component.errorString()));
    const auto* made = object->property("made").value<QObject*>();
    QVERIFY(made);
    // className() gives the namespaced name, so the record wrappers compare as
    // "DB::QML::ParcelPickup" and "DB::QML::ParcelPickupHistory".
    QCOMPARE(QString::fromLatin1(made->metaObject()->className()), className);
}

void TestQmlRegistration::pointerTypes_data()
{
    QTest::addColumn<QByteArray>("name");
    // The names must match the registered spelling exactly, namespace included, because lookup is
    // by name.
    for (const char* name : {"Access*", "Parcel*", "ParcelDoor*", "Door*", "QmlListModelWrapper*",
                             "QmlListModelProxy*", "DB::QML::ParcelPickup*", "DB::QML::ParcelPickupHistory*"})
        QTest::newRow(name) << QByteArray(name);
}

void TestQmlRegistration::pointerTypes()
{
    QFETCH(QByteArray, name);
    // UnknownType means the name was never registered; the PointerToQObject flag is what lets a
    // QVariant or a queued signal carry the pointer as a QObject.
    const int id = QMetaType::type(name);
    QVERIFY(id != QMetaType::UnknownType);
    QVERIFY(QMetaType::typeFlags(id) & QMetaType::PointerToQObject);
}

QTEST_MAIN(TestQmlRegistration)
#include "tst_qmlregistration.moc"
