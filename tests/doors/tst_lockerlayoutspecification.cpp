/*
 * Checks LockerLayoutSpecification, which reads a JSON layout file by path and hands it on as a
 * QVariantMap. The cases show that the file is read again on every call, so edits and removals
 * count at the next call, and that a relative path resolves against the working directory at that
 * time. valid() reports whether the file holds a JSON object and logs nothing. specification()
 * logs one critical message when the file cannot be read: missing, a directory, a FIFO or larger
 * than 262144 bytes. Cells pass through unchecked, and a QML page reads them through a context
 * property.
 */
#include "doors/lockerlayoutspecification.h"

#include "support/messagecapture.h"
#include "support/unwrittenfifo.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A cabinet of two columns: door 1 over a gap over door 2; the controller
// over door "3A". Numbers come as numbers or as texts.
const QByteArray twoColumns = R"({
    "lockerSpec": [
        [{"colSpan": 1, "number": 1, "color": "#43DB13"},
         {"colSpan": 2, "empty": true},
         {"colSpan": 1, "number": 2}],
        [{"colSpan": 3, "isController": true},
         {"colSpan": 1, "number": "3A", "isController": false, "label": "Cofre nº 3"}]
    ],
    "version": 2
})";

// True only when the file opened and every byte was written; Truncate drops earlier content, which
// matters when a shorter text replaces a longer one in editedFileCountsAtTheNextCall.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Runs the code in the working directory given, as the program runs in its own.
class WorkingDirectory
{
public:
    // Switches the process working directory for this object's lifetime and restores the earlier
    // one when it is destroyed, so relative paths see the temporary directory only meanwhile.
    explicit WorkingDirectory(const QString& path) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }

private:
    const QString m_previous;
};

} // namespace

class TestLockerLayoutSpecification : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void missingFileInTheWorkingDirectory();
    void contentThatIsNoLayout_data();
    void contentThatIsNoLayout();
    void layoutPassesThroughUnchecked();
    void editedFileCountsAtTheNextCall();
    void pathThatIsADirectory();
    void fileThatIsNotRead_data();
    void fileThatIsNotRead();
    void qmlReadsTheCells();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLockerLayoutSpecification::init()
{
    // A fresh directory per case, so files and directories made by one case never reach the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLockerLayoutSpecification::missingFileInTheWorkingDirectory()
{
    WorkingDirectory inside(m_dir->path());
    // A bare relative name, resolved against the current directory when the file is read.
    LockerLayoutSpecification layout("layout-spec.json");
    TestSupport::MessageCapture capture;

    QCOMPARE(layout.valid(), false);
    QCOMPARE(layout.property("valid").toBool(), false);
    QVERIFY(capture.messages().isEmpty());

    // The first specification() call logs the open error: the path as given, then the system's
    // reason.
    QCOMPARE(layout.specification(), QVariantMap());
    QCOMPARE(
        capture.messages(),
        QStringList{"error loading locker layout specification, layout-spec.json No such file or directory"});

    // The file appears in the working directory: it is read from there.
    QVERIFY(writeFile(m_dir->filePath("layout-spec.json"), twoColumns));
    QCOMPARE(layout.valid(), true);
    QCOMPARE(layout.specification().value("version").toInt(), 2);
}

void TestLockerLayoutSpecification::contentThatIsNoLayout_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QVariantMap>("map");

    // Content that is no JSON object is invalid and gives an empty map; any object, even one
    // without lockerSpec, counts as valid.
    QTest::newRow("empty file") << QByteArray() << false << QVariantMap();
    QTest::newRow("blanks only") << QByteArray(" \n\t") << false << QVariantMap();
    QTest::newRow("array at the top") << QByteArray("[1, 2]") << false << QVariantMap();
    QTest::newRow("text at the top") << QByteArray("\"lockerSpec\"") << false << QVariantMap();
    QTest::newRow("not JSON") << QByteArray("lockerSpec = []") << false << QVariantMap();
    // The first 60 bytes of twoColumns, which end inside the object.
    QTest::newRow("object cut short") << twoColumns.left(60) << false << QVariantMap();
    QTest::newRow("object then garbage") << QByteArray("{} x") << false << QVariantMap();
    // The JSON number arrives in the map as the double 3.0.
    QTest::newRow("object without lockerSpec")
        << QByteArray(R"({"columns": 3})") << true << QVariantMap{{"columns", 3.0}};
    QTest::newRow("empty object") << QByteArray("{}") << true << QVariantMap();
}

