// The resource collection of the touch interface: registered before main()
// under its own name, holding the tree the pages load from, with pictures
// that are exactly what the drawing script makes.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The register and unregister functions that rcc generates for a resource collection named qml.
// They are declared here by hand and resolved by the linker against the collection built into this
// program; the test takes a nonzero return as success.
int qInitResources_qml();
int qCleanupResources_qml();

namespace {

// Lists every regular file below root, at any depth, as a path relative to root: mid() drops the
// root and the separator after it, so /tmp/x/icons/a.png under /tmp/x becomes icons/a.png. Sorting
// makes the list comparable with the resource listing whatever order the iterator walks in.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size() + 1);
    files.sort();
    return files;
}

} // namespace

class TestQmlResources : public QObject
{
    Q_OBJECT

private slots:
    void registeredBeforeMain();
    void unregistersAndRegistersByName();
    void tree_data();
    void tree();
    void picturesAreTheScriptsOwn();
};

// Nothing in this program calls Q_INIT_RESOURCE: linking the collection is
// enough.
void TestQmlResources::registeredBeforeMain()
{
    QVERIFY(QFile::exists(QStringLiteral(":/qml/Components/KVPage.qml")));
}

// Unregistering must make the file vanish and registering must bring it back. The second step also
// leaves the collection in place for the slots that run after this one.
void TestQmlResources::unregistersAndRegistersByName()
{
    QVERIFY(qCleanupResources_qml());
    QVERIFY(!QFile::exists(QStringLiteral(":/qml/Components/KVPage.qml")));
    QVERIFY(qInitResources_qml());
    QVERIFY(QFile::exists(QStringLiteral(":/qml/Components/KVPage.qml")));
}

// Each row pairs one resource folder with the files directly inside it, in QDir's name order, so a
// page added to or dropped from the collection without its row here fails.
void TestQmlResources::tree_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("window and top-level pages")
        << ":/qml"
        << QStringList{"Authentication.qml",        "ClientMenu.qml",
                       "ClientParcelUnpaid.qml",    "CourierMenu.qml",
                       "GreetingPage.qml",          "ModifyParcel.qml",
                       "ParcelListTransporter.qml", "ParcelManagement.qml",
                       "PickupParcel.qml",          "PickupTransporter.qml",
                       "PickupTransporterMenu.qml", "SearchParcel.qml",
                       "main.qml"};
    QTest::newRow("courier pages") << ":/qml/Courier" << QStringList{"ModifyParcelAddDoor.qml"};
    QTest::newRow("maintenance pages") << ":/qml/Maintenance"
                                       << QStringList{"DeviceList.qml", "DoorState.qml", "LockerOpenDoors.qml",
                                                      "Menu.qml"};
    QTest::newRow("components") << ":/qml/Components"
                                << QStringList{"DoorOpenPage.qml",
                                               "KVAddDoorType.qml",
                                               "KVButton.qml",
                                               "KVCircleTextInput.qml",
                                               "KVImage.qml",
                                               "KVImageTextButton.qml",
                                               "KVInformativeMessage.qml",
                                               "KVInhibitQuestion.qml",
                                               "KVItem.qml",
                                               "KVKeyboard.qml",
                                               "KVKeypad.qml",
                                               "KVMessageBox.qml",
                                               "KVPage.qml",
                                               "KVPasswordBox.qml",
                                               "KVText.qml",
                                               "KVTextInput.qml"};
    QTest::newRow("cabinet view") << ":/qml/Components/Layout"
                                  << QStringList{"LockerLayout.qml", "LockerWidget.qml",
                                                 "LockerWidgetColumn.qml", "LockerWidgetController.qml"};
    QTest::newRow("brand images") << ":/images" << QStringList{"Icone_cliente.png", "Logo_cliente.png"};
}

void TestQmlResources::tree()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    // QDir::Files leaves out subfolders, so the :/qml row lists neither Courier nor Components.
    // The name sort is case-sensitive, which puts main.qml after the capitalised names.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), files);
}

// The committed pictures are what tools/draw-icons draws now, and the
// resources hold every one of them.
void TestQmlResources::picturesAreTheScriptsOwn()
{
    // Removed, with everything the script wrote, when the slot returns.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess script;
    script.start(QStringLiteral("python3"), {QStringLiteral(LOCKER_SOURCE_DIR "/tools/draw-icons"),
                                             QStringLiteral("--out"), out.path()});
    // Two minutes at most. waitForFinished also returns false when python3 could not be started,
    // and errorString() then says why.
    QVERIFY2(script.waitForFinished(120000), qPrintable(script.errorString()));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());

    const QStringList drawn = filesUnder(out.path());
    // Without this, an empty output would match empty icons and images folders, and the byte
    // checks below would run zero times.
    QVERIFY(!drawn.isEmpty());
    QStringList inResources;
    // The script draws only these two folders. Their entries take the folder/name form that
    // filesUnder() gives, and the combined list is sorted to match it.
    for (const QString& folder : {QStringLiteral("icons"), QStringLiteral("images")}) {
        for (const QString& name : QDir(":/" + folder).entryList(QDir::Files, QDir::Name))
            inResources << folder + "/" + name;
    }
    inResources.sort();
    QCOMPARE(inResources, drawn);

    // Each drawn file is compared byte for byte with two copies: the one under the source tree at
    // the same relative path, and the one compiled into the resources. A stale commit and a stale
    // build therefore fail separately.
    for (const QString& name : drawn) {
        QFile fresh(out.filePath(name));
        QFile committed(QStringLiteral(LOCKER_SOURCE_DIR "/") + name);
        QFile compiled(":/" + name);
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QVERIFY2(committed.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY(compiled.open(QIODevice::ReadOnly));
        const QByteArray bytes = fresh.readAll();
        QVERIFY2(committed.readAll() == bytes,
                 qPrintable(name + " differs from what tools/draw-icons draws"));
        QVERIFY2(compiled.readAll() == bytes, qPrintable(name));
    }
}

// Only a QCoreApplication is made; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestQmlResources)
#include "tst_qmlresources.moc"
