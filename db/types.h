#pragma once

// Small value types shared by the runtime and every generated record: save
// and removal modes, query flags, ordering, the optional column type and the
// view handed to record callbacks.

#include <experimental/optional>
#include <string>
#include <type_traits>
#include <utility>

// A set of flags of the enumeration E; only the bits of Mask can be set.
// Finders take EnumFlags<DB::Flag, 1u>.
template <typename E, unsigned Mask> class EnumFlags
{
    static_assert(std::is_enum<E>::value, "EnumFlags holds flags of an enumeration");

public:
    constexpr EnumFlags() = default;
    constexpr EnumFlags(E flag) : m_bits(static_cast<unsigned>(flag) & Mask) {}

    static constexpr EnumFlags fromRaw(unsigned bits)
    {
        EnumFlags flags;
        flags.m_bits = bits & Mask;
        return flags;
    }

    constexpr unsigned raw() const { return m_bits; }
    constexpr bool test(E flag) const { return (m_bits & static_cast<unsigned>(flag)) != 0; }
    constexpr bool any() const { return m_bits != 0; }
    constexpr bool none() const { return m_bits == 0; }

    EnumFlags& set(E flag, bool on = true)
    {
        if (on)
            m_bits |= static_cast<unsigned>(flag) & Mask;
        else
            m_bits &= ~static_cast<unsigned>(flag);
        return *this;
    }
    EnumFlags& clear()
    {
        m_bits = 0;
        return *this;
    }

    EnumFlags& operator|=(EnumFlags other)
    {
        m_bits |= other.m_bits;
        return *this;
    }
    friend constexpr EnumFlags operator|(EnumFlags a, EnumFlags b) { return fromRaw(a.m_bits | b.m_bits); }
    friend constexpr EnumFlags operator&(EnumFlags a, EnumFlags b) { return fromRaw(a.m_bits & b.m_bits); }
    friend constexpr bool operator==(EnumFlags a, EnumFlags b) { return a.m_bits == b.m_bits; }
    friend constexpr bool operator!=(EnumFlags a, EnumFlags b) { return a.m_bits != b.m_bits; }

private:
    unsigned m_bits = 0;
};

namespace DB {

template <typename T> using optional = std::experimental::optional<T>;

// 1 asks for soft-deleted rows too; only records with a soft-delete column
// look at it.
enum class Flag : unsigned
{
    IncludeDeleted = 1
};
using Flags = EnumFlags<Flag, 1u>;

// Default (0) saves plainly; InsertOrIgnore (1) makes the insertion of a new
// record "INSERT OR IGNORE". Any value other than 1 saves plainly.
enum class SaveType : int
{
    Default = 0,
    InsertOrIgnore = 1
};

enum class RemoveMode : int
{
    SOFT = 0,
    HARD = 1
};

// 0 ascending; any other value descending.
enum class order : int
{
    ASC = 0,
    DESC = 1
};

inline bool is_ascending(order direction)
{
    return static_cast<int>(direction) == 0;
}

// One ordering element of a record's getAll.
struct OrderByField
{
    OrderByField() = default;
    OrderByField(std::string field, order direction = order::ASC)
        : field(std::move(field)), direction(direction)
    {}

    std::string field;
    order direction = order::ASC;
};

// The record a callback works on: no more than a pointer, passed by value.
// ObjectView<T> lets the callback change the record, ObjectView<T const>
// only read it.
template <typename T> class ObjectView
{
public:
    explicit ObjectView(T* object) : m_object(object) {}
    explicit ObjectView(T& object) : m_object(&object) {}

    // A modifiable view also serves where a read-only one is asked for.
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    ObjectView(ObjectView<U> other) : m_object(other.get())
    {}

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }

private:
    T* m_object;
};

} // namespace DB