void TestLockerLayoutSpecification::contentThatIsNoLayout()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QVariantMap, map);

    const QString path = m_dir->filePath("layout-spec.json");
    QVERIFY(writeFile(path, content));
    LockerLayoutSpecification layout(path);
    TestSupport::MessageCapture capture;

    QCOMPARE(layout.valid(), valid);
    QCOMPARE(layout.specification(), map);
    // A file that reads but holds no layout is not worth a message.
    QVERIFY(capture.messages().isEmpty());
}

void TestLockerLayoutSpecification::layoutPassesThroughUnchecked()
{
    const QString path = m_dir->filePath("layout-spec.json");
    QVERIFY(writeFile(path, twoColumns));
    LockerLayoutSpecification layout(path);

    const QVariantMap map = layout.specification();
    // QVariantMap keeps its keys sorted, so the list comes in that order whatever the file's
    // order.
    QCOMPARE(map.keys(), (QStringList{"lockerSpec", "version"}));
    const QVariantList columns = map.value("lockerSpec").toList();
    QCOMPARE(columns.size(), 2);
    const QVariantList first = columns[0].toList();
    QCOMPARE(first.size(), 3);

    const QVariantMap door = first[0].toMap();
    // Numbers come as Qt's JSON conversion gives them.
    QCOMPARE(door.value("colSpan"), QVariant(1));
    QCOMPARE(door.value("number"), QVariant(1));
    QCOMPARE(door.value("color").toString(), QStringLiteral("#43DB13"));
    // Keys absent from the file stay absent; no defaults are filled in.
    QVERIFY(!door.contains("empty"));
    QVERIFY(!door.contains("isController"));

    const QVariantMap gap = first[1].toMap();
    QVERIFY(gap.contains("empty"));
    QCOMPARE(gap.value("colSpan").toDouble(), 2.0);

    const QVariantList second = columns[1].toList();
    // JSON true stays a bool, not a number or a text.
    QCOMPARE(second[0].toMap().value("isController").userType(), int(QMetaType::Bool));
    QCOMPARE(second[0].toMap().value("isController").toBool(), true);
    const QVariantMap named = second[1].toMap();
    QCOMPARE(named.value("number").toString(), QStringLiteral("3A"));
    QCOMPARE(named.value("isController").toBool(), false);
    // Keys the drawing does not know are carried along, texts as UTF-8.
    QCOMPARE(named.value("label").toString(), QStringLiteral("Cofre nº 3"));
}

void TestLockerLayoutSpecification::editedFileCountsAtTheNextCall()
{
    const QString path = m_dir->filePath("layout-spec.json");
    // One column first, then two, then a top-level array: each call reflects the file as it stands
    // at that moment.
    QVERIFY(writeFile(path, R"({"lockerSpec": [[{"colSpan": 1, "number": 1}]]})"));
    LockerLayoutSpecification layout(path);
    QCOMPARE(layout.specification().value("lockerSpec").toList().size(), 1);

    QVERIFY(writeFile(path, twoColumns));
    QCOMPARE(layout.specification().value("lockerSpec").toList().size(), 2);
    QCOMPARE(layout.valid(), true);

    QVERIFY(writeFile(path, "[]"));
    QCOMPARE(layout.specification(), QVariantMap());
    QCOMPARE(layout.valid(), false);

    // After removal the next call logs the missing file and gives an empty map again.
    QVERIFY(QFile::remove(path));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("error loading locker layout specification, " + path +
                                                   " No such file or directory"));
    QCOMPARE(layout.specification(), QVariantMap());
    QCOMPARE(layout.valid(), false);
}

