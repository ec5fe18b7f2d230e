#include "qmltestsetup.h"

#include "db/keyvalue.h"
#include "doors/lockerlayoutspecification.h"
#include "gui/qmlsettingswrapper.h"
#include "gui/uithemespec.h"

#include <QCoreApplication>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstring>

namespace TestSupport {

namespace {

// The fixture that records the script warnings of the test now running.
QmlFixture* s_recorder = nullptr;
QtMessageHandler s_previousHandler = nullptr;

bool isScriptCategory(const char* category)
{
    return category && (std::strcmp(category, "qml") == 0 || std::strcmp(category, "js") == 0);
}

// Lines of console.log and the like from QML; its warnings and errors
// count as warnings too. The engine's own warnings (bindings, types,
// images) arrive through QQmlEngine::warnings.
void recordScriptMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (s_recorder && isScriptCategory(context.category)) {
        s_recorder->recordMessage(message);
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_recorder->recordWarning(message);
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Answers every text, in every context, with the text between marks.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        return QStringLiteral("«%1»").arg(QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};

} // namespace

QmlFixture::QmlFixture(StandInDoorManager& doors, QString layoutPath, QObject* parent)
    : QObject(parent), m_doors(doors), m_layoutPath(std::move(layoutPath))
{}

QmlFixture::~QmlFixture()
{
    markTranslations(false);
}

void QmlFixture::recordWarning(const QString& text)
{
    m_warnings << text;
    emit warningsChanged();
}

void QmlFixture::recordMessage(const QString& text)
{
    m_messages << text;
}

QStringList QmlFixture::takeMessages()
{
    QStringList taken;
    taken.swap(m_messages);
    return taken;
}

bool QmlFixture::writeLayout(const QString& content)
{
    QFile file(m_layoutPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = content.toUtf8();
    return file.write(bytes) == bytes.size();
}

bool QmlFixture::removeLayout()
{
    return QFile::remove(m_layoutPath);
}

void QmlFixture::setSetting(const QString& key, const QString& value)
{
    DB::Settings::setValue(key, value);
}

void QmlFixture::resetSetting(const QString& key)
{
    DB::Settings::resetValue(key);
}

QObject* QmlFixture::addDoor(const QString& number)
{
    return m_doors.addDoor(number);
}

void QmlFixture::startRecording()
{
    if (s_recorder == this)
        return;
    stopRecording();
    s_recorder = this;
    s_previousHandler = qInstallMessageHandler(&recordScriptMessages);
}

void QmlFixture::stopRecording()
{
    if (!s_recorder)
        return;
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    s_recorder = nullptr;
}

void QmlFixture::markTranslations(bool on)
{
    if (on == bool(m_marking))
        return;
    if (on) {
        m_marking = std::make_unique<MarkingTranslator>();
        QCoreApplication::installTranslator(m_marking.get());
    } else {
        QCoreApplication::removeTranslator(m_marking.get());
        m_marking.reset();
    }
}

QStringList QmlFixture::takeWarnings()
{
    QStringList taken;
    taken.swap(m_warnings);
    emit warningsChanged();
    return taken;
}

QmlBackEnd::QmlBackEnd()
{
    const QString layoutPath = directory.filePath(QStringLiteral("layout-spec.json"));
    QFile::copy(QStringLiteral(LOCKER_QML_TEST_LAYOUT), layoutPath);
    QFile::setPermissions(layoutPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    theme = std::make_unique<UIThemeSpec>();
    settings = std::make_unique<QmlSettingsWrapper>();
    layout = std::make_unique<LockerLayoutSpecification>(layoutPath);
    doors = std::make_unique<StandInDoorManager>();
    parcels = std::make_unique<StandInParcelManager>();
    fixture = std::make_unique<QmlFixture>(*doors, layoutPath);
}

void QmlBackEnd::registerWith(QQmlEngine& engine)
{
    // The names and the order of the program entry.
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("dbSettings"), settings.get());
    context->setContextProperty(QStringLiteral("doorManager"), doors.get());
    context->setContextProperty(QStringLiteral("parcelManager"), parcels.get());
    context->setContextProperty(QStringLiteral("AppStyle"), theme.get());
    context->setContextProperty(QStringLiteral("lockerSpecs"), layout.get());
    context->setContextProperty(QStringLiteral("fixture"), fixture.get());
}

QmlBackEnd::~QmlBackEnd()
{
    if (s_recorder == fixture.get())
        fixture->stopRecording();
}

QmlTestSetup::QmlTestSetup() = default;

QmlTestSetup::~QmlTestSetup() = default;

void QmlTestSetup::registerObjects(QQmlEngine&, QmlBackEnd&) {}

void QmlTestSetup::applicationAvailable()
{
    // Offscreen there is no OpenGL; the software renderer draws the same
    // scenes, and does so on every machine.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    // The previous file's engine is gone by now; so goes what it saw. The
    // database must close before the next one opens.
    m_backEnd.reset();
    m_backEnd = std::make_unique<QmlBackEnd>();
    if (!m_backEnd->database.isValid())
        qFatal("QML test database: %s", qPrintable(m_backEnd->database.errorString()));

    QmlFixture* fixture = m_backEnd->fixture.get();
    QObject::connect(engine, &QQmlEngine::warnings, fixture, [fixture](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            fixture->recordWarning(warning.toString());
    });

    m_backEnd->registerWith(*engine);

    // LockerTestCase, the base of the tests.
    engine->addImportPath(QStringLiteral(LOCKER_QML_TEST_IMPORTS));

    registerObjects(*engine, *m_backEnd);
}

void QmlTestSetup::cleanupTestCase()
{
    m_backEnd.reset();
}

} // namespace TestSupport
