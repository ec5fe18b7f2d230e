/*
 * Implements the singleton controller. The constructor records the one instance, creates the
 * Private that holds the state, ties that state to the link's stateUpdate signal and registers the
 * remote methods the master calls. Private::set_state is the single place the state changes: it
 * logs the new state, emits the signal for its kind, then stateUpdate and connectionStateChanged.
 * The free call_method and register_method_handler forward to ClusterNetwork only after
 * require_private confirms a controller exists, so they throw before construction and after
 * destruction.
 */
#include "cluster/lockercontroller.h"

#include "cluster/jsonaccessors.h"

#include "db/keyvalue.h"
#include "db/manager.h"
#include "diagnostics/debugengine.h"

#include <QDebug>

#include <stdexcept>
#include <utility>

namespace LockerController {

// Set by the constructor and cleared by the destructor or by a constructor that failed; instance()
// and the duplicate check read it.
LockerComponent* LockerComponent::s_instance = nullptr;

class Private
{
public:
    explicit Private(LockerComponent* owner) : component(owner) {}

    void set_state(LockerComponent::State next)
    {
        // Setting the state already held emits nothing: when the link moves from CONNECTING to
        // CONNECTED, both map to DISCONNECTED and no signal fires.
        if (state == next)
            return;
        const LockerComponent::State old = state;
        state = next;
        const char* line = nullptr;
        switch (next) {
        case LockerComponent::DISCONNECTED: line = "[LockerController::State] Disconnected"; break;
        case LockerComponent::CONNECTING: line = "[LockerController::State] Connecting ..."; break;
        case LockerComponent::READY: line = "[LockerController::State] Ready"; break;
        case LockerComponent::AUTH_ERROR: line = "[LockerController::State] Auth Error"; break;
        case LockerComponent::DB_MISMATCH: line = "[LockerController::State] DB Mismatch"; break;
        case LockerComponent::AUTHENTICATED: line = "[LockerController::State] Authenticated"; break;
        }
        // The line is written only while "log" debugging is enabled; the state change and the
        // signals below happen either way.
        if (auto info = DebugEngine::is_debug_enabled_for("log")) {
            auto context = info.set_context();
            qCritical() << line;
        }
        // AUTH_ERROR and DB_MISMATCH share misconfigured(); CONNECTING and READY have no signal of
        // their own and only reach the two general ones below.
        switch (next) {
        case LockerComponent::DISCONNECTED: emit component->disconnected(); break;
        case LockerComponent::AUTH_ERROR:
        case LockerComponent::DB_MISMATCH: emit component->misconfigured(); break;
        case LockerComponent::AUTHENTICATED: emit component->authenticated(); break;
        case LockerComponent::CONNECTING:
        case LockerComponent::READY: break;
        }
        // connectionStateChanged is the NOTIFY of the connected property and fires on every
        // change, also when isConnected keeps its value, as from CONNECTING to READY.
        emit component->stateUpdate(old, next);
        emit component->connectionStateChanged();
    }

    // The controller's state that a state of the link implies; false for a
    // state that implies none.
    static bool follow(ClusterNetwork::Manager::State link, LockerComponent::State& implied)
    {
        // Every link state short of AUTH_ERROR, CONNECTED included, maps to DISCONNECTED, and an
        // AUTHENTICATED link only moves the controller to CONNECTING: READY and AUTHENTICATED come
        // from the master's calls alone. So a controller in READY falls back to DISCONNECTED as
        // soon as the link reports CONNECTING or DISCONNECTED.
        switch (link) {
        case ClusterNetwork::Manager::DISCONNECTED:
        case ClusterNetwork::Manager::CONNECTING:
        case ClusterNetwork::Manager::CONNECTED: implied = LockerComponent::DISCONNECTED; return true;
        case ClusterNetwork::Manager::AUTH_ERROR: implied = LockerComponent::AUTH_ERROR; return true;
        case ClusterNetwork::Manager::DB_MISMATCH: implied = LockerComponent::DB_MISMATCH; return true;
        case ClusterNetwork::Manager::AUTHENTICATED: implied = LockerComponent::CONNECTING; return true;
        }
        // Reached only for a value outside the listed enumerators; the caller then leaves the
        // controller's state as it is.
        return false;
    }

