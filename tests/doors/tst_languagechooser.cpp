/*
 * Drives LanguageChooser against two compiled translation fixtures and reads the effect through
 * one source text, whose shown form tells which translator the application has installed. Each
 * case builds a ChooserRig, which hands the chooser the application instance and a list of
 * options. It then switches language by path or by option and checks the greeting,
 * currentLanguage, the count of currentLanguageChanged signals and the messages logged. init and
 * cleanup both require the source text, so a case that leaves a translator installed fails at
 * once. The last case repeats the choices from QML through a context property.
 */
#include "doors/languagechooser.h"
#include "doors/qmllistmodel.h"

#include "support/messagecapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Compiled at build time from the fixtures in translations/.
const QString english = QStringLiteral(LOCKER_TRANSLATIONS_DIR "/greeting_en.qm");
const QString spanish = QStringLiteral(LOCKER_TRANSLATIONS_DIR "/greeting_es.qm");

// Reads the source text through whatever translator is installed on the application: "Bem-vindo"
// with none, "Welcome" with the English fixture, "Bienvenido" with the Spanish one.
QString greeting()
{
    return QCoreApplication::translate("Greeting", "Bem-vindo");
}

// Builds the first line that each choice by path or by option logs; for the empty path it ends
// just after the colon, and a null option logs no such line.
QString translatingLine(const QString& path)
{
    return QStringLiteral("[LanguageChooser] Translating app, source: ") + path;
}

// A chooser over two options, English and Spanish, built as the shell does:
// the options appended in descending order, so that row 0 is English. The
// options belong to the fixture, the list to the chooser.
struct ChooserRig
{
    ChooserRig()
    {
        auto list = std::make_unique<QmlListModelWrapper>();
        options.push_back(std::make_unique<LanguageOption>("Español", spanish));
        options.push_back(std::make_unique<LanguageOption>("English", english));
        for (const auto& option : options)
            list->append(option.get());
        // Taken before the move below, which leaves list empty; the QPointer turns null once the
        // chooser destroys the list, which destroyingTheChooserTakesTheTranslationOut checks.
        languages = list.get();
        // The chooser gets the application instance, whose translators greeting() reads, and takes
        // ownership of the list.
        chooser = std::make_unique<LanguageChooser>(*QCoreApplication::instance(), std::move(list));
    }

    // Rows are read back from the list the chooser holds, not from options, so row numbers follow
    // that list: row 0 is English and row 1 Español, as startsOnTheSourceTexts and the QML names
    // confirm.
    LanguageOption* option(int row) const { return qobject_cast<LanguageOption*>(languages->at(row)); }

    // Keeps the options alive independently of the list;
    // destroyingTheChooserTakesTheTranslationOut reads one after the list is gone.
    std::vector<std::unique_ptr<LanguageOption>> options;
    QPointer<QmlListModelWrapper> languages;
    std::unique_ptr<LanguageChooser> chooser;
};

} // namespace

class TestLanguageChooser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsOnTheSourceTexts();
    void pathOfATranslationPutsItInForce_data();
    void pathOfATranslationPutsItInForce();
    void emptyPathReturnsToTheSourceTexts_data();
    void emptyPathReturnsToTheSourceTexts();
    void switchingFilesKeepsOneTranslation();
    void missingFileChangesNothing_data();
    void missingFileChangesNothing();
    void fileThatIsNoTranslation_data();
    void fileThatIsNoTranslation();

    void optionPassesThroughTheSourceTexts();
    void sameOptionTwice();
    void optionWithoutItsFileLeavesTheSourceTexts();
    void nullOptionIsRefused();

    void destroyingTheChooserTakesTheTranslationOut();
    void replacingTheListDestroysThePrevious();
    void qmlChoosesByOptionAndByPath();
};

void TestLanguageChooser::init()
{
    // Every case starts on the source texts; a failure here means the
    // previous case left a translation installed.
    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    // Without the built fixtures every case would fail on loading rather than on the behaviour it
    // checks.
    QVERIFY2(QFile::exists(english) && QFile::exists(spanish), "translation fixtures not built");
}

void TestLanguageChooser::cleanup()
{
    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
}

