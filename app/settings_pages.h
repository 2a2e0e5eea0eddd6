#pragma once

#include <array>
#include <span>
#include <string>

#include "app/app_texts.h"
#include "app/views.h"

namespace mervane {

// How a row of a settings page is drawn. What the control is (an edit, a
// list, a check box) follows from its setting's kind in the settings table.
enum class TSettingsRowKind {
  Field,    // the label, then the setting's control on the same line
  Wide,     // the label on a line of its own, a wide edit below it
  Hint,     // a note of the page: the label alone, wrapped
  State,    // the label, then a read-only state text
  Autorun,  // the start-at-log-on check box, which is no stored setting
};

// One row of a settings page.
struct TSettingsRow {
  TSettingsRowKind Kind;
  // The setting it edits (for a reader's: the first reader's name, standing
  // for the same key of the reader chosen); null for a row that edits none.
  const char* Setting = nullptr;
  // The text shown; null: the setting's label from the settings table.
  const char* Label = nullptr;
  // Applies at the next start only: its label is marked with "*".
  bool Restart = false;
};

// The settings window's pages as both windows (Qt and Win32) draw them: the
// caption in the tree and above the page, and its rows in order. A window
// lays the rows out; what each says and edits is here and in the settings
// table.
struct TSettingsPage {
  const char* Caption;
  std::span<const TSettingsRow> Rows;
};

// Основные, Веб-сокет, Считыватели. The readers page edits the reader
// chosen in its list, which each window draws above the rows, and what that
// reader sends, below them.
extern const std::array<TSettingsPage, 3> SettingsPages;
inline constexpr std::size_t ReadersPage = 2;

// The text a row shows: "* Хост вебсокета: " beside a field, "Запрещённые
// источники:" above a wide edit, a check box's or a hint's own text.
std::string RowLabel(const TSettingsRow& row);

// The page that edits setting: the readers page for any reader's setting.
std::size_t PageOfSetting(const char* name);

// Why OK is refused, and where the window takes the user: the page, the
// reader chosen in the list (readers page only) and the row whose control
// gets the focus, named as the page's rows name it (a reader's setting by
// the first reader's name).
struct TRefusal {
  std::string Problem;
  std::size_t Page = 0;
  std::size_t ReaderSlot = 0;
  std::string Row;
};
// The refusal of the first field of values that cannot be stored
// (SettingsValuesProblem); an empty Problem when OK may close the window.
TRefusal RefuseOk(const TSettingsValues& values);

// How the readers list names a reader: "Считыватель 2: COM5 — Вход";
// "порт не выбран" without a device.
std::string ReaderListText(const TReaderValues& reader);

// The key of a reader's setting ("baudrate" for "comport.baudrate").
std::string ReaderSettingKey(const char* firstReaderName);

}  // namespace mervane
