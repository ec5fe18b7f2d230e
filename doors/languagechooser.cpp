#include "doors/languagechooser.h"

#include "doors/qmllistmodel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTranslator>

LanguageOption::LanguageOption(QString name, QString path, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_path(std::move(path))
{}

LanguageOption::~LanguageOption() = default;

LanguageChooser::LanguageChooser(QCoreApplication& application,
                                 std::unique_ptr<QmlListModelWrapper> languages)
    : m_application(application), m_languages(std::move(languages))
{}

// The list goes first, then the translator, whose destruction takes the
// translation out of the application.
LanguageChooser::~LanguageChooser() = default;

QmlListModelWrapper* LanguageChooser::languages() const
{
    return m_languages.get();
}

QString LanguageChooser::currentLanguage() const
{
    return m_currentLanguage;
}

void LanguageChooser::setLanguages(std::unique_ptr<QmlListModelWrapper> languages)
{
    m_languages = std::move(languages);
    emit languagesChanged();
}

bool LanguageChooser::setLanguage(const QString& lang)
{
    qCritical().noquote() << "[LanguageChooser] Translating app, source:" << lang;

    if (lang.isEmpty()) {
        m_currentLanguage.clear();
        if (!m_application.removeTranslator(m_translator.get()))
            qCritical() << "[LanguageChooser] failed to remove translator";
        emit currentLanguageChanged();
        m_translator.reset();
        return true;
    }

    if (!QFile::exists(lang)) {
        qCritical().noquote() << "[LanguageChooser] resource" << lang << "does not exist";
        return false;
    }

    // Destroying the translator in force takes it out of the application.
    m_translator = std::make_unique<QTranslator>();
    // A file that does not load leaves the translator empty, which the
    // application refuses to install: that failure is the one logged.
    [[maybe_unused]] const bool loaded = m_translator->load(lang, QString(), QString(), QString());
    if (!m_application.installTranslator(m_translator.get()))
        qCritical().noquote() << "[LanguageChooser] failed to translate to" << lang;

    m_currentLanguage = lang;
    emit currentLanguageChanged();
    return true;
}

bool LanguageChooser::setLanguage(LanguageOption* option)
{
    if (!option) {
        qCritical() << "[LanguageChooser] no language option given";
        return false;
    }
    if (m_translator) {
        if (!m_application.removeTranslator(m_translator.get()))
            qCritical() << "Unable to remove translator";
        emit currentLanguageChanged();
        m_translator.reset();
    }
    return setLanguage(option->path());
}
