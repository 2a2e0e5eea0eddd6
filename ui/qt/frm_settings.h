#pragma once

#include <QDialog>
#include <vector>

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

  // OK: refused while a field holds a value that cannot be stored; the
  // footnote then names the field, which gets the focus.
  void accept() override;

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
  QComboBox* CreateList(QFormLayout* form, const char* label, const char* setting,
                        const QStringList& items);
  // control in a row of its own with the note "задано администратором",
  // shown while the administrator has set the setting named.
  QWidget* Lockable(const char* setting, QWidget* control);
  // Makes the controls of the administrator's settings read-only, with their note.
  void ShowLocks(const TSettingsValues& values);
  // Between the values and the controls, one setting of the table at a time.
  void FillValues(const TSettingsValues& values);
  void ReadValues(TSettingsValues& values) const;
  void ShowProblem(const QString& problem);

  // A setting's control, bound by Lockable.
  struct TLockable {
    const char* Setting;
    QWidget* Control;
    QLabel* Note;
  };
  std::vector<TLockable> FLockables;
  TSettingsValues FShown;  // what the window was opened with

  QTreeWidget* TreeView1;
  QLabel* Label1;
  QLabel* Label2;  // the footnote, or why OK was refused
  QStackedWidget* PageControl1;
  QCheckBox* ChkAutorun;
  QLineEdit* EdWebSocketIP;
  QLineEdit* EdWebSocketPort;
  QLineEdit* EdWebSocketOrigins;
  QLineEdit* EdWebSocketDeniedOrigins;
  QCheckBox* ChkWebSocketSameUser;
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
