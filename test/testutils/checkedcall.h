#pragma once

// For the helpers of a test that check with QVERIFY/QCOMPARE: such a check ends only the helper, so the test
// calls the helper through CHECKED and ends where the helper failed.

#include <QTest>

#define CHECKED(call)                                                                                                  \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed()) {                                                                              \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
