// The test programs' common headers: the program's own (product.h), the
// whole of QtCore, which <QtTest> brings into most test programs, and the
// parts of Qt Test that read no macro of the program's own Qt modules.
// qtest.h, the event and system helpers choose their code by QT_GUI_LIB
// and QT_NETWORK_LIB, which differ from one test program to the next: a
// unit whose macros differ from the header's cannot use it, so they stay
// out and each unit reads them itself.
#include "product.h"

#include <QtCore>

#include <QtTest/qbenchmark.h>
#include <QtTest/qsignalspy.h>
#include <QtTest/qtestcase.h>
#include <QtTest/qtestdata.h>
#include <QtTest/qtesteventloop.h>

#include <QTemporaryDir>