void TestLockerLayoutSpecification::pathThatIsADirectory()
{
    const QString path = m_dir->filePath("layout-spec.json");
    // A directory under the file's name: valid() is false, and specification() logs once with the
    // path followed by whatever reason comes after it.
    QVERIFY(QDir(m_dir->path()).mkdir("layout-spec.json"));
    LockerLayoutSpecification layout(path);

    QCOMPARE(layout.valid(), false);
    TestSupport::MessageCapture capture;
    QCOMPARE(layout.specification(), QVariantMap());
    QCOMPARE(capture.messages().size(), 1);
    QVERIFY2(
        capture.messages().front().startsWith("error loading locker layout specification, " + path + " "),
        qPrintable(capture.messages().front()));
}

// A FIFO of that name would block the pages that draw the cabinet for
// ever, a huge file swamp them: neither is read, and each is said.
void TestLockerLayoutSpecification::fileThatIsNotRead_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QString>("why");
    // The size row appends 262144 spaces to the layout, exceeding the limit by the layout's own
    // length.
    QTest::newRow("a FIFO") << true << "not a regular file";
    QTest::newRow("over 256 KiB") << false << "larger than 262144 bytes";
}

void TestLockerLayoutSpecification::fileThatIsNotRead()
{
    QFETCH(bool, fifo);
    QFETCH(QString, why);
    const QString path = m_dir->filePath("layout-spec.json");
    std::unique_ptr<TestSupport::UnwrittenFifo> pipe;
    // The FIFO has no writer, so opening it to read could block.
    if (fifo)
        pipe = std::make_unique<TestSupport::UnwrittenFifo>(path);
    else
        QVERIFY(writeFile(path, twoColumns + QByteArray(256 * 1024, ' ')));
    LockerLayoutSpecification layout(path);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    QCOMPARE(layout.valid(), false);
    QCOMPARE(layout.specification(), QVariantMap());
    QCOMPARE(capture.messages(), QStringList{"error loading locker layout specification, " + path + " " + why});
    // The FIFO must not have been opened, so it is refused before any read is tried.
    if (pipe)
        QVERIFY2(!pipe->wasReleased(), "the FIFO was opened and waited for");
}

void TestLockerLayoutSpecification::qmlReadsTheCells()
{
    const QString path = m_dir->filePath("layout-spec.json");
    QVERIFY(writeFile(path, twoColumns));
    LockerLayoutSpecification layout(path);
    QQmlEngine engine;
    // QML sees the object as lockerSpecs and calls specification() as a method.
    engine.rootContext()->setContextProperty("lockerSpecs", &layout);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick 2.5
Item {
    property bool valid: lockerSpecs.valid
    function describe() {
        var spec = lockerSpecs.specification()
        if (!spec.lockerSpec)
            return "no layout"
        var columns = []
        for (var c = 0; c < spec.lockerSpec.length; ++c) {
            var column = spec.lockerSpec[c]
            var cells = []
            for (var r = 0; r < column.length; ++r) {
                var cell = column[r]
                var what = ("empty" in cell) ? "gap" : cell.isController ? "controller" : "door " + cell.number
                cells.push(what + " x" + cell.colSpan)
            }
            columns.push(cells.join(", "))
        }
        return columns.join(" | ")
    }
}
)",
                      QUrl("qrc:/test/Cabinet.qml"));
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));

    QCOMPARE(page->property("valid").toBool(), true);
    QVariant described;
    QVERIFY(QMetaObject::invokeMethod(page.get(), "describe", Q_RETURN_ARG(QVariant, described)));
    // Traced from twoColumns: column one gives door 1 of span 1, a gap of span 2 and door 2;
    // column two a controller of span 3 and door 3A, whose isController false leads to the door
    // branch.
    QCOMPARE(described.toString(),
             QStringLiteral("door 1 x1, gap x2, door 2 x1 | controller x3, door 3A x1"));

    // With the file gone, the same page call gets an empty map, so spec.lockerSpec is undefined
    // and describe returns "no layout".
    QVERIFY(QFile::remove(path));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("error loading locker layout specification, " + path +
                                                   " No such file or directory"));
    QVERIFY(QMetaObject::invokeMethod(page.get(), "describe", Q_RETURN_ARG(QVariant, described)));
    QCOMPARE(described.toString(), QStringLiteral("no layout"));
}

QTEST_MAIN(TestLockerLayoutSpecification)
#include "tst_lockerlayoutspecification.moc"
