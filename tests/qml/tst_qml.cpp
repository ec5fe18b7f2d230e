// One Qt Quick Test program per folder of QML tests; the setup gives every
// test file the program's context objects.

#include "support/qml/qmltestsetup.h"

#include <QtQuickTest>

// One more level, so that the test's name is expanded before the Quick Test
// macro turns it into text.
#define LOCKER_QUICK_TEST_MAIN(name) QUICK_TEST_MAIN_WITH_SETUP(name, TestSupport::QmlTestSetup)

LOCKER_QUICK_TEST_MAIN(LOCKER_QML_TEST_NAME)
