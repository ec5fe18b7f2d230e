#include "services/databasesynchronization.h"

#include "services/datareset.h"
#include "services/errortext.h"
#include "services/syncjournal.h"

#include "cluster/lockercontroller.h"
#include "db/keyvalue.h"
#include "db/records/cleanup.h"
#include "db/records/mainjournal.h"
#include "db/steppedjob.h"
#include "db/transaction.h"
#include "diagnostics/debugengine.h"

#include <QDebug>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace DatabaseSynchronization {

namespace {

const QString kLastMainJournalId = QStringLiteral("LastMainJournalId");
const char kCleanupLabel[] = "DatabaseSynchronization::MainJournal::cleanup";

} // namespace

class Private
{
public:
    explicit Private(const Services::Timings& timings) : timings(timings)
    {
        pollTimer.setSingleShot(true);
        cleanupTimer.setSingleShot(true);
    }

    // A journal entry committed, or found by the poll.
    void journal_seen(qint64 journalId)
    {
        if (journalId <= bounds.largestKnown)
            return;
        bounds.largestKnown = journalId;
        if (device)
            device->signal_new_journal_record();
    }

    void poll() noexcept
    {
        const auto label = DebugEngine::add_label("DatabaseSynchronization::MainJournal::db_polling");
        try {
            journal_seen(DB::MainJournal::getMaximumId());
        } catch (...) {
            qCritical() << "[DatabaseSynchronization::MainJournal::db_polling] Could not read the journal, got exception:"
                        << Services::error_text(std::current_exception()).c_str();
        }
        // Also after a failure: a poll that stopped would never find
        // entries again.
        pollTimer.start(timings.journalPollInterval);
    }

    void cleanup() noexcept
    {
        const auto label = DebugEngine::add_label(kCleanupLabel);
        // First of all, so that a run that fails part-way is tried again.
        cleanupTimer.start(timings.journalCleanupRetry);
        // A run still under way goes on and sets the next time itself.
        if (cleanupJob.isRunning())
            return;
        qint64 lastAccepted = -1;
        QDateTime cutoff;
        try {
            bool parsed = false;
            lastAccepted = DB::Settings::getValue(kLastMainJournalId, QStringLiteral("-1")).toLongLong(&parsed, 10);
            if (!parsed)
                lastAccepted = 0;
            cutoff = timings.utcNow().addMonths(-1);
        } catch (...) {
            cleanup_failed();
            return;
        }
        const int limit = std::max(1, timings.journalCleanupRowsPerStep);
        cleanupJob.start(
            [this, cutoff, lastAccepted, limit] {
                const auto label = DebugEngine::add_label(kCleanupLabel);
                return cleanup_step(cutoff, lastAccepted, limit);
            },
            [this](std::exception_ptr failure) { cleanup_ended(std::move(failure)); });
    }

    // One step; true while more entries may be left. The push device
    // compares the master's position with the smallest id between two
    // steps, so the id is read with the removal, in its transaction: it is
    // true after every step, and a step that fails changes neither.
    bool cleanup_step(const QDateTime& cutoff, qint64 lastAccepted, int limit)
    {
        DB::Transaction transaction("db_MainJournal_cleanup_step");
        const int removed = remove_old_entries(cutoff, lastAccepted, limit);
        const qint64 smallest = DB::MainJournal::getMinimumId();
        transaction.commit();
        bounds.smallest = smallest;
        return removed >= limit;
    }

    // At most limit entries created before the cut-off and, unless the
    // master has accepted none (-1), below the last one it accepted, lowest
    // id first, each with its link rows, in one transaction; how many.
    static int remove_old_entries(const QDateTime& cutoff, qint64 lastAccepted, int limit)
    {
        DB::MainJournalQueryBuilder query;
        query.where_less_than(DB::MainJournal::Field::CreatedAt, cutoff);
        if (lastAccepted != -1)
            query.where_less_than(DB::MainJournal::Field::Id, lastAccepted);
        query.order(DB::MainJournal::Field::Id, DB::order::ASC).limit(limit);
        return DB::Records::removeInOneStep(query.exec(), "db_MainJournal_cleanup");
    }

