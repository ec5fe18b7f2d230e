/*
 * Pushes the local journal as a chain of steps: logic() reads the flags and the shared bounds and
 * starts at most one call to the master. Each reply handler updates the flags and schedules the
 * next logic() on a timer. Callbacks, timer slots and replies hold only weak references, so once
 * the owning shared pointer lets the device go, pending work does nothing.
 */
#include "services/journaldevice.h"

#include "services/errortext.h"
#include "services/journalencoding.h"

#include "cluster/jsonaccessors.h"
#include "cluster/lockercontroller.h"
#include "db/keyvalue.h"
#include "db/records/mainjournal.h"
#include "diagnostics/debugengine.h"

#include <QDebug>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace DatabaseSynchronization {

namespace {

const char kLabel[] = "DatabaseSynchronization::MainJournal::Task::Sync";
const QString kGetJournalId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSyncJournal = QStringLiteral("DatabaseSynchronization::sync_journal");
const QString kLastMainJournalId = QStringLiteral("LastMainJournalId");

// The master's journal id from its reply: a number, any fraction dropped.
// A number no journal id can be (beyond 64 bits) is refused rather than
// converted into an undefined value.
qint64 journal_id_from(const QJsonValue& reply)
{
    // Example: 12.7 gives 12 and -3.5 gives -3, as the cast truncates toward zero. The bound is
    // just under 2^63, and NaN fails the comparison too, so both throw.
    const double value = getDouble(reply);
    if (!(std::fabs(value) < 9.2e18))
        throw std::invalid_argument("journal id out of range");
    return static_cast<qint64>(value);
}

} // namespace

Device::Device(const JournalBounds& bounds, const Services::Timings& timings) : m_bounds(bounds), m_timings(timings)
{
    m_trigger.setSingleShot(true);
}

Device::~Device() = default;

void Device::start()
{
    // The slot holds only a weak reference, and the timer is its context, so the connection ends
    // with the device.
    std::weak_ptr<Device> self = shared_from_this();
    QObject::connect(&m_trigger, &QTimer::timeout, &m_trigger, [self] {
        if (auto device = self.lock())
            device->logic();
    });
    logic();
}

void Device::start_from(qint64 masterJournalId)
{
    // With m_synced true, logic() skips asking the master and pushes the entry after
    // masterJournalId.
    m_remoteJournalId = masterJournalId;
    m_synced = true;
    start();
}

void Device::signal_new_journal_record()
{
    // Restarting a running single-shot timer merges signals closer together than
    // journalSignalDelay into one step after the last.
    m_trigger.start(m_timings.journalSignalDelay);
}

void Device::logic() noexcept
{
    const auto label = DebugEngine::add_label(kLabel);
    // At most one call is outstanding; a step during the wait does nothing, and the reply handler
    // schedules the next.
    if (m_requesting || m_pushing)
        return;
    if (!m_synced) {
        request_journal_id();
        return;
    }

    const qint64 remote = m_remoteJournalId;
    const qint64 smallest = m_bounds.smallest;
    // Example: remote 40 with smallest 50 means entries 41 to 49 are gone, so the master cannot
    // continue. Remote 0 passes, so a master with nothing gets the journal from its oldest entry.
    if (remote == -1 || (remote != 0 && remote < smallest)) {
        if (auto info = DebugEngine::is_debug_enabled_for("log")) {
            auto context = info.set_context();
            qCritical() << "[DatabaseSynchronization::MainJournal] full sync is needed:"
                        << "my id" << smallest << "remote id" << remote;
        }
        // Set for good: this device pushes nothing more.
        m_pushing = true;
        return;
    }

    // Entries past remote exist as far as the bounds know; otherwise the device is up to date and
    // schedules nothing.
    if (remote < m_bounds.largestKnown) {
        bool found = false;
        qint64 journalId = 0;
        QJsonValue entry;
        try {
            // Reading and encoding share the try, so a throw from either retries after retryDelay.
            const std::unique_ptr<DB::MainJournal> next = DB::MainJournal::findNextByPk(remote);
            if (next) {
                found = true;
                journalId = next->getId();
                entry = MainJournal::encode_journal(DB::ObjectView<DB::MainJournal>(*next));
            }
        } catch (...) {
            // Without a new try nothing but a new journal entry would ever
            // move this device on.
            qCritical() << "[DatabaseSynchronization::MainJournal] could not read the journal entry to push, got exception:"
                        << Services::error_text(std::current_exception()).c_str();
            post(m_timings.retryDelay);
            return;
        }
        if (found) {
            push(journalId, entry);
            return;
        }
        // Remote 0 with no entry schedules nothing; a new signal starts the next step. A nonzero
        // remote retries after journalRetryDelay below.
        if (remote == 0)
            return;
        qCritical() << "[DatabaseSynchronization::MainJournal] could not find existing journal entry in the database";
        post(m_timings.journalRetryDelay);
        return;
    }

    qCritical() << "[DatabaseSynchronization::MainJournal] Device is synced, journal_id =" << remote;
}

