#include "ui/qt/frm_no_tray.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/qt/qt_application.h"

namespace mervane {
namespace {

TEST(FrmNoTray, ShowsTheAgentsStateAndOnlyExitEndsIt) {
  test::EnsureQtApplication();
  TAgentState state{"слушает 127.0.0.1:8072", "порт не выбран", ""};
  TFrmNoTray window([&] { return state; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto texts = [&] {
    QStringList all;
    for (QLabel* label : window.findChildren<QLabel*>()) all << label->text();
    return all;
  };
  EXPECT_TRUE(texts().contains(QString::fromUtf8("слушает 127.0.0.1:8072")))
      << texts().join('|').toStdString();
  EXPECT_TRUE(texts().contains(QString::fromUtf8("порт не выбран")));

  // The state is read again while the window is shown.
  state.Reader = "подключён";
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return texts().contains(QString::fromUtf8("подключён")); }, 3000));

  // The log's trouble has a row only while there is one.
  auto logRowShown = [&] {
    for (QLabel* label : window.findChildren<QLabel*>())
      if (label->text() == QString::fromUtf8("Журнал: ")) return label->isVisible();
    return false;
  };
  EXPECT_FALSE(logRowShown());
  state.Log = "Журнал не пишется: /x/mervane.log: No space left on device";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return logRowShown() && texts().contains(QString::fromStdString(state.Log)); }, 3000));
  state.Log.clear();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !logRowShown(); }, 3000));

  // The title bar's close leaves the window reachable: it is minimised.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
  EXPECT_EQ(window.BtnExit->text(), QString::fromUtf8("Выход"));
}

}  // namespace
}  // namespace mervane
