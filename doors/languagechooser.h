#pragma once

// Switching the interface language: the texts are written in Portuguese and
// other languages come from compiled Qt translation files.

// The whole type, not a declaration: the property's type must be known to be
// a QObject for the meta-object system to read it.
#include "doors/qmllistmodel.h"

#include <QObject>
#include <QString>

#include <memory>

class QCoreApplication;
class QTranslator;

// One language offered to the user: the label shown and the full path of its
// translation file.
class LanguageOption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)

public:
    LanguageOption(QString name, QString path, QObject* parent = nullptr);
    ~LanguageOption() override;

    QString name() const { return m_name; }
    QString path() const { return m_path; }

signals:
    void nameChanged();

private:
    const QString m_name;
    const QString m_path;
};

// Installs at most one translation file into the application at a time, or
// none for the source texts, and tells QML which file is in force.
class LanguageChooser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QmlListModelWrapper* languages READ languages NOTIFY languagesChanged)
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY currentLanguageChanged)

public:
    // The chooser alone owns the list of options; the options themselves
    // belong to whoever made them.
    LanguageChooser(QCoreApplication& application, std::unique_ptr<QmlListModelWrapper> languages);
    ~LanguageChooser() override;

    QmlListModelWrapper* languages() const;
    // The path of the translation file in force; empty for the source texts.
    QString currentLanguage() const;

    // Replaces the list of options; the previous list is destroyed.
    void setLanguages(std::unique_ptr<QmlListModelWrapper> languages);

signals:
    void languagesChanged();
    void currentLanguageChanged();

public slots:
    // Makes the translation file at that path the one in force; an empty path
    // returns to the source texts. False only when no file is there: the
    // translation in force then stays.
    bool setLanguage(const QString& lang);
    // Returns to the source texts, then tries the option's file. A missing
    // file leaves the source texts. A null option is refused.
    bool setLanguage(LanguageOption* option);

private:
    QCoreApplication& m_application;
    std::unique_ptr<QTranslator> m_translator;
    QString m_currentLanguage;
    std::unique_ptr<QmlListModelWrapper> m_languages;
};
