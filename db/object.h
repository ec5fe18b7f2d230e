#pragma once

// The abstract base of every database record. It holds no data of its own;
// each generated record keeps its persisted flag and dirty mask and
// implements the three pure operations below.

#include <QObject>

#include <memory>

namespace DB {

namespace Internal::Transaction {
class ObjectRestore;
} // namespace Internal::Transaction

class Object : public QObject
{
    Q_OBJECT

public:
    Object();
    // QObject cannot be copied: a copy is a fresh QObject without parent, and
    // the generated classes copy their own members.
    Object(const Object&);
    Object& operator=(const Object&) { return *this; }
    // Leaves every open transaction context, so that no rollback reaches a
    // destroyed record. Pure, so that Object itself is never instantiated.
    ~Object() override = 0;

    virtual bool dirty() const = 0;
    virtual Object* m_clone() const = 0;
    virtual void restore_state(const Internal::Transaction::ObjectRestore& snapshot) = 0;

    std::unique_ptr<Object> clone() const { return std::unique_ptr<Object>(m_clone()); }
};

} // namespace DB
