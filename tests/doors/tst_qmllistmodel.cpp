/*
 * Tests QmlListModelWrapper, a one-column list of QObject pointers shown to QML through a single
 * item role, and QmlListModelProxy, which shows the wrapper's rows that pass a filter function.
 * Lists are written as strings of letters: Pool owns one object per letter, fill appends them in
 * order, and rows reads them back through the model interface, so 'abc' appended reads as 'cba'.
 * The wrapper's tests cover resets and sizeChanged on each change, ownership, roles, bad indexes
 * and sorting. The proxy's tests cover filtering, following source resets and failing filters. The
 * last group loads small QML scenes to check what a ListView shows and which side frees an object.
 */
#include "doors/qmllistmodel.h"

#include "support/messagecapture.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

// Named objects the lists point at; the pool owns them, the lists never do.
class Pool
{
public:
    // One object per letter; '-' in a spelling stands for a null pointer.
    QObject* get(QChar name)
    {
        // '-' gives null without creating a map entry, so spellings can append null items.
        if (name == QLatin1Char('-'))
            return nullptr;
        // operator[] creates an empty slot on first use; later calls with the same letter return
        // the same object, so 'aba' appends one object twice.
        auto& slot = m_objects[name];
        if (!slot) {
            slot = std::make_unique<QObject>();
            slot->setObjectName(QString(name));
        }
        return slot.get();
    }

    // Appends the objects in the order spelled, as the program's own code does.
    void fill(QmlListModelWrapper& list, const QString& appended)
    {
        for (QChar name : appended)
            list.append(get(name));
    }

private:
    // The pool frees its objects when it is destroyed. Each test here declares its Pool before its
    // lists and proxies, so those are destroyed first and never hold pointers to freed objects.
    std::map<QChar, std::unique_ptr<QObject>> m_objects;
};

QString spell(QObject* item)
{
    // Null rows read back as '-', the same letter a spelling uses, so expected strings compare
    // directly.
    return item ? item->objectName() : QStringLiteral("-");
}

// The rows of a model as letters, read through the "item" role as QML does.
QString rows(const QAbstractItemModel& model)
{
    QString text;
    for (int row = 0; row < model.rowCount(); ++row)
        text += spell(model.data(model.index(row, 0), QmlListModelWrapper::ItemRole).value<QObject*>());
    return text;
}

// Lets a filter be written as the letters it accepts.
QmlListModelProxy::Filter accepting(const QString& letters)
{
    // The letters are captured by value. contains is a substring test, which equals a letter test
    // only because every pool object's name is one letter; renaming one, as
    // proxyRowGoneSinceTheResetGivesNothing does, changes the answer. Null items never pass.
    return [letters](QObject* item) {
        return item && letters.contains(item->objectName());
    };
}

// The reset and size signals of a list, in order.
class SignalLog : public QObject
{
public:
    // The connections use this as context, so they end with the log. remove() creates its log
    // after filling, so only the removal's signals are recorded.
    explicit SignalLog(QmlListModelWrapper& list)
    {
        connect(&list, &QAbstractItemModel::modelAboutToBeReset, this, [this] { seen << "aboutToReset"; });
        connect(&list, &QAbstractItemModel::modelReset, this, [this] { seen << "reset"; });
        connect(&list, &QmlListModelWrapper::sizeChanged, this, [this] { seen << "size"; });
    }

    QStringList seen;
};

// Something that hands QML a new list at each read of a property, as the
// door lists are handed over.
class FreshLists : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QmlListModelWrapper* fresh READ fresh CONSTANT)

public:
    explicit FreshLists(QObject* item) : m_item(item) {}

    // Each read makes a new list, passes it through handedToQml and appends the item;
    // listHandedToQmlIsFreedByIt checks that such a list gets JavaScript ownership. made is a
    // QPointer, so it turns null once the list is freed.
    QmlListModelWrapper* fresh()
    {
        auto* list = QmlListModelWrapper::handedToQml(new QmlListModelWrapper);
        list->append(m_item);
        made = list;
        return list;
    }

    QPointer<QmlListModelWrapper> made;

