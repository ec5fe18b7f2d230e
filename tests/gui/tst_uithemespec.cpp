/*
 * Checks UIThemeSpec, whose properties the pages bind to for colours, images, sizes, fonts and the
 * page time-out. Table cases pin each property's default and change signal, and show that every
 * write notifies. Load cases write an INI file, call load once, and compare which properties
 * changed, which change signals fired and which warning lines were logged. ChangeSpies puts one
 * QSignalSpy on every declared property before load. MessageCapture collects the log so that lines
 * can be counted by prefix.
 */
#include "gui/uithemespec.h"
#include "support/messagecapture.h"

#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// One spy on every property's change signal, by property name.
class ChangeSpies
{
public:
    explicit ChangeSpies(UIThemeSpec& theme)
    {
        const QMetaObject* meta = theme.metaObject();
        // Starting at propertyOffset skips QObject's objectName, so only UIThemeSpec's own
        // properties get a spy.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            // QSignalSpy takes the signal as the string SIGNAL() would build: the method signature
            // prefixed with the digit 2.
            m_spies[property.name()] = std::make_unique<QSignalSpy>(
                &theme, QByteArray("2") + property.notifySignal().methodSignature());
        }
    }
    // map::at throws std::out_of_range for a name with no spy, so only declared property names may
    // be passed.
    int count(const QString& property) const { return m_spies.at(property)->count(); }
    QStringList notified() const
    {
        QStringList names;
        // std::map visits names in QString order, the same order QVariantMap::keys uses, so the
        // list compares directly with a map's keys.
        for (const auto& [name, spy] : m_spies) {
            if (spy->count() > 0)
                names << name;
        }
        return names;
    }

private:
    std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

