// The page suites: every QML test file gets a fresh engine with the common
// context objects and, over them, the page back end of pagesbackend.h.

#include "pagesbackend.h"
#include "support/qml/animationclock.h"
#include "support/qml/qmltestsetup.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQuickTest>

class PagesSetup : public TestSupport::QmlTestSetup
{
    Q_OBJECT

public slots:
    // Quick Test calls these by name, so they stand in for the common
    // setup's own.
    void applicationAvailable()
    {
        TestSupport::QmlTestSetup::applicationAvailable();
#ifndef LOCKER_PAGES_OWN_PACE
        // The flows wait for pages to slide in and overlays to fade; how
        // long those take is the components suites' matter.
        auto* clock = new TestSupport::AnimationClock(kAnimationSpeed, QCoreApplication::instance());
        clock->install();
#endif
    }

    // This back end goes first, while the database it works on is still
    // open.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        m_pages.reset();
        TestSupport::QmlTestSetup::qmlEngineAvailable(engine);
    }

    void cleanupTestCase()
    {
        m_pages.reset();
        TestSupport::QmlTestSetup::cleanupTestCase();
    }

protected:
    void registerObjects(QQmlEngine& engine, TestSupport::QmlBackEnd& common) override
    {
        m_pages = std::make_unique<PageTest::PagesBackEnd>(common);
        if (!m_pages->isReady())
            qFatal("page suite: the master link did not come up");
        m_pages->registerWith(engine);
        // PageTestCase, the base of the page tests.
        engine.addImportPath(QStringLiteral(LOCKER_PAGES_IMPORTS));
    }

private:
    static constexpr int kAnimationSpeed = 10;
    std::unique_ptr<PageTest::PagesBackEnd> m_pages;
};

// One more level, so that the test's name is expanded before the Quick Test
// macro turns it into text.
#define LOCKER_QUICK_TEST_MAIN(name) QUICK_TEST_MAIN_WITH_SETUP(name, PagesSetup)

LOCKER_QUICK_TEST_MAIN(LOCKER_QML_TEST_NAME)

#include "tst_qmlpages.moc"