void TestLanguageChooser::startsOnTheSourceTexts()
{
    ChooserRig rig;
    // Before any choice the path is empty and nothing is installed; the property reads check that
    // the same values reach the meta-object, as QML sees them.
    QCOMPARE(rig.chooser->currentLanguage(), QString());
    QCOMPARE(rig.chooser->property("currentLanguage").toString(), QString());
    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    QCOMPARE(rig.chooser->languages(), rig.languages.data());
    QCOMPARE(rig.chooser->property("languages").value<QmlListModelWrapper*>(), rig.languages.data());
    QCOMPARE(rig.option(0)->name(), QStringLiteral("English"));
    QCOMPARE(rig.option(0)->property("name").toString(), QStringLiteral("English"));
}

void TestLanguageChooser::pathOfATranslationPutsItInForce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");

    // Each row loads one fixture and names the text it shows for the source greeting.
    QTest::newRow("English") << english << "Welcome";
    QTest::newRow("Spanish") << spanish << "Bienvenido";
}

void TestLanguageChooser::pathOfATranslationPutsItInForce()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);

    ChooserRig rig;
    // The spy and capture are made after the rig, so they count only what this one setLanguage
    // call does: one signal and one log line.
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);
    TestSupport::MessageCapture capture;

    QVERIFY(rig.chooser->setLanguage(path));

    QCOMPARE(greeting(), shown);
    QCOMPARE(rig.chooser->currentLanguage(), path);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(capture.messages(), QStringList{translatingLine(path)});
}

void TestLanguageChooser::emptyPathReturnsToTheSourceTexts_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("logged");

    // Removing a translator that is not there fails, and says so.
    QTest::newRow("nothing in force")
        << QString() << QStringList{translatingLine(""), "[LanguageChooser] failed to remove translator"};
    // With English in force the translator comes out without complaint, so only the opening line
    // is logged.
    QTest::newRow("translation in force") << english << QStringList{translatingLine("")};
}

void TestLanguageChooser::emptyPathReturnsToTheSourceTexts()
{
    QFETCH(QString, before);
    QFETCH(QStringList, logged);

    ChooserRig rig;
    // Installing before the spy keeps that earlier signal out of the count of one checked below.
    if (!before.isEmpty())
        QVERIFY(rig.chooser->setLanguage(before));
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);
    TestSupport::MessageCapture capture;

    // The empty path returns true and emits once whether or not a translator was installed.
    QVERIFY(rig.chooser->setLanguage(QString()));

    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    QCOMPARE(rig.chooser->currentLanguage(), QString());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(capture.messages(), logged);
}

void TestLanguageChooser::switchingFilesKeepsOneTranslation()
{
    ChooserRig rig;
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);

    QVERIFY(rig.chooser->setLanguage(english));
    QVERIFY(rig.chooser->setLanguage(spanish));
    QCOMPARE(greeting(), QStringLiteral("Bienvenido"));
    QCOMPARE(rig.chooser->currentLanguage(), spanish);

    // Had the English translator stayed installed, it would show now.
    QVERIFY(rig.chooser->setLanguage(QString()));
    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    // Three choices, three signals: English, Spanish, then the source texts.
    QCOMPARE(changed.count(), 3);
}

void TestLanguageChooser::missingFileChangesNothing_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("shown");

    QTest::newRow("source texts") << QString() << "Bem-vindo";
    QTest::newRow("translation in force") << english << "Welcome";
}

void TestLanguageChooser::missingFileChangesNothing()
{
    QFETCH(QString, before);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A fresh temporary directory holds nothing, so this path names a file that does not exist.
    const QString missing = dir.filePath("greeting_fr.qm");
    ChooserRig rig;
    if (!before.isEmpty())
        QVERIFY(rig.chooser->setLanguage(before));
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);
    TestSupport::MessageCapture capture;

    // A missing path makes setLanguage return false, emit nothing and keep both the installed
    // translator and currentLanguage, so the English row still shows Welcome.
    QVERIFY(!rig.chooser->setLanguage(missing));

    QCOMPARE(greeting(), shown);
    QCOMPARE(rig.chooser->currentLanguage(), before);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(capture.messages(), (QStringList{translatingLine(missing),
                                              "[LanguageChooser] resource " + missing + " does not exist"}));
}

void TestLanguageChooser::fileThatIsNoTranslation_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("kind");

    QTest::newRow("text file") << QString() << "text";
    QTest::newRow("empty file") << QString() << "empty";
    QTest::newRow("directory") << QString() << "directory";
    QTest::newRow("text file replacing a translation") << english << "text";
}

