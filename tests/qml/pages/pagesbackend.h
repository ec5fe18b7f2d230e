#pragma once

// What the pages talk to in the page suites and in the page renderer, over
// the common QML setup (tests/support/qml: the database, the theme, the
// settings, the layout file, the real door manager on the scripted cabinet
// and the real parcel manager): the real language chooser, system
// information and barcode reader (fed through a FIFO), and the real
// authenticator with a master on loopback. QML reaches it all under the
// program's names, registered as the program entry registers them, and the
// test's own handle as `pages`. A test seeds the
// store as the master would and reads back what the pages stored:
//
//     pages.storeDoor({ "number": "1", "board": 5 }); pages.reloadDoors()
//     pages.addParcel({ "number": "P1", "state": 3, "code": "123456", "doors": [ "1" ] })
//     pages.scan("123456")                 // the scanner reads a code
//     pages.closeByHand(5)                 // somebody closes door 1
//     compare(pages.parcelRow("P1").state, 7)
//
// Everything is made on the database that is open when it is built, which
// must outlive it.

#include "cluster/clusternetwork.h"
#include "gui/authenticator.h"
#include "support/cluster/testmaster.h"
#include "support/input/eventfifo.h"
#include "support/qml/qmltestsetup.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <vector>

class InputReader;
class LanguageChooser;
class LanguageOption;
class QQmlEngine;
class SystemInfo;

namespace PageTest {

// A master on loopback and the locker's link to it, accepted, so that the
// master can call the locker.
class MasterLink
{
public:
    // False when the link did not come up.
    bool connect();

    TestSupport::TestMaster master;
    std::unique_ptr<ClusterNetwork::Manager> link;
};

class PagesBackEnd;

// The test's handle on everything behind the pages (`pages` in QML).
class PagesFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList languagePaths READ languagePaths CONSTANT)

public:
    explicit PagesFixture(PagesBackEnd& backEnd);

    QStringList languagePaths() const;

    // ---- what the master stores ----
    // A parcel: { number, state (3), amount (given: unpaid, that amount
    // due), code (the customer's one-time code), volumes: [ labels ],
    // doors: [ numbers of stored doors ] }; its pickup's Id.
    Q_INVOKABLE int addParcel(const QVariantMap& fields);
    // PIN records: a courier with its number, a maintenance and a security
    // guard's PIN; accessId is the record's Id.
    Q_INVOKABLE void addCourier(int accessId, const QString& number, const QString& pin);
    Q_INVOKABLE void addMaintenancePin(int accessId, const QString& pin);
    Q_INVOKABLE void addSecurityPin(int accessId, const QString& pin);
    // The master asks to start the parcel's pickup; loginResponse() is the
    // answer it got, undefined until there is one.
    Q_INVOKABLE void requestClientLogin(const QString& number);
    Q_INVOKABLE QVariant loginResponse() const;

    // While on, the store refuses every change of a stored pickup, as a
    // failing database would.
    Q_INVOKABLE void refuseParcelChanges(bool on);

    // ---- what the pages stored ----
    // The stored pickup: { state, paymentStatus, history: [ { state,
    // paymentStatus, agentType, accessId } ], doors: [ { number, deleted } ]
    // in the order given, temperatures: rows logged against the latest
    // history row }; empty for none. Absent values are null.
    Q_INVOKABLE QVariantMap parcelRow(const QString& number) const;
    // The stored door with its run-time state: { inhibited, opened,
    // assigned, events: [ { inhibited, reason } ] }; empty for none.
    Q_INVOKABLE QVariantMap doorRow(const QString& number) const;

    // ---- the cabinet ----
    // { number, type ("internal", "external", "service"), board, boards
    //   (more leaves), behind (the outer door's id), inhibited, temperature
    //   (1-3) }; the door's id.
    Q_INVOKABLE int storeDoor(const QVariantMap& fields);
    Q_INVOKABLE bool reloadDoors();
    Q_INVOKABLE void openByHand(int board);
    Q_INVOKABLE void closeByHand(int board);
    // The door of the board stays closed when its lock fires.
    Q_INVOKABLE void keepClosed(int board);
    // The board answers busy to every write for that long from now.
    Q_INVOKABLE void keepBusy(int board, int ms);
    Q_INVOKABLE int activations(int board) const;

    // ---- the scanner ----
    // Types the text on the scanner's keys and ends it with Enter.
    Q_INVOKABLE bool scan(const QString& text);

private:
    PagesBackEnd& m_backEnd;
    QVariant m_loginResponse;
};

// Everything one engine sees, made afresh per QML test file.
class PagesBackEnd
{
public:
    explicit PagesBackEnd(TestSupport::QmlBackEnd& common);
    ~PagesBackEnd();
    PagesBackEnd(const PagesBackEnd&) = delete;
    PagesBackEnd& operator=(const PagesBackEnd&) = delete;

    bool isReady() const { return m_ready; }
    // Sets the context properties the program sets beyond the common
    // ones, and `pages`.
    void registerWith(QQmlEngine& engine);

    TestSupport::QmlBackEnd& common;
    TestSupport::Cabinet& cabinet;
    QTemporaryDir directory;
    MasterLink masterLink;
    std::unique_ptr<Authenticator> authenticator;
    std::vector<std::unique_ptr<LanguageOption>> languageOptions;
    QStringList languagePaths;
    std::unique_ptr<LanguageChooser> languages;
    std::unique_ptr<SystemInfo> system;
    TestSupport::EventFifo scanner;
    std::unique_ptr<InputReader> barcodeReader;
    std::unique_ptr<PagesFixture> fixture;

private:
    bool m_ready = false;
};

} // namespace PageTest
