#pragma once

#include <array>
#include <span>
#include <string>

#include "app/app_texts.h"
#include "app/views.h"

namespace mervane {

// The settings window's pages as both windows (Qt and Win32) draw them: the
// caption in the tree and above the page, and the settings it edits, in
// their order. A setting's label, kind and choices come from the settings
// table; a window only lays them out.
struct TSettingsPage {
  const char* Caption;
  std::span<const char* const> Settings;
};

// Основные, Веб-сокет, Считыватели. The readers page edits the reader
// chosen in its list; its settings are named as the first reader's
// (comport.*), and stand for the same key of the reader chosen.
extern const std::array<TSettingsPage, 3> SettingsPages;
inline constexpr std::size_t ReadersPage = 2;

// How the readers list names a reader: "Считыватель 2: COM5 — Вход";
// "порт не выбран" without a device.
std::string ReaderListText(const TReaderValues& reader);

// The key of a reader's setting ("baudrate" for "comport.baudrate").
std::string ReaderSettingKey(const char* firstReaderName);

}  // namespace mervane
