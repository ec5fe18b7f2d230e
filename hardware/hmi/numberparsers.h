#pragma once

// Conversions of frame fields that fail loudly instead of returning 0. Each
// accepts what Qt's conversion of the same width accepts (surrounding blanks,
// a sign, "0x" in base 16, base 0 choosing by prefix) and throws
// std::invalid_argument otherwise.

#include <QByteArray>
#include <QString>

#include <cstdint>

int getInt32(const QString& text, int base);          // "not a valid integer"
int getInt32(const QByteArray& text, int base);       // "not a valid integer"
uint32_t getUInt32(const QString& text, int base);    // accepts exactly what getInt32 accepts
uint32_t getUInt32(const QByteArray& text, int base); // accepts exactly what getInt32 accepts
int64_t getInt64(const QString& text, int base);      // "not a valid long integer"
int64_t getInt64(const QByteArray& text, int base);   // "not a valid long integer"
uint64_t getUInt64(const QString& text, int base);    // "not a valid long integer"
uint64_t getUInt64(const QByteArray& text, int base); // "not a valid long integer"

// "0x" followed by one Latin-1 character per pair of hexadecimal digits
// ("3141" gives "0x1A"); a pair that is not hexadecimal gives the character 0,
// and a last unpaired digit is ignored.
QString hexToAscii(const QByteArray& hex);
