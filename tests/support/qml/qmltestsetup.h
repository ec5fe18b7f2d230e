#pragma once

// The setup of a Qt Quick Test suite: every QML test file gets a fresh
// engine with the context objects the program registers, under the same
// names and with the program's QML types: the real theme (AppStyle), the
// real settings access (dbSettings) on a fresh database file from the
// project's schema, the real layout file reader (lockerSpecs) on a file in
// a temporary folder, the real door manager (doorManager) on the cabinet of
// cabinet.h and the real parcel manager (parcelManager) over it. Tests
// reach the fixture through `fixture` and derive from LockerTestCase.qml,
// which fails a test that logged a QML warning.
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

#include "support/qml/cabinet.h"
#include "support/testdatabase.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

class LockerLayoutSpecification;
class QmlSettingsWrapper;
class QQmlEngine;
class UIThemeSpec;

namespace Kelvora {
namespace GUI {
class ParcelManager;
}
} // namespace Kelvora

namespace TestSupport {

struct QmlBackEnd;

// What a test file can do to the objects behind the context properties.
class QmlFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString layoutPath READ layoutPath CONSTANT)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)

public:
    QmlFixture(QmlBackEnd& backEnd, QString layoutPath, QObject* parent = nullptr);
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
    // The stored door of that number that doorManager.getDoor finds, made
    // on a board of its own with a temperature sensor (none with sensor
    // false) on the first call, and brought back to rest on later calls:
    // closed, in service, without alarm or parcel, its sensor reading 25.0.
    Q_INVOKABLE QObject* addDoor(const QString& number, bool sensor = true);
    // Somebody opens or closes the door by hand, or the door is opened on
    // request; each waits until the door has reported its settled state.
    // False when it did not come.
    Q_INVOKABLE bool openByHand(QObject* door);
    Q_INVOKABLE bool openOnRequest(QObject* door);
    Q_INVOKABLE bool closeByHand(QObject* door);
    // What the door's sensor reads from now on, and whether its reads fail.
    Q_INVOKABLE void setTemperature(QObject* door, double celsius);
    Q_INVOKABLE void setSensorFailing(QObject* door, bool failing);
    // The temperature alarm, as the door's temperature supervision raises it.
    Q_INVOKABLE void setTemperatureAlarm(QObject* door, bool alarmed);
    // Gives the door to a new parcel.
    Q_INVOKABLE void assign(QObject* door);
    // A counter of free doors of the parcel manager, by its property name
    // ("ambientSmallAvailable" and so on).
    Q_INVOKABLE void setAvailable(const QString& counter, uint value);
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
    int boardOf(QObject* door) const;

    QmlBackEnd& m_backEnd;
    QHash<QString, int> m_boards;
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

    // The database opened and the cabinet's doors loaded.
    bool isReady() const { return ready; }
    // Sets the context properties of the engine's root context.
    void registerWith(QQmlEngine& engine);

    TestDatabase database;
    QTemporaryDir directory;
    std::unique_ptr<UIThemeSpec> theme;
    std::unique_ptr<QmlSettingsWrapper> settings;
    std::unique_ptr<LockerLayoutSpecification> layout;
    std::unique_ptr<Cabinet> cabinet;
    std::unique_ptr<Kelvora::GUI::ParcelManager> parcels;
    std::unique_ptr<QmlFixture> fixture;
    bool ready = false;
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
