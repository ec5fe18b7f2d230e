#pragma once

// Lists of QObjects for QML views: a flat list whose single role "item" hands
// the delegate the object itself, and a read-only filtered view of such a list.

#include <QAbstractItemModel>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <vector>

// A flat list of object pointers. The list never owns its items: whoever
// creates them decides how long they live (for instance by making the list
// their QObject parent). The same pointer may be held twice, and null too.
class QmlListModelWrapper : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)

public:
    // Qt's first user role plus one, the only role of both list models.
    static constexpr int ItemRole = Qt::UserRole + 1;

    explicit QmlListModelWrapper(QObject* parent = nullptr);
    ~QmlListModelWrapper() override;

    // Gives a list made afresh for one read of a QML property to the QML
    // engine, which frees it once no view or script refers to it. QML takes
    // what an invokable method returns on its own, but never what it reads
    // through a property, so such a list would otherwise never be freed.
    static QmlListModelWrapper* handedToQml(QmlListModelWrapper* fresh);

    // A flat model: rows only under the root, one column. data() gives the
    // item of the row as a QObject pointer under "item" and every other role
    // from Qt::UserRole on, and nothing under Qt's own roles.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    using QObject::parent;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int size() const;
    // The item at that position, or null outside the list.
    Q_INVOKABLE QObject* at(int index) const;

    // Puts the item first, at row 0: items appended later come before those
    // appended earlier.
    void append(QObject* item);
    // Takes out the first occurrence of the item, if any, without destroying it.
    void remove(QObject* item);

    // Reorders the items in place so that `comesBefore` holds between
    // neighbours. Items it finds equivalent may change places. Views are not
    // told: meant for a list that no view shows yet.
    template <typename ComesBefore> void sortByPred(ComesBefore comesBefore)
    {
        std::sort(m_items.begin(), m_items.end(), [&comesBefore](QObject* a, QObject* b) {
            return comesBefore(static_cast<const QObject*>(a), static_cast<const QObject*>(b));
        });
    }

signals:
    void sizeChanged();

private:
    friend class QmlListModelProxy;

    std::vector<QObject*> m_items;
};

// A read-only view of the items of a QmlListModelWrapper that pass a filter,
// in the order of the source. It keeps no list of its own: every query walks
// the source, so the filter must be cheap and free of side effects. Views of
// the proxy are rebuilt whenever the source is reset, which its append and
// remove do; nothing else is followed.
class QmlListModelProxy : public QAbstractItemModel
{
    Q_OBJECT

public:
    using Filter = std::function<bool(QObject*)>;

    // The proxy that QML creates by itself: no source, nothing shown.
    QmlListModelProxy();
    // The source must outlive the proxy; should it go first, the proxy
    // shows nothing from then on.
    QmlListModelProxy(QmlListModelWrapper* source, Filter filter);
    ~QmlListModelProxy() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    using QObject::parent;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    bool passes(QObject* item) const;

    QPointer<QmlListModelWrapper> m_source;
    const Filter m_filter;
};
