// Every window test file is one Qt Test class, and all of them are linked
// into one program (window_tests_main.cc): one link instead of one a file,
// each file still run by CTest on its own, in a process of its own.
//
// A test file ends with TZ4_WINDOW_TEST(file_name, Class) where a lone Qt
// Test program would have QTEST_MAIN(Class); it does what QTEST_MAIN does
// (the application, its attributes, the source path for QFINDTESTDATA), in
// a function the program calls when CTest names that file.

#ifndef TZ4_TESTS_UI_WINDOW_TEST_H_
#define TZ4_TESTS_UI_WINDOW_TEST_H_

#include <QApplication>
#include <QtTest>

#define TZ4_WINDOW_TEST(file_name, TestObject)            \
  int RunWindowTest_##file_name(int argc, char* argv[]) { \
    QTest::Internal::callInitMain<TestObject>();          \
    QTEST_MAIN_SETUP()                                    \
    TestObject tc;                                        \
    QTEST_SET_MAIN_SOURCE_PATH                            \
    return QTest::qExec(&tc, argc, argv);                 \
  }

#endif  // TZ4_TESTS_UI_WINDOW_TEST_H_
