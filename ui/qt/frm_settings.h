#pragma once

#include <QDialog>

#include "app/views.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace mervane {

// The settings window: a tree of pages on the left, the page shown on the
// right under its bold title, the footnote and OK / Отмена. Created once and
// kept, so the page last chosen is chosen again next time. Laid out by Qt's
// layouts, so larger fonts widen it instead of clipping; the sizes it was
// drawn with are its minimums.
class TFrmSettings : public QDialog, public ISettingsView {
 public:
  TFrmSettings();

  bool Visible() const override { return isVisible(); }
  void BringToFront() override;
  bool ShowModal(TSettingsValues& values) override;

  // For scripted screenshots: shows the page of that number (0 to 2).
  void ShowPage(int index);

 private:
  void FormCreate();
  void TreeView1Change(QTreeWidgetItem* node);
  // Ctrl+Tab and Ctrl+Shift+Tab: the next or previous page, through the tree.
  void StepPage(int step);
  QWidget* CreatePageMain();
  QWidget* CreatePageWebSocket();
  QWidget* CreatePageComPort();
  QComboBox* CreateList(QFormLayout* form, const char* label, const QStringList& items);

  QTreeWidget* TreeView1;
  QLabel* Label1;
  QStackedWidget* PageControl1;
  QCheckBox* ChkAutorun;
  QLineEdit* EdWebSocketIP;
  QLineEdit* EdWebSocketPort;
  QLineEdit* EdWebSocketOrigins;
  QLineEdit* EdWebSocketState;
  QComboBox* CbComPortDevice;
  QComboBox* CbComPortBaudRate;
  QComboBox* CbComPortDataBits;
  QComboBox* CbComPortStopBits;
  QComboBox* CbComPortParity;
  QComboBox* CbComPortFlowControl;
  QLineEdit* EdComPortState;
};

}  // namespace mervane
