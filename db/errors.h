/*
 * Declares the database layer's exceptions, all rooted in BaseError, which is a
 * std::runtime_error. Each subclass takes the table, column or driver texts it names and turns
 * them into its message in errors.cpp. ValidationError adds a Code that tells the three validation
 * kinds apart, and its subclasses carry extra public fields that the raiser fills after
 * construction.
 */
#pragma once

// The exception family of the database layer. Every class fixes its message
// at construction, so a handler that only knows std::exception still logs a
// complete description through what().

#include <QByteArray>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace DB {

class BaseError : public std::runtime_error
{
public:
    // The message is "Unknown DB error".
    BaseError();
    explicit BaseError(const std::string& message);
    explicit BaseError(const char* message);
};

class ReadOnlyPropertyError : public BaseError
{
public:
    ReadOnlyPropertyError(const char* table, const char* column);
};

class PrimaryKeyModifiedError : public BaseError
{
public:
    PrimaryKeyModifiedError(const char* table, const char* column);
};

class NotNullPropertyError : public BaseError
{
public:
    NotNullPropertyError(const char* table, const char* column);
};

class ObjectSaveError : public BaseError
{
public:
    ObjectSaveError(const char* table, bool persist);
};

class TransactionError : public BaseError
{
public:
    TransactionError(const char* operation, const char* driverText, const char* databaseText,
                     const char* nativeCode);
};

class SqlQueryError : public BaseError
{
public:
    SqlQueryError(const char* tag, const char* operation, const char* driverText, const char* databaseText,
                  const char* nativeCode);

    // These are the raw pieces given at construction, with a null one stored as empty. They lack
    // the tag and operation that what() adds.
    const QByteArray& driverText() const { return m_driverText; }
    const QByteArray& databaseText() const { return m_databaseText; }
    const QByteArray& nativeCode() const { return m_nativeCode; }

private:
    QByteArray m_driverText;
    QByteArray m_databaseText;
    QByteArray m_nativeCode;
};

class ValidationError : public BaseError
{
public:
    // Each subclass fixes its own code in its constructor: Unique, NotNull or ValueFormat.
    enum Code
    {
        Unique = 1,
        NotNull = 2,
        ValueFormat = 4
    };

    ValidationError(std::string message, Code kind);

    Code kind() const { return m_kind; }

private:
    Code m_kind;
};

class UniqueValidationError : public ValidationError
{
public:
    explicit UniqueValidationError(std::string message);

    // The constructor leaves these empty; whoever raises the error fills them.
    QString first;
    QString second;
    QStringList values;
};

class NotNullValidationError : public ValidationError
{
public:
    explicit NotNullValidationError(std::string message);
    NotNullValidationError(const NotNullValidationError&) = default;
    NotNullValidationError(NotNullValidationError&& other) noexcept;
    NotNullValidationError& operator=(const NotNullValidationError&) = default;
    NotNullValidationError& operator=(NotNullValidationError&& other) noexcept;

    // The column that lacks a value; the raiser assigns it after construction.
    QByteArray field;
};

class ValueFormatValidationError : public ValidationError
{
public:
    explicit ValueFormatValidationError(std::string message);
    // first and second are stored as given; the message is not built from them.
    ValueFormatValidationError(std::string message, std::string first, std::string second);

    std::string first;
    std::string second;
};

} // namespace DB