private:
    // Not owned; the pool keeps it alive.
    QObject* m_item;
};

// An offscreen QML engine that makes one root object from inline source.
class QmlScene
{
public:
    // QML warnings go to standard error, so a failed binding shows in the test output.
    QmlScene() { m_engine.setOutputWarningsToStandardError(true); }

    QQmlEngine& engine() { return m_engine; }
    QQmlContext* context() { return m_engine.rootContext(); }

    QObject* load(const QByteArray& source)
    {
        QQmlComponent component(&m_engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
        // A failed create gives null, its errors are logged and the caller's QVERIFY fails. The
        // previous root is deleted only after the new one has been made.
        m_root.reset(component.create());
        if (!m_root)
            qWarning().noquote() << component.errorString();
        return m_root.get();
    }

    // Deletes the root, so QML no longer refers to anything the scene showed.
    void unload() { m_root.reset(); }

    // The texts the delegates of the ListView `view` show, top to bottom.
    QString delegateTexts()
    {
        QObject* view = m_root ? m_root->findChild<QObject*>(QStringLiteral("view")) : nullptr;
        if (!view)
            return QStringLiteral("<no view>");
        // forceLayout makes the view create delegates for changes just made before itemAtIndex is
        // asked; a row without a delegate shows as '?'.
        QMetaObject::invokeMethod(view, "forceLayout");
        QString text;
        const int count = view->property("count").toInt();
        for (int row = 0; row < count; ++row) {
            QQuickItem* delegate = nullptr;
            QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, delegate),
                                      Q_ARG(int, row));
            text += delegate ? delegate->property("text").toString() : QStringLiteral("?");
        }
        return text;
    }

private:
    // m_engine is declared before m_root, so the root is destroyed first, while its engine still
    // exists.
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
};

// The view's model is the context property shown, which each test sets before load; a null item
// shows as '-', as in spell().
const QByteArray listViewScene = R"(
import QtQuick 2.5
Item {
    width: 200; height: 400
    ListView {
        objectName: "view"
        anchors.fill: parent
        model: shown
        delegate: Item {
            width: 200; height: 20
            property string text: item ? item.objectName : "-"
        }
    }
}
)";

} // namespace

class TestQmlListModel : public QObject
{
    Q_OBJECT

private slots:
    void newListIsEmpty();
    void appendPutsEachItemFirstInsideAReset();
    void remove_data();
    void remove();
    void listOwnsNothing();
    void itemUnderTheProgramsRoles_data();
    void itemUnderTheProgramsRoles();
    void outsideTheListGivesNothing();
    void flatShape();
    void sortByPredReordersSilently();
    void wrapperPassesTheModelChecks();

    void proxyShowsPassingItemsInSourceOrder_data();
    void proxyShowsPassingItemsInSourceOrder();
    void proxyFollowsSourceResets();
    void proxyRowGoneSinceTheResetGivesNothing();
    void throwingFilterHidesTheItem();
    void proxyWithoutFilterShowsNothing();
    void proxyOutlivingItsSourceShowsNothing();
    void proxyPassesTheModelChecks();

    void listViewShowsTheWrapper();
    void listViewShowsTheProxy();
    void itemsFetchedByQmlStayWithTheirOwner_data();
    void itemsFetchedByQmlStayWithTheirOwner();
    void listHandedToQmlIsFreedByIt();
};

// A new list has no rows, reports size 0 through the QML-visible size property as well, and has no
// parent.
void TestQmlListModel::newListIsEmpty()
{
    QmlListModelWrapper list;
    QCOMPARE(list.rowCount(), 0);
    QCOMPARE(list.size(), 0);
    QCOMPARE(list.property("size").toInt(), 0);
    QCOMPARE(list.parent(), nullptr);
}

