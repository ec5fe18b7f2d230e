#include "doors/qmllistmodel.h"

#include <QDebug>
#include <QQmlEngine>

#include <exception>

namespace {

// Qt's own roles (display text, tool tip, size hint, check state, ...)
// promise values of their own types to generic views and to Qt's model
// checks; an object pointer under them would break that promise. The item
// is given under every role of the program's own range, "item" first.
bool carriesItem(int role)
{
    return role >= Qt::UserRole;
}

QHash<int, QByteArray> itemRoleNames()
{
    return {{QmlListModelWrapper::ItemRole, QByteArrayLiteral("item")}};
}

} // namespace

QmlListModelWrapper::QmlListModelWrapper(QObject* parent) : QAbstractItemModel(parent) {}

QmlListModelWrapper::~QmlListModelWrapper() = default;

QmlListModelWrapper* QmlListModelWrapper::handedToQml(QmlListModelWrapper* fresh)
{
    if (fresh)
        QQmlEngine::setObjectOwnership(fresh, QQmlEngine::JavaScriptOwnership);
    return fresh;
}

QModelIndex QmlListModelWrapper::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column);
}

QModelIndex QmlListModelWrapper::parent(const QModelIndex&) const
{
    return {};
}

int QmlListModelWrapper::rowCount(const QModelIndex& parent) const
{
    // A flat list: its rows have no children, or a tree view would descend
    // into the same rows for ever.
    if (parent.isValid())
        return 0;
    return size();
}

int QmlListModelWrapper::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant QmlListModelWrapper::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || !carriesItem(role))
        return {};
    if (index.row() >= size()) {
        qCritical() << "[QmlListModelWrapper] no item at row" << index.row() << "of" << size();
        return {};
    }
    return QVariant::fromValue(m_items[static_cast<std::size_t>(index.row())]);
}

QHash<int, QByteArray> QmlListModelWrapper::roleNames() const
{
    return itemRoleNames();
}

int QmlListModelWrapper::size() const
{
    return static_cast<int>(m_items.size());
}

QObject* QmlListModelWrapper::at(int index) const
{
    if (index < 0 || index >= size()) {
        qCritical() << "[QmlListModelWrapper] no item at" << index << "of" << size();
        return nullptr;
    }
    QObject* item = m_items[static_cast<std::size_t>(index)];
    // QML takes over an object without parent that an invokable method
    // returns, unless its ownership was set explicitly, and its garbage
    // collector would then destroy an item that others still hold. The list
    // owns nothing, so it hands out its items without giving them away; an
    // item already left to QML by its owner stays so.
    if (item && QQmlEngine::objectOwnership(item) == QQmlEngine::CppOwnership)
        QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

void QmlListModelWrapper::append(QObject* item)
{
    beginResetModel();
    m_items.insert(m_items.begin(), item);
    endResetModel();
    emit sizeChanged();
}

void QmlListModelWrapper::remove(QObject* item)
{
    beginResetModel();
    const auto found = std::find(m_items.begin(), m_items.end(), item);
    if (found != m_items.end())
        m_items.erase(found);
    endResetModel();
    emit sizeChanged();
}

QmlListModelProxy::QmlListModelProxy() : QmlListModelProxy(nullptr, Filter()) {}

QmlListModelProxy::QmlListModelProxy(QmlListModelWrapper* source, Filter filter)
    : m_source(source), m_filter(std::move(filter))
{
    if (!source)
        return;
    if (!m_filter)
        qCritical() << "[QmlListModelProxy] no filter given: the list shows nothing";
    // Going through this model's own reset keeps its persistent indexes and
    // views consistent, which merely repeating the source's signals would not.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    connect(source, &QObject::destroyed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

QmlListModelProxy::~QmlListModelProxy() = default;

QModelIndex QmlListModelProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column);
}

QModelIndex QmlListModelProxy::parent(const QModelIndex&) const
{
    return {};
}

int QmlListModelProxy::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_source || !m_filter)
        return 0;
    const auto& items = m_source->m_items;
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [this](QObject* item) { return passes(item); }));
}

int QmlListModelProxy::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant QmlListModelProxy::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || !carriesItem(role))
        return {};
    if (m_source && m_filter) {
        int passed = 0;
        for (QObject* item : m_source->m_items) {
            if (!passes(item))
                continue;
            if (passed == index.row())
                return QVariant::fromValue(item);
            ++passed;
        }
    }
    // A view asks only for rows it was told of; getting here means an item
    // changed its filter answer between a reset and this call.
    qCritical() << "[QmlListModelProxy] shouldn't happen, error in list proxy logic: no row" << index.row();
    return {};
}

QHash<int, QByteArray> QmlListModelProxy::roleNames() const
{
    return itemRoleNames();
}

bool QmlListModelProxy::passes(QObject* item) const
{
    // The filter runs inside the views' calls: nothing it throws may
    // unwind through them. An item it fails on is not shown.
    try {
        return m_filter(item);
    } catch (const std::exception& e) {
        qCritical() << "[QmlListModelProxy] filter failed:" << e.what();
    } catch (...) {
        qCritical() << "[QmlListModelProxy] filter failed";
    }
    return false;
}