QString writeFile(const QTemporaryDir& dir, const QByteArray& content)
{
    // The file name is always the same; a failed open or a short write answers an empty path.
    const QString path = dir.filePath(QStringLiteral("theme.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// Keeps the messages that begin with start, in the order they were logged.
QStringList matching(const QStringList& messages, const QString& start)
{
    QStringList found;
    for (const QString& message : messages) {
        if (message.startsWith(start))
            found << message;
    }
    return found;
}

} // namespace

class TestUIThemeSpec : public QObject
{
    Q_OBJECT

private slots:
    void properties_data();
    void properties();
    void load_data();
    void load();
    void refusedFiles_data();
    void refusedFiles();
    void throwingKeySkipped();
};

void TestUIThemeSpec::properties_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariant>("newValue");

    // The row tag doubles as the property name.
    auto row = [](const char* name, const QVariant& value, const char* signal, const QVariant& newValue) {
        QTest::newRow(name) << QByteArray(name) << value << QByteArray(signal) << newValue;
    };
    // Every colour property is written with this same new colour.
    const QVariant colour(QStringLiteral("#010203"));
    row("pickupPrimaryColor", "#04B852", "pickupPrimaryColorChanged", colour);
    row("pickupSecondaryColor", "#088FA7", "pickupSecondaryColorChanged", colour);
    row("pickupTertiaryColor", "#0B6AF1", "pickupTertiaryColorChanged", colour);
    row("primaryColor", "#43BE13", "primaryColorChanged", colour);
    row("primaryInvColor", "#BB40EB", "primaryInvColorChanged", colour);
    row("secondaryColor", "#43BE13", "secondaryColorChanged", colour);
    row("tertiaryColor", "#43BE13", "tertiaryColorChanged", colour);
    row("quaternaryColor", "#43BE13", "quaternaryColorChanged", colour);
    row("addParcelColor", "#04B852", "addParcelColorChanged", colour);
    row("addParcelInvColor", "#FA46AC", "addParcelInvColorChanged", colour);
    row("modifyParcelColor", "#088FA7", "modifyParcelColorChanged", colour);
    row("modifyParcelInvColor", "#F66F57", "modifyParcelInvColorChanged", colour);
    row("housingParcelColor", "#0B6AF1", "housingParcelColorChanged", colour);
    row("housingParcelInvColor", "#F3940D", "housingParcelInvColorChanged", colour);
    row("textColor", "white", "textColorChanged", colour);
    row("buttonShadowColor", "#35ffffff", "buttonShadowColorChanged", colour);
    row("pageTimeoutInterval", 10000, "pageTimeoutIntervalChanged", 20000);
    // Image properties default to resource URLs and take file URLs as plain strings; width and
    // offset properties are integers.
    row("logoBrand", "qrc:///images/Logo_cliente.png", "logoBrandChanged", "file:///opt/logo.png");
    row("logoBrandWidth", 524, "logoBrandWidthChanged", 300);
    row("iconBrand", "qrc:///images/Icone_cliente.png", "iconBrandChanged", "file:///opt/icon.png");
    row("iconBrandWidth", 55, "iconBrandWidthChanged", 60);
    row("iconBrandTop", 30, "iconBrandTopChanged", 10);
    row("iconBrandRight", 30, "iconBrandRightChanged", 11);
    row("logoKelvoraVisible", true, "logoKelvoraVisibleChanged", false);
    row("fontFace", "Gilroy Light", "fontFaceChanged", "DejaVu Sans");
    // The mono font property notifies through fontFaceMonoChanged, not fontMonoFaceChanged.
    row("fontMonoFace", "HyperFont", "fontFaceMonoChanged", "DejaVu Sans Mono");
    row("size", 1, "sizeChanged", 2);
}

// Every property the pages bind to: its default, its change signal, and a
// write that notifies even when nothing changes.
void TestUIThemeSpec::properties()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, defaultValue);
    QFETCH(QByteArray, signal);
    QFETCH(QVariant, newValue);

    UIThemeSpec theme;
    const QMetaObject* meta = theme.metaObject();
    const int index = meta->indexOfProperty(name);
    QVERIFY(index >= meta->propertyOffset());
    const QMetaProperty property = meta->property(index);
    QVERIFY(property.isWritable());
    // A const char* row value becomes a QString variant, which matches what the string properties
    // read back.
    QCOMPARE(property.read(&theme), defaultValue);
    QCOMPARE(property.notifySignal().name(), signal);

    QSignalSpy spy(&theme, QByteArray("2") + property.notifySignal().methodSignature());
    QVERIFY(property.write(&theme, newValue));
    QCOMPARE(property.read(&theme), newValue);
    QCOMPARE(spy.count(), 1);
    // Writing the same value again notifies a second time; the setters do not compare with the
    // stored value.
    QVERIFY(property.write(&theme, newValue));
    QCOMPARE(spy.count(), 2);
}

