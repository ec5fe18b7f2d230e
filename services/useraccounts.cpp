/*
 * Checks the PINs typed on the locker against the stored PIN records. A maintenance or security
 * PIN is hashed with bcrypt under the salt read from the settings, and the record is looked up by
 * that hash as its indexed value. A courier's record is found by number, and the PIN is then
 * checked with bcrypt_checkpw against the hash stored in that record. LockerComponent only makes
 * sure that at most one instance exists at a time, and owns the empty Private.
 */
#include "services/useraccounts.h"

#include "services/bcrypt.h"

#include "db/keyvalue.h"
#include "db/records/lockermaintenancepin.h"
#include "db/records/lockersecuritypin.h"
#include "db/records/lockertransporterpin.h"

#include <QDebug>
#include <QString>

#include <cstring>
#include <stdexcept>

namespace UserAccounts {

const char* const kMaintenanceSaltKey = "UserAccounts::maintenance_salt";
const char* const kSecuritySaltKey = "UserAccounts::security_salt";

// The component keeps no state of its own.
class Private
{
};

namespace {

// Created by the constructor and released by the destructor of the registered LockerComponent.
std::unique_ptr<Private> g_private;

// The text in a NUL-terminated buffer of bcrypt's size; false when it does not fit.
bool to_buffer(const QByteArray& text, char buffer[BCRYPT_HASHSIZE])
{
    const auto length = static_cast<std::size_t>(text.size());
    // One byte must stay free for the terminator: a text of BCRYPT_HASHSIZE - 1 bytes fits, one of
    // BCRYPT_HASHSIZE bytes is refused.
    if (length >= BCRYPT_HASHSIZE)
        return false;
    std::memcpy(buffer, text.constData(), length);
    buffer[length] = '\0';
    return true;
}

// Hashes pin under the salt configured at saltKey. False, after a warning
// that names the check but never the salt, when no salt is configured or
// bcrypt refuses it.
bool hash_with_configured_salt(const std::string& pin, const char* saltKey, const char* where,
                               const char* failure, char hash[BCRYPT_HASHSIZE])
{
    // A setting that is missing falls back to QString(), so an absent salt and an empty one are
    // both refused below.
    const QByteArray salt = DB::Settings::getValue(QString::fromLatin1(saltKey), QString()).toUtf8();
    if (salt.isEmpty()) {
        qWarning().noquote() << where << "No salt configured in the setting" << saltKey;
        return false;
    }
    char setting[BCRYPT_HASHSIZE];
    // An overlong salt and a nonzero result from bcrypt_hashpw both end in the same warning and a
    // false return.
    if (!to_buffer(salt, setting) || bcrypt_hashpw(pin.c_str(), setting, hash) != 0) {
        qWarning().noquote() << failure;
        return false;
    }
    return true;
}

std::unique_ptr<DB::LockerTransporterPin> find_courier(const std::string& number)
{
    // Looked up through the index on the courier's number; a number that matches nothing yields an
    // empty pointer and a warning.
    auto courier = DB::LockerTransporterPin::getRecordViaIndexNumber(QString::fromStdString(number));
    if (!courier) {
        qWarning().noquote() << "[UserAccounts::authenticateByTransporterPin]"
                             << QStringLiteral("courier does not exists for id: %1")
                                    .arg(QString::fromStdString(number));
    }
    return courier;
}

} // namespace

LockerComponent* LockerComponent::m_instance = nullptr;

LockerComponent::LockerComponent(LockerController::LockerComponent&)
{
    // A second construction while one instance is registered throws, so g_private is never
    // replaced under a live component.
    if (m_instance)
        throw std::logic_error("Reconstructing singleton UserAccounts::LockerComponent");
    m_instance = this;
    g_private = std::make_unique<Private>();
}

LockerComponent::~LockerComponent()
{
    // Only the registered instance resets the shared state.
    if (m_instance == this) {
        g_private.reset();
        m_instance = nullptr;
    }
}

std::unique_ptr<DB::Access> authenticateByMaintenancePin(std::string pin)
{
    char hash[BCRYPT_HASHSIZE];
    if (!hash_with_configured_salt(
            pin, kMaintenanceSaltKey, "[UserAccounts::authenticateByMaintenancePin]",
            "[UserAccounts::authenticateByMaintenancePin] Could not calculate hash given LockerMaintenancePin code",
            hash))
        return {};
    // The hash is the lookup key, so a PIN that matches no record simply returns empty.
    return DB::LockerMaintenancePin::getRecordViaIndexValue(QString::fromLatin1(hash));
}

std::unique_ptr<DB::Access> authenticateBySecurityPin(std::string pin)
{
    char hash[BCRYPT_HASHSIZE];
    if (!hash_with_configured_salt(
            pin, kSecuritySaltKey, "[UserAccounts::authenticateBySecurityPin]",
            "[UserAccounts::authenticateBySecurityPin] Could not calculate hash given LockerSecurityPin code", hash))
        return {};
    return DB::LockerSecurityPin::getRecordViaIndexValue(QString::fromLatin1(hash));
}

std::unique_ptr<DB::Access> authenticateByTransporterPin(std::string number, std::string pin)
{
    auto courier = find_courier(number);
    if (!courier)
        return {};
    char hash[BCRYPT_HASHSIZE];
    // A stored value too long for a hash is no hash either.
    const int checked = to_buffer(courier->getValue().toUtf8(), hash) ? bcrypt_checkpw(pin.c_str(), hash) : -1;
    if (checked == -1) {
        qWarning().noquote() << "[UserAccounts::authenticateByTransporterPin] Could not calculate hash given "
                                "LockerTransporterPin code and DB::Access"
                             << courier->getId();
        return {};
    }
    if (checked != 0)
        return {};
    // The courier's record is handed back as DB::Access.
    return courier;
}

std::unique_ptr<DB::Access> authenticateByTransporterNumber(std::string number)
{
    // No PIN is checked here.
    return find_courier(number);
}

} // namespace UserAccounts