// Every append inserts at row 0, so 'abc' reads 'cba'. Each append is a full reset followed by
// sizeChanged, and size already holds the new count when sizeChanged fires: 1, 2, 3.
void TestQmlListModel::appendPutsEachItemFirstInsideAReset()
{
    Pool pool;
    QmlListModelWrapper list;
    SignalLog log(list);
    QList<int> sizesSeen;
    connect(&list, &QmlListModelWrapper::sizeChanged, this, [&] { sizesSeen << list.size(); });

    pool.fill(list, "abc");

    QCOMPARE(rows(list), QStringLiteral("cba"));
    QCOMPARE(list.size(), 3);
    const QStringList once{"aboutToReset", "reset", "size"};
    QCOMPARE(log.seen, once + once + once);
    QCOMPARE(sizesSeen, (QList<int>{1, 2, 3}));
}

// Rows are the appended letters reversed. Only one occurrence goes: for 'aba', with rows 'aba',
// the 'a' at row 0 is removed, leaving 'ba'. A null pointer can be removed like any item. Removing
// an item that is not held, or removing from an empty list, changes nothing.
void TestQmlListModel::remove_data()
{
    QTest::addColumn<QString>("appended");
    QTest::addColumn<QChar>("removed");
    QTest::addColumn<QString>("left");

    // clang-format off
    QTest::newRow("middle item")                       << "abc" << QChar('b') << "ca";
    QTest::newRow("first row")                         << "abc" << QChar('c') << "ba";
    QTest::newRow("last row")                          << "abc" << QChar('a') << "cb";
    QTest::newRow("not in the list")                   << "abc" << QChar('d') << "cba";
    QTest::newRow("held twice: the one nearest row 0") << "aba" << QChar('a') << "ba";
    QTest::newRow("null pointer")                      << "a-b" << QChar('-') << "ba";
    QTest::newRow("only item")                         << "a"   << QChar('a') << "";
    QTest::newRow("empty list")                        << ""    << QChar('a') << "";
    // clang-format on
}

void TestQmlListModel::remove()
{
    QFETCH(QString, appended);
    QFETCH(QChar, removed);
    QFETCH(QString, left);

    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, appended);
    SignalLog log(list);

    list.remove(pool.get(removed));

    QCOMPARE(rows(list), left);
    QCOMPARE(list.size(), left.size());
    // Also when nothing was removed.
    QCOMPARE(log.seen, (QStringList{"aboutToReset", "reset", "size"}));
}

// Neither remove nor the list's destruction deletes the items: both pool objects survive.
void TestQmlListModel::listOwnsNothing()
{
    Pool pool;
    QPointer<QObject> a = pool.get('a');
    QPointer<QObject> b = pool.get('b');
    {
        QmlListModelWrapper list;
        list.append(a);
        list.append(b);
        list.remove(a);
        QVERIFY(a);
    }
    QVERIFY(a);
    QVERIFY(b);
}

// Row 1 of 'abc' is b. The item comes back for the item role and for any role from Qt::UserRole
// upward, even Qt::UserRole + 1000. The standard roles below Qt::UserRole give an invalid
// QVariant, and the proxy answers the same way.
void TestQmlListModel::itemUnderTheProgramsRoles_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("givesItem");

    QTest::newRow("item") << int(QmlListModelWrapper::ItemRole) << true;
    QTest::newRow("first user role") << int(Qt::UserRole) << true;
    QTest::newRow("far user role") << int(Qt::UserRole) + 1000 << true;
    QTest::newRow("display") << int(Qt::DisplayRole) << false;
    QTest::newRow("tool tip") << int(Qt::ToolTipRole) << false;
    QTest::newRow("size hint") << int(Qt::SizeHintRole) << false;
    QTest::newRow("check state") << int(Qt::CheckStateRole) << false;
}

