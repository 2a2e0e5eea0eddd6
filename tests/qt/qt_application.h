#pragma once

#include <QApplication>
#include <cstdlib>

namespace mervane::test {

// The one QApplication of the Qt tests. Under a display (scripts/with-display)
// the windows are real X windows; without one Qt draws off screen.
inline void EnsureQtApplication() {
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QApplication(argc, argv);
}

}  // namespace mervane::test