void TestLanguageChooser::fileThatIsNoTranslation()
{
    QFETCH(QString, before);
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("greeting_xx.qm");
    // Three kinds of non-translation sit at a .qm path: a directory, an empty file, or a file with
    // one line of text.
    if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("greeting_xx.qm"));
    } else {
        // The QFile closes when this block ends, so the content is on disk before the chooser
        // opens the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == "text")
            file.write("Bem-vindo = Bonjour\n");
    }
    ChooserRig rig;
    if (!before.isEmpty())
        QVERIFY(rig.chooser->setLanguage(before));
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);
    TestSupport::MessageCapture capture;

    // Only the log tells: the path counts as in force.
    QVERIFY(rig.chooser->setLanguage(path));

    // Even in the row that starts with English the source text shows, so the English translator
    // came out before the load failed.
    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    QCOMPARE(rig.chooser->currentLanguage(), path);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(capture.messages(),
             (QStringList{translatingLine(path), "[LanguageChooser] failed to translate to " + path}));

    // Returning to the source texts takes out the empty translator too.
    QVERIFY(rig.chooser->setLanguage(QString()));
    // Two lines from the failed load plus the opening line of this call make 3; a "failed to
    // remove translator" line would have made 4.
    QCOMPARE(capture.messages().size(), 3);
}

void TestLanguageChooser::optionPassesThroughTheSourceTexts()
{
    ChooserRig rig;
    QVERIFY(rig.chooser->setLanguage(english));
    QStringList seen;
    // The lambda records file name and greeting at each signal, showing the state the chooser is
    // in when it emits.
    connect(rig.chooser.get(), &LanguageChooser::currentLanguageChanged, this,
            [&] { seen << QFileInfo(rig.chooser->currentLanguage()).fileName() + ":" + greeting(); });

    // Row 1 is the Español option.
    QVERIFY(rig.chooser->setLanguage(rig.option(1)));

    // First the old translation goes, still named; then the new one comes.
    QCOMPARE(seen, (QStringList{"greeting_en.qm:Bem-vindo", "greeting_es.qm:Bienvenido"}));
    QCOMPARE(rig.chooser->currentLanguage(), spanish);
}

void TestLanguageChooser::sameOptionTwice()
{
    ChooserRig rig;
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);

    QVERIFY(rig.chooser->setLanguage(rig.option(0)));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(greeting(), QStringLiteral("Welcome"));

    // Choosing the option already in force is not skipped: it emits once as English comes out and
    // once as it goes back in, taking the count from 1 to 3.
    QVERIFY(rig.chooser->setLanguage(rig.option(0)));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(greeting(), QStringLiteral("Welcome"));
    QCOMPARE(rig.chooser->currentLanguage(), english);
}

void TestLanguageChooser::optionWithoutItsFileLeavesTheSourceTexts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The option lives on the stack, outside the rig's list, and its file is absent from the fresh
    // directory.
    LanguageOption french("Français", dir.filePath("greeting_fr.qm"));
    ChooserRig rig;
    QVERIFY(rig.chooser->setLanguage(english));
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);

    // These lines must arrive as critical messages or the test fails; they also keep them out of
    // the test output.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(translatingLine(french.path())));
    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable("[LanguageChooser] resource " + french.path() + " does not exist"));
    QVERIFY(!rig.chooser->setLanguage(&french));

    // Unlike a missing path, a missing file behind an option costs the English translator: the
    // removal comes first and emits the one signal counted, then the load fails.
    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    // The path still names the file that was in force before.
    QCOMPARE(rig.chooser->currentLanguage(), english);
    QCOMPARE(changed.count(), 1);

    // With no translator left, returning to the source texts has none to remove.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(translatingLine("")));
    QTest::ignoreMessage(QtCriticalMsg, "[LanguageChooser] failed to remove translator");
    QVERIFY(rig.chooser->setLanguage(QString()));
}

void TestLanguageChooser::nullOptionIsRefused()
{
    ChooserRig rig;
    QVERIFY(rig.chooser->setLanguage(english));
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::currentLanguageChanged);
    TestSupport::MessageCapture capture;

    // The cast picks the option overload; a null option is refused before the opening line is
    // logged, with no signal and English left in force.
    QVERIFY(!rig.chooser->setLanguage(static_cast<LanguageOption*>(nullptr)));

    QCOMPARE(greeting(), QStringLiteral("Welcome"));
    QCOMPARE(rig.chooser->currentLanguage(), english);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(capture.messages(), QStringList{"[LanguageChooser] no language option given"});
}