void Device::request_journal_id()
{
    // Set before the call so steps during the wait stop at the guard; cleared if the call throws,
    // so the retry can proceed.
    m_requesting = true;
    std::weak_ptr<Device> self = weak_from_this();
    try {
        LockerController::call_method(kGetJournalId, QJsonValue(QJsonValue::Null),
                                      [self](LockerController::CallResult outcome) {
                                          if (auto device = self.lock())
                                              device->on_journal_id(outcome);
                                      });
    } catch (...) {
        m_requesting = false;
        qWarning() << "[DatabaseSynchronization::MainJournal] wanted remote journal_id, got exception:"
                   << Services::error_text(std::current_exception()).c_str();
        post(m_timings.journalRetryDelay);
    }
}

void Device::push(qint64 journalId, const QJsonValue& entry)
{
    m_pushing = true;
    std::weak_ptr<Device> self = weak_from_this();
    try {
        LockerController::call_method(kSyncJournal, entry, [self, journalId](LockerController::CallResult outcome) {
            if (auto device = self.lock())
                device->on_pushed(journalId, outcome);
        });
    } catch (...) {
        m_pushing = false;
        qWarning() << "[DatabaseSynchronization::MainJournal] Remote could not sync journal entry, got exception:"
                   << Services::error_text(std::current_exception()).c_str();
        post(m_timings.journalRetryDelay);
    }
}

void Device::on_journal_id(const LockerController::CallResult& outcome) noexcept
{
    const auto label = DebugEngine::add_label(kLabel);
    try {
        // A failed call and an unusable reply both end in the catch, leaving m_synced false so the
        // next step asks again.
        if (outcome.exception)
            std::rethrow_exception(outcome.exception);
        m_remoteJournalId = journal_id_from(outcome.result);
    } catch (...) {
        qWarning() << "[DatabaseSynchronization::MainJournal] wanted remote journal_id, got exception:"
                   << Services::error_text(std::current_exception()).c_str();
        m_requesting = false;
        post(m_timings.journalRetryDelay);
        return;
    }
    m_synced = true;
    if (auto info = DebugEngine::is_debug_enabled_for("log")) {
        auto context = info.set_context();
        qCritical() << "[DatabaseSynchronization::MainJournal] Got remote journal_id:" << m_remoteJournalId;
    }
    m_requesting = false;
    logic();
}

void Device::on_pushed(qint64 journalId, const LockerController::CallResult& outcome) noexcept
{
    const auto label = DebugEngine::add_label(kLabel);
    try {
        if (outcome.exception)
            std::rethrow_exception(outcome.exception);
        // Stored before the id moves on: if the setting cannot be written, the entry counts as not
        // accepted and is pushed again after journalRetryDelay.
        DB::Settings::setValue(kLastMainJournalId, QString::number(journalId));
    } catch (...) {
        qWarning() << "[DatabaseSynchronization::MainJournal] Remote could not sync journal entry, got exception:"
                   << Services::error_text(std::current_exception()).c_str();
        m_pushing = false;
        post(m_timings.journalRetryDelay);
        return;
    }
    m_remoteJournalId = journalId;
    m_pushing = false;
    // Zero delay still goes through the event loop, so a long run of entries does not recurse.
    post(std::chrono::milliseconds(0));
}

void Device::post(std::chrono::milliseconds delay) noexcept
{
    std::weak_ptr<Device> self = weak_from_this();
    QTimer::singleShot(delay, [self] {
        if (auto device = self.lock())
            device->logic();
    });
}

} // namespace DatabaseSynchronization
