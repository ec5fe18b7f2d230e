/*
 * Builds the messages of the database exceptions declared in errors.h. Each constructor formats
 * its whole text once through format_message and hands it to std::runtime_error, turning null C
 * strings into empty ones first with orEmpty. SqlQueryError also keeps the driver, database and
 * native texts apart, and NotNullValidationError's move operations leave the source's field empty.
 */
#include "db/errors.h"

#include <QString>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace DB {

namespace {

// Fills a printf-style format whose conversions are all %s. The arguments
// are copied into the message, so the caller's buffers need not outlive it.
std::string format_message(const char* format, ...)
{
    // The arguments are walked twice, once to measure and once to write, and a va_list can be read
    // only once, hence the copy.
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // With a null buffer and size 0, vsnprintf writes nothing and returns the length without the
    // terminating NUL: "'%s'" with "abc" gives 5.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    // A length of 0 (empty result) or below 0 (encoding failure) leaves the message empty.
    if (length > 0) {
        // One byte more than the length, for the NUL that vsnprintf always writes.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        // Exactly length bytes, so the NUL stays out of the string.
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

const char* orEmpty(const char* text)
{
    // A null pointer for %s or for std::runtime_error's text is undefined, so every text passes
    // through here.
    return text ? text : "";
}

} // namespace

BaseError::BaseError() : std::runtime_error("Unknown DB error") {}

BaseError::BaseError(const std::string& message) : std::runtime_error(message) {}

BaseError::BaseError(const char* message) : std::runtime_error(orEmpty(message)) {}

ReadOnlyPropertyError::ReadOnlyPropertyError(const char* table, const char* column)
    : BaseError(format_message("Tried to modifiy a read only field '%s' 'in DB::%s' error", orEmpty(column),
                               orEmpty(table)))
{}

PrimaryKeyModifiedError::PrimaryKeyModifiedError(const char* table, const char* column)
    : BaseError(format_message("Tried to modifiy the field '%s' 'in a primary key from DB::%s' for an "
                               "existing object in the database",
                               orEmpty(column), orEmpty(table)))
{}

NotNullPropertyError::NotNullPropertyError(const char* table, const char* column)
    : BaseError(format_message("Tried to set NULL in the field '%s' from 'DB::%s' in a NOT NULL field",
                               orEmpty(column), orEmpty(table)))
{}

ObjectSaveError::ObjectSaveError(const char* table, bool persist)
    : BaseError(format_message(persist ? "Could not persist 'DB::%s' into database"
                                       : "Could not create record 'DB::%s' in the database",
                               orEmpty(table)))
{}

TransactionError::TransactionError(const char* operation, const char* driverText, const char* databaseText,
                                   const char* nativeCode)
    : BaseError(format_message("TransactionError[%s] = (%s, %s, %s)", orEmpty(operation), orEmpty(driverText),
                               orEmpty(databaseText), orEmpty(nativeCode)))
{}

// Example: tag "t", operation "exec" and texts "a", "b", "19" give "[t] exec (a, b, 19)".
SqlQueryError::SqlQueryError(const char* tag, const char* operation, const char* driverText,
                             const char* databaseText, const char* nativeCode)
    : BaseError(format_message("[%s] %s (%s, %s, %s)", orEmpty(tag), orEmpty(operation), orEmpty(driverText),
                               orEmpty(databaseText), orEmpty(nativeCode))),
      m_driverText(orEmpty(driverText)), m_databaseText(orEmpty(databaseText)),
      m_nativeCode(orEmpty(nativeCode))
{}

ValidationError::ValidationError(std::string message, Code kind) : BaseError(message), m_kind(kind) {}

UniqueValidationError::UniqueValidationError(std::string message)
    : ValidationError(std::move(message), Unique)
{}

NotNullValidationError::NotNullValidationError(std::string message)
    : ValidationError(std::move(message), NotNull)
{}

// The base part is copied from other and the field is moved; clearing it then leaves the source
// with a defined, empty field, whatever the move left behind.
NotNullValidationError::NotNullValidationError(NotNullValidationError&& other) noexcept
    : ValidationError(other), field(std::move(other.field))
{
    other.field.clear();
}

NotNullValidationError& NotNullValidationError::operator=(NotNullValidationError&& other) noexcept
{
    ValidationError::operator=(other);
    field = std::move(other.field);
    other.field.clear();
    return *this;
}

ValueFormatValidationError::ValueFormatValidationError(std::string message)
    : ValidationError(std::move(message), ValueFormat)
{}

ValueFormatValidationError::ValueFormatValidationError(std::string message, std::string first,
                                                       std::string second)
    : ValidationError(std::move(message), ValueFormat), first(std::move(first)), second(std::move(second))
{}

} // namespace DB