void TestLanguageChooser::destroyingTheChooserTakesTheTranslationOut()
{
    ChooserRig rig;
    QVERIFY(rig.chooser->setLanguage(rig.option(1)));
    QCOMPARE(greeting(), QStringLiteral("Bienvenido"));

    // Destroying the chooser removes its translator from the application and deletes the list, but
    // not the options.
    rig.chooser.reset();

    QCOMPARE(greeting(), QStringLiteral("Bem-vindo"));
    QVERIFY(rig.languages.isNull());
    // The options belong to whoever made them.
    QCOMPARE(rig.options.front()->name(), QStringLiteral("Español"));
}

void TestLanguageChooser::replacingTheListDestroysThePrevious()
{
    ChooserRig rig;
    QPointer<QmlListModelWrapper> previous = rig.languages;
    auto replacement = std::make_unique<QmlListModelWrapper>();
    // The replacement points at an option that the rig's vector still owns.
    replacement->append(rig.options.front().get());
    QmlListModelWrapper* next = replacement.get();
    QSignalSpy changed(rig.chooser.get(), &LanguageChooser::languagesChanged);

    // setLanguages installs the new list and destroys the old one, which the QPointer shows by
    // turning null, emitting languagesChanged once.
    rig.chooser->setLanguages(std::move(replacement));

    QVERIFY(previous.isNull());
    QCOMPARE(rig.chooser->languages(), next);
    QCOMPARE(changed.count(), 1);
}

void TestLanguageChooser::qmlChoosesByOptionAndByPath()
{
    ChooserRig rig;
    QQmlEngine engine;
    // QML reaches the chooser as langChooser; the page's functions call the same setLanguage
    // overloads the C++ cases use.
    engine.rootContext()->setContextProperty("langChooser", rig.chooser.get());
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick 2.5
Item {
    width: 200; height: 200
    property string greeting: qsTranslate("Greeting", "Bem-vindo")
    property string current: langChooser.currentLanguage
    property string names
    ListView {
        id: buttons
        anchors.fill: parent
        model: langChooser.languages
        delegate: Item { width: 200; height: 20; property string label: item.name }
    }
    function showNames() {
        buttons.forceLayout()
        var shown = []
        for (var row = 0; row < buttons.count; ++row)
            shown.push(buttons.itemAtIndex(row).label)
        names = shown.join(",")
    }
    function choose(row) { return langChooser.setLanguage(langChooser.languages.at(row)) }
    function chooseFile(path) { return langChooser.setLanguage(path) }
    function chooseNothing() { return langChooser.setLanguage(null) }
}
)",
                      QUrl("qrc:/test/Greeting.qml"));
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));

    // Invokes a QML function with an optional argument and returns its result; a failed invocation
    // yields the text "not invoked", so comparisons with true, false or null fail instead of
    // matching an empty result.
    const auto call = [&](const char* function, const QVariant& argument = QVariant()) {
        QVariant result;
        const bool invoked =
            argument.isValid()
                ? QMetaObject::invokeMethod(page.get(), function, Q_RETURN_ARG(QVariant, result),
                                            Q_ARG(QVariant, argument))
                : QMetaObject::invokeMethod(page.get(), function, Q_RETURN_ARG(QVariant, result));
        // retranslate makes the engine re-evaluate qsTranslate bindings, so the greeting property
        // follows the translator just installed.
        engine.retranslate();
        return invoked ? result : QVariant("not invoked");
    };

    // showNames returns nothing, which arrives as a null QVariant; its delegates read each
    // option's name through the list model.
    QVERIFY(call("showNames").isNull());
    QCOMPARE(page->property("names").toString(), QStringLiteral("English,Español"));

    // An option picks the overload that takes an option.
    QCOMPARE(call("choose", 1), QVariant(true));
    QCOMPARE(page->property("current").toString(), spanish);
    QCOMPARE(page->property("greeting").toString(), QStringLiteral("Bienvenido"));

    // The main window's return to the default language passes a path.
    QCOMPARE(call("chooseFile", english), QVariant(true));
    QCOMPARE(page->property("greeting").toString(), QStringLiteral("Welcome"));

    QTest::ignoreMessage(QtCriticalMsg, "[LanguageChooser] no language option given");
    // A null from QML is refused as in nullOptionIsRefused: false, and English stays current.
    QCOMPARE(call("chooseNothing"), QVariant(false));
    QCOMPARE(page->property("current").toString(), english);

    QCOMPARE(call("chooseFile", QString("")), QVariant(true));
    QCOMPARE(page->property("current").toString(), QString());
    QCOMPARE(page->property("greeting").toString(), QStringLiteral("Bem-vindo"));
}

QTEST_MAIN(TestLanguageChooser)
#include "tst_languagechooser.moc"