void TestQmlListModel::itemUnderTheProgramsRoles()
{
    QFETCH(int, role);
    QFETCH(bool, givesItem);

    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "abc");
    QmlListModelProxy proxy(&list, accepting("abc"));

    QCOMPARE(list.at(1), pool.get('b'));
    for (const QAbstractItemModel* model :
         {static_cast<QAbstractItemModel*>(&list), static_cast<QAbstractItemModel*>(&proxy)}) {
        const QVariant value = model->data(model->index(1, 0), role);
        QCOMPARE(value.isValid(), givesItem);
        if (givesItem)
            QCOMPARE(value.value<QObject*>(), pool.get('b'));
    }
}

// at() outside 0 to size - 1 logs a critical message and returns null. index() refuses row -1, row
// 3 and column 1, and data() on an invalid index gives an invalid QVariant. Each ignoreMessage is
// set before the call that logs.
void TestQmlListModel::outsideTheListGivesNothing()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "abc");

    QTest::ignoreMessage(QtCriticalMsg, "[QmlListModelWrapper] no item at 3 of 3");
    QCOMPARE(list.at(3), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, "[QmlListModelWrapper] no item at -1 of 3");
    QCOMPARE(list.at(-1), nullptr);

    QVERIFY(!list.index(3, 0).isValid());
    QVERIFY(!list.index(-1, 0).isValid());
    QVERIFY(!list.index(0, 1).isValid());
    QVERIFY(!list.data(QModelIndex(), QmlListModelWrapper::ItemRole).isValid());

    // An index kept from before a removal.
    const QModelIndex last = list.index(2, 0);
    list.remove(pool.get('a'));
    QTest::ignoreMessage(QtCriticalMsg, "[QmlListModelWrapper] no item at row 2 of 2");
    QVERIFY(!list.data(last, QmlListModelWrapper::ItemRole).isValid());
}

// Both models are flat: one column and one role, 257 (Qt::UserRole + 1), named item, which is the
// name the QML delegates use. Indexes have no parent and no internal pointer.
void TestQmlListModel::flatShape()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "ab");
    QmlListModelProxy proxy(&list, accepting("ab"));

    for (const QAbstractItemModel* model :
         {static_cast<QAbstractItemModel*>(&list), static_cast<QAbstractItemModel*>(&proxy)}) {
        const QModelIndex first = model->index(0, 0);
        QCOMPARE(model->roleNames(), (QHash<int, QByteArray>{{257, "item"}}));
        QCOMPARE(model->columnCount(), 1);
        QCOMPARE(model->rowCount(), 2);
        QVERIFY(!model->parent(first).isValid());
        QVERIFY(first.internalPointer() == nullptr);
        // Rows have no children, so a tree view cannot descend for ever.
        QCOMPARE(model->rowCount(first), 0);
        QVERIFY(!model->hasChildren(first));
        QVERIFY(!model->index(0, 0, first).isValid());
    }
}

// sortByPred reorders in place and emits nothing, not even layoutChanged, so a view already
// attached is not told of the new order.
void TestQmlListModel::sortByPredReordersSilently()
{
    QmlListModelWrapper list;
    std::vector<std::unique_ptr<QObject>> items;
    for (const char* name : {"delta", "alpha", "echo", "charlie", "bravo"}) {
        items.push_back(std::make_unique<QObject>());
        items.back()->setObjectName(name);
        list.append(items.back().get());
    }
    int emitted = 0;
    const auto count = [&emitted] {
        ++emitted;
    };
    connect(&list, &QAbstractItemModel::modelAboutToBeReset, this, count);
    connect(&list, &QAbstractItemModel::modelReset, this, count);
    connect(&list, &QAbstractItemModel::layoutAboutToBeChanged, this, count);
    connect(&list, &QAbstractItemModel::layoutChanged, this, count);
    connect(&list, &QAbstractItemModel::dataChanged, this, count);
    connect(&list, &QmlListModelWrapper::sizeChanged, this, count);

    list.sortByPred([](const QObject* a, const QObject* b) { return a->objectName() < b->objectName(); });

    QStringList names;
    for (int row = 0; row < list.size(); ++row)
        names << list.at(row)->objectName();
    QCOMPARE(names, (QStringList{"alpha", "bravo", "charlie", "delta", "echo"}));
    QCOMPARE(emitted, 0);
}