void TestUIThemeSpec::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVariantMap>("applied");
    // Property names expected in the warning lines; each row refuses at most one key.
    QTest::addColumn<QStringList>("refused");

    QTest::newRow("time-out and colour")
        << QByteArray("[Theme]\npageTimeoutInterval=20000\nprimaryColor=#102030\n")
        << QVariantMap{{"pageTimeoutInterval", 20000}, {"primaryColor", "#102030"}} << QStringList();
    // An unknown key is refused and logged, and the key after it is still applied.
    QTest::newRow("unknown key skipped")
        << QByteArray("[Theme]\nnoSuchProperty=1\nprimaryColor=red\n") << QVariantMap{{"primaryColor", "red"}}
        << QStringList{"noSuchProperty"};
    // A word is refused for an integer property, and the next integer key still applies as int 12.
    QTest::newRow("word for an integer")
        << QByteArray("[Theme]\nlogoBrandWidth=wide\niconBrandTop=12\n") << QVariantMap{{"iconBrandTop", 12}}
        << QStringList{"logoBrandWidth"};
    // 2px is refused: the whole text must be a number.
    QTest::newRow("integer with a tail")
        << QByteArray("[Theme]\nsize=2px\n") << QVariantMap() << QStringList{"size"};
    // Writing the default again still counts as applied and fires the signal once.
    QTest::newRow("same value notifies") << QByteArray("[Theme]\nprimaryColor=#43BE13\n")
                                         << QVariantMap{{"primaryColor", "#43BE13"}} << QStringList();
    // Keys before any group and keys in other groups are ignored; only the Theme group is read.
    QTest::newRow("other groups ignored")
        << QByteArray("primaryColor=red\n[Other]\ntextColor=red\n[Theme]\nsize=2\n")
        << QVariantMap{{"size", 2}} << QStringList();
    // The surrounding quotes are removed from the stored colour.
    QTest::newRow("quoted colour with alpha")
        << QByteArray("[Theme]\nbuttonShadowColor=\"#80000000\"\n")
        << QVariantMap{{"buttonShadowColor", "#80000000"}} << QStringList();
    QTest::newRow("font faces")
        << QByteArray("[Theme]\nfontFace=DejaVu Sans\nfontMonoFace=DejaVu Sans Mono\n")
        << QVariantMap{{"fontFace", "DejaVu Sans"}, {"fontMonoFace", "DejaVu Sans Mono"}} << QStringList();
    // The non-ASCII bytes must be decoded as UTF-8, the same decoding QString::fromUtf8 applies to
    // the expected value.
    QTest::newRow("UTF-8 text") << QByteArray("[Theme]\nfontFace=G\xc3\xadlroy\n")
                                << QVariantMap{{"fontFace", QString::fromUtf8("G\xc3\xadlroy")}}
                                << QStringList();
    // Outside quotes, a comma makes the INI value a list, which a string property refuses.
    QTest::newRow("unquoted comma refused")
        << QByteArray("[Theme]\nfontFace=Gilroy, Light\n") << QVariantMap() << QStringList{"fontFace"};
    // objectName belongs to QObject, not to the theme, so it is refused like an unknown key.
    QTest::newRow("QObject's own property refused")
        << QByteArray("[Theme]\nobjectName=theme\n") << QVariantMap() << QStringList{"objectName"};
    // Booleans follow QVariant's string conversion: only 0, false in any letter case and an empty
    // value give false. no and 2 both leave the logo shown.
    QTest::newRow("logo hidden by 0") << QByteArray("[Theme]\nlogoKelvoraVisible=0\n")
                                      << QVariantMap{{"logoKelvoraVisible", false}} << QStringList();
    QTest::newRow("logo hidden by False") << QByteArray("[Theme]\nlogoKelvoraVisible=False\n")
                                          << QVariantMap{{"logoKelvoraVisible", false}} << QStringList();
    QTest::newRow("logo hidden by an empty value")
        << QByteArray("[Theme]\nlogoKelvoraVisible=\n") << QVariantMap{{"logoKelvoraVisible", false}}
        << QStringList();
    QTest::newRow("logo shown by no") << QByteArray("[Theme]\nlogoKelvoraVisible=no\n")
                                      << QVariantMap{{"logoKelvoraVisible", true}} << QStringList();
    QTest::newRow("logo shown by 2") << QByteArray("[Theme]\nlogoKelvoraVisible=2\n")
                                     << QVariantMap{{"logoKelvoraVisible", true}} << QStringList();
}

