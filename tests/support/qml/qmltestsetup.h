#pragma once

// The setup of a Qt Quick Test suite: every QML test file gets a fresh
// engine with the context objects the program registers, under the same
// names: the real theme (AppStyle), the real settings access (dbSettings)
// on a fresh database file from the project's schema, the real layout file
// reader (lockerSpecs) on a file in a temporary folder, and stand-ins for
// the door manager (doorManager) and the parcel manager (parcelManager).
// Tests reach the fixture through `fixture` and derive from
// LockerTestCase.qml, which fails a test that logged a QML warning.
//
//     // tst_pages.cpp, registered with
//     // locker_add_qml_test(NAME tst_pages FOLDER pages SOURCES tst_pages.cpp)
//     class PageSetup : public TestSupport::QmlTestSetup
//     {
//         Q_OBJECT
//     protected:
//         void registerObjects(QQmlEngine& engine, TestSupport::QmlBackEnd& backEnd) override;
//     };
//     QUICK_TEST_MAIN_WITH_SETUP(tst_pages, PageSetup)
//     #include "tst_pages.moc"

#include "support/qml/standins.h"
#include "support/testdatabase.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

class LockerLayoutSpecification;
class QmlSettingsWrapper;
class QQmlEngine;
class UIThemeSpec;

namespace TestSupport {

// What a test file can do to the objects behind the context properties.
class QmlFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString layoutPath READ layoutPath CONSTANT)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)

public:
    QmlFixture(StandInDoorManager& doors, QString layoutPath, QObject* parent = nullptr);
    ~QmlFixture() override;

    QString layoutPath() const { return m_layoutPath; }
    QStringList warnings() const { return m_warnings; }
    void recordWarning(const QString& text);
    void recordMessage(const QString& text);

    // Replaces the layout file's content; false when it cannot be written.
    Q_INVOKABLE bool writeLayout(const QString& content);
    Q_INVOKABLE bool removeLayout();
    // Stores a run-time setting in the test's database.
    Q_INVOKABLE void setSetting(const QString& key, const QString& value);
    Q_INVOKABLE void resetSetting(const QString& key);
    // A door that doorManager.getDoor finds from now on.
    Q_INVOKABLE QObject* addDoor(const QString& number);
    // With marking on, every text passed through translation comes back
    // between "«" and "»", so that a test sees which texts a translation
    // would reach. It counts for objects created from then on (translating
    // bindings again would re-enter the binding that runs the test).
    Q_INVOKABLE void markTranslations(bool on);
    // Records console warnings and errors from now on. Each test case of
    // Qt Quick Test installs the test log's message handler when it starts,
    // so recording starts with each test and chains to that handler.
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording();
    // The QML warnings logged since the last call, and forgets them.
    Q_INVOKABLE QStringList takeWarnings();
    // Every console line (log, warn, error) since the last call.
    Q_INVOKABLE QStringList takeMessages();

signals:
    void warningsChanged();

private:
    StandInDoorManager& m_doors;
    std::unique_ptr<QTranslator> m_marking;
    const QString m_layoutPath;
    QStringList m_warnings;
    QStringList m_messages;
};

// Everything one engine sees, made afresh for each QML test file and
// destroyed after its engine.
struct QmlBackEnd
{
    QmlBackEnd();
    ~QmlBackEnd();

    // Sets the context properties of the engine's root context.
    void registerWith(QQmlEngine& engine);

    TestDatabase database;
    QTemporaryDir directory;
    std::unique_ptr<UIThemeSpec> theme;
    std::unique_ptr<QmlSettingsWrapper> settings;
    std::unique_ptr<LockerLayoutSpecification> layout;
    std::unique_ptr<StandInDoorManager> doors;
    std::unique_ptr<StandInParcelManager> parcels;
    std::unique_ptr<QmlFixture> fixture;
};

class QmlTestSetup : public QObject
{
    Q_OBJECT
public:
    QmlTestSetup();
    ~QmlTestSetup() override;

protected:
    // A suite's own context objects, set after the common ones.
    virtual void registerObjects(QQmlEngine& engine, QmlBackEnd& backEnd);

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();

private:
    std::unique_ptr<QmlBackEnd> m_backEnd;
};

} // namespace TestSupport
