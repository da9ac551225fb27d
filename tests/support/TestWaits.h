#pragma once

#include <QtTest/QtTest>

// Tests wait for what they check: a signal, or a state the program reaches,
// polled by the QTRY_ macros. The limit only ends a wait that would
// otherwise hang, so it is far above what any wait takes on a loaded machine
// or in the sanitizer build, and a passing test never spends it. Qt's
// default of five seconds was a margin of time, not a limit: work that
// starts late on a busy machine (after the first paint, on a worker) missed
// it. The macros below take the place of Qt's defaults everywhere;
// `TestWaits::limit` is for QSignalSpy::wait and the like.
namespace TestWaits {
constexpr int limit = 60000;
}

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#undef QTRY_COMPARE_EQ
#undef QTRY_COMPARE_NE
#undef QTRY_COMPARE_LT
#undef QTRY_COMPARE_LE
#undef QTRY_COMPARE_GT
#undef QTRY_COMPARE_GE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TestWaits::limit)
#define QTRY_VERIFY2(expr, message) QTRY_VERIFY2_WITH_TIMEOUT(expr, message, TestWaits::limit)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TestWaits::limit)
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, TestWaits::limit)
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, TestWaits::limit)
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, TestWaits::limit)
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, TestWaits::limit)
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, TestWaits::limit)
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, TestWaits::limit)
