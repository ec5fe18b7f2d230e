#pragma once

// The cabinet behind the QML suites: locker-aux boards 1 to 20 on a scripted
// HMI board over a pseudo-terminal, with the real door manager on them. A
// door's lock firing opens it; a door is closed (or opened) again by hand;
// a board answers its temperature sensor with what a test sets.
//
//     TestSupport::Cabinet cabinet;                 // on the database open now
//     Cabinet::storeDoor({ { "number", "1" }, { "board", 1 } });
//     QVERIFY(cabinet.start());                     // discovery, then the doors load
//     cabinet.setReed(1, false);                    // somebody closes door 1
//
// Everything is made on the database that is open when it is built, which
// must outlive it.

#include "doors/doormanager.h"
#include "hardware/devices/boardrig.h"
#include "support/hardware/ptypeer.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace TestSupport {

class Cabinet
{
public:
    Cabinet();
    ~Cabinet();
    Cabinet(const Cabinet&) = delete;
    Cabinet& operator=(const Cabinet&) = delete;

    // A stored door: { number, type ("internal", "external", "service"),
    // board (its lock and reed), boards (more of them: a door of several
    // leaves), sensor (the board of its temperature sensor), behind (the
    // outer door's id), inhibited, temperature (1-3), size (1-4) }; the
    // door's id.
    static int storeDoor(const QVariantMap& fields);

    // Runs the device discovery, whose end loads the doors. False when the
    // load did not come.
    bool start();
    // Loads the stored doors again and waits for it.
    bool reload();
    void setReed(int board, bool open);
    // What the board's sensor reads from now on, and whether its reads fail.
    void setTemperature(int board, double celsius);
    void setSensorFailing(int board, bool failing);
    // Lock commands sent to the board so far.
    int activations(int board) const;
    // The board answers every register write sent to it busy (status 240)
    // for that long from now: lock commands wait, the reeds are still read.
    void keepBusy(int board, std::chrono::milliseconds time);

    TestSupport::ScriptedPeer peer;
    TestRig::HmiModel hmi;
    std::shared_ptr<KV::HardwareInterface::BoardController> controller;
    std::unique_ptr<DoorManager> manager;
    // Boards whose door stays closed when its lock fires.
    std::vector<int> stuckBoards;

private:
    QList<QByteArray> reply(const QByteArray& payload);

    QObject m_context; // bounds the simulated doors to the cabinet's life
    std::map<int, QDeadlineTimer> m_busyUntil;
};

} // namespace TestSupport