// Good keys are applied with their change signals; bad ones are logged and
// skipped without touching the rest.
void TestUIThemeSpec::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, applied);
    QFETCH(QStringList, refused);

    QTemporaryDir dir;
    const QString path = writeFile(dir, file);
    QVERIFY(!path.isEmpty());
    UIThemeSpec theme;
    ChangeSpies spies(theme);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    // load is called once; every check below looks at what that single call did.
    theme.load(path);

    for (auto it = applied.cbegin(); it != applied.cend(); ++it) {
        QCOMPARE(theme.property(it.key().toLatin1().constData()), it.value());
        // Each applied key fired its own change signal exactly once.
        QCOMPARE(spies.count(it.key()), 1);
    }
    // No property outside the applied map notified, refused keys included.
    QCOMPARE(spies.notified(), applied.keys());
    const QStringList warnings = matching(capture.messages(), "[Theme] warning: failed to set property");
    // One warning per refused key; with at most one per row, the loop below ties each warning to
    // its key by name.
    QCOMPARE(warnings.size(), refused.size());
    for (int i = 0; i < refused.size(); ++i)
        QVERIFY2(warnings.at(i).contains(refused.at(i)), qPrintable(warnings.at(i)));
    // Every key of the Theme group is announced once before it is tried, whether it is then
    // applied or refused.
    QCOMPARE(matching(capture.messages(), "[Theme] changing property ").size(),
             applied.size() + refused.size());
    // Checked on every row, so no key ever reaches QObject's own property.
    QCOMPARE(theme.objectName(), QString());
    // QObject::setProperty with an undeclared name adds a dynamic property. None may be left
    // behind by refused keys.
    QVERIFY(theme.dynamicPropertyNames().isEmpty());
}

void TestUIThemeSpec::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    // The start of the one line expected in the log; an empty value means nothing at all may be
    // logged.
    QTest::addColumn<QString>("log");

    QTest::newRow("malformed") << "malformed"
                               << "[Theme] failed to parse theme file";
    // A missing file is not an error and logs nothing.
    QTest::newRow("missing") << "missing" << QString();
    QTest::newRow("directory") << "directory"
                               << "[Theme] failed to parse theme file";
    // Reading it would block the interface for good.
    QTest::newRow("FIFO") << "fifo"
                          << "[Theme] failed to parse theme file";
}

// A file that cannot be taken as a whole changes nothing at all.
void TestUIThemeSpec::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, log);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("theme.ini"));
    // The broken group header comes after a good key, so primaryColor=red must not be applied
    // either.
    if (kind == "malformed")
        path = writeFile(dir, "[Theme]\nprimaryColor=red\n[Theme\nsize=2\n");
    else if (kind == "directory")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("theme.ini")));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    UIThemeSpec theme;
    ChangeSpies spies(theme);
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    theme.load(path);

    // No property notified and the colour keeps its default: a file is taken whole or not at all.
    QCOMPARE(spies.notified(), QStringList());
    QCOMPARE(theme.primaryColor(), QStringLiteral("#43BE13"));
    const QStringList messages = capture.messages();
    if (log.isEmpty()) {
        QCOMPARE(messages, QStringList());
    } else {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(log), qPrintable(messages.first()));
        // The single logged line names the refused path.
        QVERIFY2(messages.first().contains(path), qPrintable(messages.first()));
    }
}

// A key whose application throws is logged and the next key still applies.
void TestUIThemeSpec::throwingKeySkipped()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "[Theme]\nprimaryColor=red\nsize=2\ntextColor=black\n");
    UIThemeSpec theme;
    // The lambda runs inside the sizeChanged emission, which happens while load writes size. The
    // exception therefore leaves through load's handling of that one key.
    connect(&theme, &UIThemeSpec::sizeChanged, this, [] { throw std::invalid_argument("bad size"); });
    TestSupport::MessageCapture capture;
    capture.setForwarding(false);

    theme.load(path);

    // primaryColor comes before size in the file and textColor after it; both being applied shows
    // the throw stopped only its own key.
    QCOMPARE(theme.primaryColor(), QStringLiteral("red"));
    QCOMPARE(theme.textColor(), QStringLiteral("black"));
    const QStringList failures = matching(capture.messages(), "failed to use setting");
    QCOMPARE(failures.size(), 1);
    // The failure line names the key and where the setting came from.
    QVERIFY2(failures.first().contains("size") && failures.first().contains("from theme definition"),
             qPrintable(failures.first()));
}

QTEST_GUILESS_MAIN(TestUIThemeSpec)
#include "tst_uithemespec.moc"
