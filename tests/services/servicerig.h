#pragma once

// The services on a fresh database against a real master on loopback, with
// every interval of the link and of the services shortened by the one
// factor. The link's rig (working directory, test master, link) is the
// master link tests' own.
//
//     ServiceRig rig;
//     QVERIFY2(rig.isValid(), qPrintable(rig.problems()));
//     QVERIFY(rig.connect());               // link authenticated
//     rig.makeController();
//     QVERIFY(rig.putIntoOperation());      // controller AUTHENTICATED
//
// Declare the service under test after the rig, so that it goes first.

#include "cluster/linkrig.h"

#include "cluster/lockercontroller.h"
#include "services/timings.h"

#include <QJsonObject>
#include <QObject>

#include <memory>

struct ServiceRig : LinkRig
{
    // The bound of waits that span many commits, each its own sync to disk:
    // slow on a loaded machine.
    static constexpr int kManyCommitsMs = 60000;

    // The link's and the services' intervals all at the one factor, the
    // link's tests' own unless the test says otherwise.
    explicit ServiceRig(double factor = kFactor) : LinkRig(TestSupport::TestMaster::Plain, factor) {}

    ~ServiceRig() { controller.reset(); }

    // The link made, enabled and authenticated on both sides.
    bool connect()
    {
        start();
        return authenticate();
    }

    void makeController() { controller = std::make_unique<LockerController::LockerComponent>(*link); }

    // The master's two calls that take the locker into operation: true when
    // both were answered and the controller became AUTHENTICATED in answer
    // to them. The journal starts pushing in the same turn, before the
    // answer goes out, and pushes entry after entry as fast as the master
    // answers; a master that breaks the link after a few of them may have
    // broken it before the answer is looked at (a wait's turn of the event
    // loop lasts tens of milliseconds on a loaded machine). The
    // controller's state by then is no longer the calls' outcome.
    bool putIntoOperation()
    {
        using Controller = LockerController::LockerComponent;
        bool authenticated = false;
        QObject observer;
        QObject::connect(controller.get(), &Controller::authenticated, &observer, [&] { authenticated = true; });
        const QJsonObject ready = master.callAndWait(QStringLiteral("LockerController::signal_manager_is_ready"));
        const QJsonObject taken = master.callAndWait(QStringLiteral("LockerController::signal_locker_is_authenticated"));
        return ready.contains(QLatin1String("result")) && taken.contains(QLatin1String("result")) && authenticated;
    }

    // The services' intervals at the rig's factor, for the components the
    // test makes.
    Services::Timings timings = intervals.services;
    std::unique_ptr<LockerController::LockerComponent> controller;
};
