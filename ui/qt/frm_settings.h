#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "app/reader_lines.h"
#include "app/views.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace mervane {

struct TSettingInfo;

// The settings window: a tree of pages on the left, the page shown on the
// right under its bold title, the footnote and OK / Отмена. Created once and
// kept, so the page last chosen is chosen again next time. Laid out by Qt's
// layouts, so larger fonts widen it instead of clipping; the sizes it was
// drawn with are its minimums. The pages and their settings are those of
// SettingsPages; the readers page edits the reader chosen in its list.
class TFrmSettings : public QDialog, public ISettingsView {
 public:
  TFrmSettings();

  bool Visible() const override { return isVisible(); }
  void BringToFront() override;
  bool ShowModal(TSettingsValues& values) override;
  void ShowReaderLine(std::size_t slot, const std::string& raw) override;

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
  // A page of SettingsPages, its rows in order; the readers page has its
  // list above them and what the reader sends below.
  QWidget* CreatePage(std::size_t index);
  // The control of setting by its kind: an edit, a list or a check box.
  QWidget* CreateControl(const TSettingInfo& setting, QWidget* page);
  // control in a row of its own with the note "задано администратором",
  // shown while the administrator has set its setting.
  QWidget* LockableRow(QWidget* control, QLabel*& note);
  void CreateReaderList(QWidget* page, QVBoxLayout* layout);
  void CreateReaderLines(QWidget* page, QVBoxLayout* layout);
  // Makes the controls of the administrator's settings read-only, with their note.
  void ShowLocks(const TSettingsValues& values);
  // Between the values and the controls, one setting of the table at a time.
  void FillValues(const TSettingsValues& values);
  void ReadValues(TSettingsValues& values);
  void ShowProblem(const QString& problem);

  // The readers page: the list, and the reader chosen in it.
  void FillReaderList();
  void ReaderChosen(int row);
  void FillReader();
  // What the controls hold, into the reader chosen; its list item follows.
  void StoreReader();
  // The device list for the kind chosen: serial ports, or PC/SC readers.
  void FillDevices(const std::string& kind, const std::string& device);
  void ShowReaderLocks();
  void AddReader();
  void RemoveReader();

  // A setting's control, bound by Lockable.
  struct TLockable {
    const char* Setting;
    QWidget* Control;
    QLabel* Note;
  };
  std::vector<TLockable> FLockables;
  // A row of the readers page: the first reader's setting it stands for.
  struct TReaderRow {
    const TSettingInfo* Setting;
    QWidget* Control;
    QLabel* Note;
  };
  std::vector<TReaderRow> FReaderRows;
  // The control of a page's row, by the setting it names.
  QWidget* RowControl(const char* setting) const;
  TSettingsValues FShown;  // what the window was opened with
  std::vector<TReaderValues> FReaders;
  int FCurrent = -1;      // FReaders' index of the reader chosen
  bool FFilling = false;  // the controls are being filled, not edited
  std::array<TReaderLines, MaxReaders> FLines;

  QTreeWidget* TreeView1;
  QLabel* Label1;
  QLabel* Label2;  // the footnote, or why OK was refused
  QStackedWidget* PageControl1;
  QCheckBox* ChkAutorun = nullptr;
  QLineEdit* EdWebSocketState = nullptr;
  QListWidget* LstReaders;
  QPushButton* BtnAddReader;
  QPushButton* BtnRemoveReader;
  QComboBox* CbComPortDevice;
  QComboBox* CbReaderKind;
  QLineEdit* EdComPortState;
  QPlainTextEdit* EdReaderLines;
};

}  // namespace mervane
