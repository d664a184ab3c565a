# Precompiled headers for the window and its tests. The list is compiled
# once for the window's library and once for all the window's test programs
# (REUSE_FROM), which is what makes it pay: every window source and every
# window test otherwise parses the same Qt headers again.
# Only headers that do not depend on a macro a file sets first: a
# precompiled header is read before the file's first line.

# Qt Widgets and Charts, as the window's sources use them.
set(TZ4_QT_PCH_HEADERS
  <QAction> <QApplication> <QCategoryAxis> <QChart> <QChartView> <QDateTime> <QDialog>
  <QDir> <QFile> <QFileDialog> <QFileInfo> <QFontMetrics> <QGroupBox> <QLabel> <QLineEdit>
  <QLineSeries> <QMenu> <QMessageBox> <QMouseEvent> <QPainter> <QPlainTextEdit>
  <QPushButton> <QScatterSeries> <QScrollBar> <QString> <QTimer> <QValueAxis> <QWidget>
  <algorithm> <functional> <map> <memory> <optional> <string> <vector>)

# GoogleTest's header is not among them: with it precompiled, g++ 12 loses
# the system-header status of the standard library's string code inlined
# into a test and warns (-Warray-bounds) where no file of ours is at fault.

# tz4_precompiled_headers(TARGET HEADERS list...) precompiles the list for
# TARGET; tz4_precompiled_headers(TARGET REUSE_FROM DONOR) has TARGET read
# the header DONOR precompiled (the two must share their compile options).
function(tz4_precompiled_headers target)
  cmake_parse_arguments(PCH "" "REUSE_FROM" "HEADERS" ${ARGN})
  if(NOT TZ4_PCH)
    return()
  endif()
  if(PCH_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${PCH_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${PCH_HEADERS})
  endif()
endfunction()
