/*
 * Wraps Qt's string-to-integer conversions so that a failure throws std::invalid_argument instead
 * of quietly yielding 0. Each public overload picks the Qt conversion of its width for QString or
 * QByteArray and hands it, with its error text, to the shared convert template. hexToAscii
 * separately turns pairs of hex digits into characters.
 */
#include "hardware/hmi/numberparsers.h"

#include <stdexcept>

namespace {

template <typename T, typename Text, typename Convert>
T convert(const Text& text, int base, Convert conversion, const char* error)
{
    bool ok = false;
    // Qt returns 0 on failure, which cannot be told from a real 0, so only ok decides whether to
    // throw.
    const T value = conversion(text, &ok, base);
    if (!ok)
        throw std::invalid_argument(error);
    return value;
}

constexpr const char* NotInteger = "not a valid integer";
constexpr const char* NotLongInteger = "not a valid long integer";

} // namespace

int getInt32(const QString& text, int base)
{
    return convert<int>(
        text, base, [](const QString& t, bool* ok, int b) { return t.toInt(ok, b); }, NotInteger);
}

int getInt32(const QByteArray& text, int base)
{
    return convert<int>(
        text, base, [](const QByteArray& t, bool* ok, int b) { return t.toInt(ok, b); }, NotInteger);
}

uint32_t getUInt32(const QString& text, int base)
{
    // Goes through the signed conversion and reinterprets the bits: "-1" gives 4294967295, while
    // "4294967295" itself fails because it is out of int range.
    return uint32_t(getInt32(text, base));
}

uint32_t getUInt32(const QByteArray& text, int base)
{
    return uint32_t(getInt32(text, base));
}

int64_t getInt64(const QString& text, int base)
{
    return convert<int64_t>(
        text, base, [](const QString& t, bool* ok, int b) { return t.toLongLong(ok, b); }, NotLongInteger);
}

int64_t getInt64(const QByteArray& text, int base)
{
    return convert<int64_t>(
        text, base, [](const QByteArray& t, bool* ok, int b) { return t.toLongLong(ok, b); }, NotLongInteger);
}

uint64_t getUInt64(const QString& text, int base)
{
    return convert<uint64_t>(
        text, base, [](const QString& t, bool* ok, int b) { return t.toULongLong(ok, b); }, NotLongInteger);
}

uint64_t getUInt64(const QByteArray& text, int base)
{
    return convert<uint64_t>(
        text, base, [](const QByteArray& t, bool* ok, int b) { return t.toULongLong(ok, b); },
        NotLongInteger);
}

QString hexToAscii(const QByteArray& hex)
{
    QString text = QStringLiteral("0x");
    // Room for the prefix plus one character per digit pair; 8 digits reserve 6.
    text.reserve(2 + hex.size() / 2);
    // Stopping while i + 1 < size drops an odd last digit, so "314" yields only the character for
    // "31".
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        bool ok = false;
        const uint code = hex.mid(i, 2).toUInt(&ok, 16);
        text.append(QChar(ok ? (code & 0xFF) : 0));
    }
    return text;
}