    void cleanup_ended(std::exception_ptr failure) noexcept
    {
        const auto label = DebugEngine::add_label(kCleanupLabel);
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (...) {
                cleanup_failed();
            }
            return;
        }
        cleanupTimer.start(timings.journalCleanupInterval);
    }

    // The retry is already set.
    static void cleanup_failed() noexcept
    {
        qCritical() << "[DatabaseSynchronization::MainJournal::cleanup] Could not clean the journal up, got exception:"
                    << Services::error_text(std::current_exception()).c_str();
    }

    void restart_journal()
    {
        bounds = JournalBounds();
        if (!device)
            return;
        // A new device: the replies and retries of the old one die with it.
        device.reset();
        device = std::make_shared<Device>(bounds, timings);
        device->start_from(0);
    }

    void switch_device(LockerController::LockerComponent::State state) noexcept
    {
        const auto label = DebugEngine::add_label("DatabaseSynchronization::Device::state_change");
        try {
            if (state == LockerController::LockerComponent::AUTHENTICATED) {
                if (auto info = DebugEngine::is_debug_enabled_for("log")) {
                    auto context = info.set_context();
                    qCritical() << "[DatabaseSynchronization::Connection] Device connected";
                }
                device.reset();
                device = std::make_shared<Device>(bounds, timings);
                device->start();
            } else {
                if (auto info = DebugEngine::is_debug_enabled_for("log")) {
                    auto context = info.set_context();
                    qCritical() << "[DatabaseSynchronization::Device] Device disconnected";
                }
                device.reset();
            }
        } catch (...) {
            qCritical() << "[DatabaseSynchronization::Device] Could not switch the device, got exception:"
                        << Services::error_text(std::current_exception()).c_str();
        }
    }

    const Services::Timings timings;
    JournalBounds bounds;
    QTimer pollTimer;
    QTimer cleanupTimer;
    // The steps of a clean-up run.
    DB::SteppedJob cleanupJob;
    // Ends the connection to the controller with this state.
    QObject context;
    // Owned here alone: dropping it silences its timers and replies.
    std::shared_ptr<Device> device;
};

namespace {

// Shared only with the weak references of the journal's commit callback.
std::shared_ptr<Private> g_private;

} // namespace

LockerComponent* LockerComponent::m_instance = nullptr;

LockerComponent::LockerComponent(LockerController::LockerComponent& controller, const Services::Timings& timings)
{
    const auto label = DebugEngine::add_label("DatabaseSynchronization::constructor");
    if (m_instance)
        throw std::logic_error("Reconstructing singleton DatabaseSynchronization::LockerComponent");
    m_instance = this;
    try {
        g_private = std::make_shared<Private>(timings);
        Private& d = *g_private;
        d.bounds.smallest = DB::MainJournal::getMinimumId();
        d.bounds.largestKnown = DB::MainJournal::getMaximumId();
        d.pollTimer.start(timings.journalFirstPoll);
        d.cleanupTimer.start(timings.journalFirstCleanup);

        std::weak_ptr<Private> weak = g_private;
        DB::MainJournal::add_callback_after_commit([weak](const DB::MainJournal::CommitCallbackInfo& info) {
            const auto label = DebugEngine::add_label("DatabaseSynchronization::MainJournal::db_after_commmit");
            if (auto live = weak.lock())
                live->journal_seen(info.Id);
        });
        QObject::connect(&d.pollTimer, &QTimer::timeout, &d.pollTimer, [&d] { d.poll(); });
        QObject::connect(&d.cleanupTimer, &QTimer::timeout, &d.cleanupTimer, [&d] { d.cleanup(); });
        QObject::connect(&controller, &LockerController::LockerComponent::stateUpdate, &d.context,
                         [&d](LockerController::LockerComponent::State, LockerController::LockerComponent::State next) {
                             d.switch_device(next);
                         });

        SyncJournal::Internal::register_callbacks();
        ModuleInfo::register_callbacks();
    } catch (...) {
        g_private.reset();
        m_instance = nullptr;
        throw;
    }
}

LockerComponent::~LockerComponent()
{
    if (m_instance == this) {
        g_private.reset();
        m_instance = nullptr;
    }
}

LockerComponent& LockerComponent::instance()
{
    if (!m_instance)
        throw std::logic_error("Using uncontructed DatabaseSynchronization::LockerComponent instance");
    return *m_instance;
}

const Device* LockerComponent::device() const
{
    return g_private ? g_private->device.get() : nullptr;
}

JournalBounds LockerComponent::bounds() const
{
    return g_private ? g_private->bounds : JournalBounds();
}

bool LockerComponent::is_cleaning_up() const
{
    return g_private && g_private->cleanupJob.isRunning();
}

namespace Internal {

void restart_journal()
{
    if (g_private)
        g_private->restart_journal();
}

} // namespace Internal

} // namespace DatabaseSynchronization