    LockerComponent* component;
    LockerComponent::State state = LockerComponent::DISCONNECTED;
};

// Null before construction, after destruction and after a failed constructor; require_private,
// getState and the link's signal handler test it.
std::unique_ptr<Private> g_private;

namespace {

Private& require_private()
{
    if (!g_private)
        throw std::logic_error("Using uncontructed LockerController::LockerComponent");
    return *g_private;
}

// The settings key under which set_layout_spec stores the layout text it receives from the master.
const QString kLayoutSpecKey = QStringLiteral("LockerController::layout_spec");

using Request = std::shared_ptr<ClusterNetwork::MethodRequest>;

void signal_manager_is_ready(const Request& request)
{
    Private& d = require_private();
    // The master may take the locker into operation only from DISCONNECTED or CONNECTING; from
    // READY, AUTHENTICATED or an error state it gets error 1 and the state stays as it was.
    if (d.state != LockerComponent::DISCONNECTED && d.state != LockerComponent::CONNECTING) {
        request->send_error(1, QStringLiteral("Invalid State to go into operation"));
        return;
    }
    // The state changes and the reply is sent before the locker announces its own readiness back
    // to the master.
    d.set_state(LockerComponent::READY);
    request->send_result(QJsonValue(QJsonValue::Null));
    // The master's answer, whatever it is, changes nothing here.
    ClusterNetwork::call_method(QStringLiteral("LockerController::signal_locker_is_ready"),
                                QJsonValue(QJsonValue::Null), [](ClusterNetwork::CallResult) {});
}

} // namespace

LockerComponent::LockerComponent(ClusterNetwork::Manager& network)
{
    const auto label = DebugEngine::add_label("LockerController::constructor");
    // Registering State as a meta-type lets stateUpdate carry it across queued connections.
    qRegisterMetaType<LockerComponent::State>();
    // Checked before anything is set up, so a second constructor leaves the first controller and
    // its state untouched.
    if (s_instance)
        throw std::logic_error("Reconstructing singleton LockerController::LockerComponent");
    s_instance = this;
    g_private = std::make_unique<Private>(this);

    // The lambda has this as its context object, so Qt disconnects it when the controller is
    // destroyed; the g_private test still guards against a signal arriving while the state is
    // gone.
    connect(&network, &ClusterNetwork::Manager::stateUpdate, this,
            [](ClusterNetwork::Manager::State, ClusterNetwork::Manager::State next) {
                LockerComponent::State implied = LockerComponent::DISCONNECTED;
                if (g_private && Private::follow(next, implied))
                    g_private->set_state(implied);
            });

    // If any registration throws, the singleton is undone and the exception passed on, so a later
    // constructor can run again.
    try {
        ClusterNetwork::register_method_handler(
            QStringLiteral("LockerController::signal_manager_is_ready"), signal_manager_is_ready,
            "LockerController::RPC::signal_manager_is_ready");
        ClusterNetwork::register_method_handler(
            QStringLiteral("LockerController::signal_locker_is_authenticated"),
            [](const Request& request) {
                // The master's word alone sets AUTHENTICATED, from any current state, with no
                // check like that of signal_manager_is_ready.
                require_private().set_state(AUTHENTICATED);
                request->send_result(QJsonValue(QJsonValue::Null));
            },
            "LockerController::RPC::signal_locker_is_authenticated");
        ClusterNetwork::register_method_handler(
            QStringLiteral("LockerController::signal_locker_no_longer_authenticated"),
            [](const Request& request) {
                // Likewise from any state, READY included.
                require_private().set_state(DISCONNECTED);
                request->send_result(QJsonValue(QJsonValue::Null));
            },
            "LockerController::RPC::signal_locker_no_longer_authenticated");
        ClusterNetwork::register_method_handler(
            QStringLiteral("LockerController::get_database_key"),
            [](const Request& request) { request->send_result(DB::Manager::instance().getDatabaseKey()); },
            "LockerController::RPC::get_database_key");
        ClusterNetwork::register_method_handler(
            QStringLiteral("LockerController::init_begin"),
            [](const Request& request) { request->send_result(DB::Manager::instance().renewDatabaseKey()); },
            "LockerController::RPC::init_begin");
        ClusterNetwork::register_method_handler(
            QStringLiteral("LockerController::set_layout_spec"),
            [](const Request& request) {
                const QJsonValue& params = request->get_params();
                // A JSON null removes the stored layout; any other params must be a string, or
                // getString throws std::invalid_argument before anything is stored or a result is
                // sent.
                if (params.isNull())
                    DB::Settings::resetValue(kLayoutSpecKey);
                else
                    DB::Settings::setValue(kLayoutSpecKey, getString(params));
                request->send_result(QJsonValue(QJsonValue::Null));
            },
            "LockerController::RPC::set_layout_spec");
    } catch (...) {
        // Undoes exactly what the constructor set before the throw, so instance() and getState
        // report no controller.
        g_private.reset();
        s_instance = nullptr;
        throw;
    }
}

LockerComponent::~LockerComponent()
{
    // Only the registered instance clears the shared state and the instance pointer.
    if (s_instance == this) {
        g_private.reset();
        s_instance = nullptr;
    }
}

LockerComponent& LockerComponent::instance()
{
    if (!s_instance)
        throw std::logic_error("Using uncontructed LockerController::LockerComponent instance");
    return *s_instance;
}

LockerComponent::State LockerComponent::getState() const
{
    // With no controller this reads DISCONNECTED rather than throwing, so isConnected is false.
    return g_private ? g_private->state : DISCONNECTED;
}

void call_method(QString method, QJsonValue params, std::function<void(CallResult)> callback)
{
    // Called only for its throw: the returned state itself is not needed.
    require_private();
    ClusterNetwork::call_method(std::move(method), std::move(params), std::move(callback));
}

void call_method(QString method, QJsonValue params, std::chrono::milliseconds timeout,
                 std::function<void(CallResult)> callback)
{
    require_private();
    ClusterNetwork::call_method(std::move(method), std::move(params), timeout, std::move(callback));
}

void register_method_handler(QString name, std::function<void(std::shared_ptr<MethodRequest>)> handler,
                             const char* label)
{
    require_private();
    ClusterNetwork::register_method_handler(std::move(name), std::move(handler), label);
}

} // namespace LockerController