// The tester is attached before any change, so it checks each reset. Trace: 'abc' reads cba;
// removing b gives ca; removing z, which is not held, leaves ca; then '-' and 'a' are each put
// first, giving a-ca.
void TestQmlListModel::wrapperPassesTheModelChecks()
{
    Pool pool;
    QmlListModelWrapper list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    pool.fill(list, "abc");
    list.remove(pool.get('b'));
    list.remove(pool.get('z'));
    pool.fill(list, "-a");
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(rows(list), QStringLiteral("a-ca"));
}

// The proxy keeps the source's row order, which is the append order reversed: 'abc' reads cba, and
// accepting a and c shows ca. An item held twice shows twice, and null items never pass.
void TestQmlListModel::proxyShowsPassingItemsInSourceOrder_data()
{
    QTest::addColumn<QString>("appended");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("shown");

    // clang-format off
    QTest::newRow("a and c of c, b, a")         << "abc"  << "ac"  << "ca";
    QTest::newRow("all")                        << "abc"  << "abc" << "cba";
    QTest::newRow("none")                       << "abc"  << ""    << "";
    QTest::newRow("empty source")               << ""     << "abc" << "";
    QTest::newRow("only the last")              << "abcd" << "a"   << "a";
    QTest::newRow("item held twice")            << "aba"  << "a"   << "aa";
    QTest::newRow("null items fail the filter") << "a-b-" << "ab"  << "ba";
    // clang-format on
}

void TestQmlListModel::proxyShowsPassingItemsInSourceOrder()
{
    QFETCH(QString, appended);
    QFETCH(QString, accepted);
    QFETCH(QString, shown);

    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, appended);
    QmlListModelProxy proxy(&list, accepting(accepted));

    QCOMPARE(proxy.rowCount(), shown.size());
    QCOMPARE(rows(proxy), shown);
    // The row just past the end has no index.
    QVERIFY(!proxy.index(shown.size(), 0).isValid());
}

// The proxy resets once for each source reset, and its rows are already updated when modelReset
// arrives. Trace with filter abd: ab reads ba; adding c gives cba, shown ba; adding d gives dcba,
// shown dba; removing a gives dcb, shown db.
void TestQmlListModel::proxyFollowsSourceResets()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "ab");
    QmlListModelProxy proxy(&list, accepting("abd"));
    QPersistentModelIndex kept = proxy.index(0, 0);
    QStringList order;
    connect(&proxy, &QAbstractItemModel::modelAboutToBeReset, this, [&] { order << "aboutToReset"; });
    connect(&proxy, &QAbstractItemModel::modelReset, this, [&] { order << "reset" + rows(proxy); });

    pool.fill(list, "c");
    pool.fill(list, "d");
    list.remove(pool.get('a'));

    QCOMPARE(order,
             (QStringList{"aboutToReset", "resetba", "aboutToReset", "resetdba", "aboutToReset", "resetdb"}));
    // Indexes kept across a reset are invalid, as for any model.
    QVERIFY(!kept.isValid());
}

// rowCount applies the filter afresh, so renaming c shrinks the proxy without any reset. The index
// taken earlier now names a row that is gone, which logs a critical message and gives an invalid
// QVariant.
void TestQmlListModel::proxyRowGoneSinceTheResetGivesNothing()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "abc");
    QmlListModelProxy proxy(&list, accepting("abc"));
    const QModelIndex last = proxy.index(2, 0);

    // The filter's answer changes without a reset of the source: the proxy
    // now has two rows and is asked for a third.
    pool.get('c')->setObjectName("x");
    QCOMPARE(proxy.rowCount(), 2);
    QTest::ignoreMessage(QtCriticalMsg,
                         "[QmlListModelProxy] shouldn't happen, error in list proxy logic: no row 2");
    QVERIFY(!proxy.data(last, QmlListModelWrapper::ItemRole).isValid());
}

