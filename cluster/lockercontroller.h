#pragma once

// The locker's view of whether the master has taken it into operation. It
// follows the master link (an authenticated link puts it into CONNECTING,
// a link below AUTH_ERROR into DISCONNECTED) and the master's own calls:
// "signal_manager_is_ready" makes it READY, "signal_locker_is_authenticated"
// AUTHENTICATED. The services that exchange data with the master follow this
// state, and call and serve remote methods through the free functions below.
//
//     LockerController::register_method_handler("Component::method", [](auto request) {
//         request->send_result(QJsonValue());
//     }, "Component::RPC::method");
//     LockerController::call_method("Component::push", batch, [](LockerController::CallResult r) { ... });

#include "cluster/clusternetwork.h"

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace LockerController {

// The master link's own call outcome and served request: the controller
// only decides when they may be used.
using CallResult = ClusterNetwork::CallResult;
using MethodRequest = ClusterNetwork::MethodRequest;

class LockerComponent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionStateChanged)
public:
    enum State { DISCONNECTED = 0, CONNECTING = 1, READY = 2, AUTH_ERROR = 3, DB_MISMATCH = 4, AUTHENTICATED = 5 };
    Q_ENUM(State)

    // Throws std::logic_error "Reconstructing singleton
    // LockerController::LockerComponent" when one exists. Starts DISCONNECTED
    // whatever the link's state is, and registers the methods the master
    // calls on the controller.
    explicit LockerComponent(ClusterNetwork::Manager& network);
    ~LockerComponent() override;

    // Throws std::logic_error when none exists.
    static LockerComponent& instance();

    State getState() const;
    bool isConnected() const { return getState() == AUTHENTICATED; }

signals:
    void disconnected();
    void misconfigured();
    void authenticated();
    void stateUpdate(LockerController::LockerComponent::State old_state,
                     LockerController::LockerComponent::State new_state);
    void connectionStateChanged();

private:
    static LockerComponent* s_instance;
};

// The three throw std::logic_error "Using uncontructed
// LockerController::LockerComponent" while no controller exists. The
// callback must not be empty.
void call_method(QString method, QJsonValue params, std::function<void(CallResult)> callback);
void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 std::function<void(CallResult)> callback);
void register_method_handler(QString name, std::function<void(std::shared_ptr<MethodRequest>)> handler,
                             const char* label);

} // namespace LockerController