// A filter that throws is caught, logged and treated as a rejection. The source rows are cba, so b
// is hidden, rowCount is 2 and row 1 is a. The two messages match the rowCount and data calls made
// after the capture starts.
void TestQmlListModel::throwingFilterHidesTheItem()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "abc");
    QmlListModelProxy proxy(&list, [](QObject* item) -> bool {
        if (item->objectName() == "b")
            throw std::runtime_error("no temperature class");
        return true;
    });

    const QModelIndex second = proxy.index(1, 0);

    TestSupport::MessageCapture capture;
    QCOMPARE(proxy.rowCount(), 2);
    QCOMPARE(proxy.data(second, QmlListModelWrapper::ItemRole).value<QObject*>(), pool.get('a'));
    QCOMPARE(capture.messages(), (QStringList{"[QmlListModelProxy] filter failed: no temperature class",
                                              "[QmlListModelProxy] filter failed: no temperature class"}));
}

// A null filter logs a critical message and shows no rows. A default-built proxy, with no source
// and no filter, logs nothing and still offers the item role.
void TestQmlListModel::proxyWithoutFilterShowsNothing()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "ab");

    QTest::ignoreMessage(QtCriticalMsg, "[QmlListModelProxy] no filter given: the list shows nothing");
    QmlListModelProxy unfiltered(&list, QmlListModelProxy::Filter());
    QCOMPARE(unfiltered.rowCount(), 0);
    QVERIFY(!unfiltered.index(0, 0).isValid());

    // As QML makes it: neither source nor filter, and nothing logged.
    TestSupport::MessageCapture capture;
    QmlListModelProxy made;
    QCOMPARE(made.rowCount(), 0);
    QCOMPARE(made.roleNames(), (QHash<int, QByteArray>{{257, "item"}}));
    QVERIFY(capture.messages().isEmpty());
}

// Destroying the source resets the proxy once and leaves it empty; the tester, attached first,
// checks that reset too.
void TestQmlListModel::proxyOutlivingItsSourceShowsNothing()
{
    Pool pool;
    auto list = std::make_unique<QmlListModelWrapper>();
    pool.fill(*list, "ab");
    QmlListModelProxy proxy(list.get(), accepting("ab"));
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);

    list.reset();

    QCOMPARE(resets.count(), 1);
    QCOMPARE(proxy.rowCount(), 0);
}

// Trace with filter ac: abc reads cba, shown ca; removing a gives cb, shown c; appending '-' then
// 'a' gives a-cb, shown ac.
void TestQmlListModel::proxyPassesTheModelChecks()
{
    Pool pool;
    QmlListModelWrapper list;
    QmlListModelProxy proxy(&list, accepting("ac"));
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    pool.fill(list, "abc");
    list.remove(pool.get('a'));
    pool.fill(list, "-a");
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(rows(proxy), QStringLiteral("ac"));
}

// The view follows the wrapper's resets: d goes first, and removing b drops it.
void TestQmlListModel::listViewShowsTheWrapper()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "abc");
    QmlScene scene;
    scene.context()->setContextProperty("shown", &list);
    QVERIFY(scene.load(listViewScene));

    QCOMPARE(scene.delegateTexts(), QStringLiteral("cba"));
    pool.fill(list, "d");
    QCOMPARE(scene.delegateTexts(), QStringLiteral("dcba"));
    list.remove(pool.get('b'));
    QCOMPARE(scene.delegateTexts(), QStringLiteral("dca"));
}

// Appending d and then b gives bdcba in the source; with filter acd the view shows dca.
void TestQmlListModel::listViewShowsTheProxy()
{
    Pool pool;
    QmlListModelWrapper list;
    pool.fill(list, "abc");
    QmlListModelProxy proxy(&list, accepting("acd"));
    QmlScene scene;
    scene.context()->setContextProperty("shown", &proxy);
    QVERIFY(scene.load(listViewScene));

    QCOMPARE(scene.delegateTexts(), QStringLiteral("ca"));
    pool.fill(list, "db");
    QCOMPARE(scene.delegateTexts(), QStringLiteral("dca"));
}

void TestQmlListModel::itemsFetchedByQmlStayWithTheirOwner_data()
{
    QTest::addColumn<bool>("leftToQml");

    QTest::newRow("item owned by the program") << false;
    QTest::newRow("item its owner left to QML") << true;
}

// Fetching the item through at() from QML keeps whatever ownership it had. After the scene is gone
// and a collection has run, the item still exists in both cases.
void TestQmlListModel::itemsFetchedByQmlStayWithTheirOwner()
{
    QFETCH(bool, leftToQml);
    const auto expected = leftToQml ? QQmlEngine::JavaScriptOwnership : QQmlEngine::CppOwnership;

    // Without a parent, as the language options are. One left to QML gets a
    // parent here only so that no collection can take it during the test.
    QObject keeper;
    // keeper is declared before item, so item is destroyed first and leaves keeper's children; the
    // other order would delete it twice.
    auto item = std::make_unique<QObject>(leftToQml ? &keeper : nullptr);
    item->setObjectName("option");
    if (leftToQml)
        QQmlEngine::setObjectOwnership(item.get(), QQmlEngine::JavaScriptOwnership);
    QPointer<QObject> watched = item.get();
    QmlListModelWrapper list;
    list.append(item.get());

    QmlScene scene;
    scene.context()->setContextProperty("shown", &list);
    QObject* root = scene.load(R"(
import QtQuick 2.5
Item { property string name: shown.at(0).objectName }
)");
    QVERIFY(root);
    QCOMPARE(root->property("name").toString(), QStringLiteral("option"));
    QCOMPARE(QQmlEngine::objectOwnership(watched), expected);

    // Nothing in QML refers to the item any more; a collection must leave it.
    scene.unload();
    scene.engine().collectGarbage();
    // Sends any pending deferred deletes, so an object the collection scheduled for deletion is
    // really gone before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(watched);
    if (!watched)
        item.release(); // already destroyed by the collection
}

// The view reads holder.fresh at load, so made is the list it shows, and that list carries
// JavaScript ownership.
void TestQmlListModel::listHandedToQmlIsFreedByIt()
{
    Pool pool;
    FreshLists holder(pool.get('a'));
    QmlScene scene;
    scene.context()->setContextProperty("holder", &holder);
    QObject* root = scene.load(R"(
import QtQuick 2.5
Item {
    width: 200; height: 400
    property alias viewModel: view.model
    ListView {
        id: view
        objectName: "view"
        anchors.fill: parent
        model: holder.fresh
        delegate: Item { width: 200; height: 20; property string text: item.objectName }
    }
}
)");
    QVERIFY(root);
    QPointer<QmlListModelWrapper> shownList = holder.made;
    QVERIFY(shownList);
    QCOMPARE(QQmlEngine::objectOwnership(shownList), QQmlEngine::JavaScriptOwnership);

    // While the view shows it, a collection leaves it alone.
    scene.engine().collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(shownList);
    QCOMPARE(scene.delegateTexts(), QStringLiteral("a"));

    // Once the view lets go, the engine frees it.
    root->setProperty("viewModel", QVariant());
    const auto collected = [&] {
        scene.engine().collectGarbage();
        return shownList.isNull();
    };
    // QTRY_VERIFY_WITH_TIMEOUT calls collected() at each poll, so collection runs again and again
    // until the list is freed or 5 s pass.
    QTRY_VERIFY_WITH_TIMEOUT(collected(), 5000);
}

QTEST_MAIN(TestQmlListModel)
#include "tst_qmllistmodel.moc"
