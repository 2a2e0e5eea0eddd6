#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace mervane {

// What the program says to its user, in one place: the Russian texts of the
// tray, the notices, the states, the settings window and the question about a
// page. Windows and tests take them from here, so a text is changed once and
// every desktop says it alike. Log lines are not here: they are for whoever
// reads the log, in English.

inline constexpr const char* ApplicationTitle = "Мервейн";

// The tray's hint: "Мервейн v1.0.1 Build 24", then, where they tell the
// user something, the port in use and how many of several readers read.
std::string HintPortText(int port);
std::string HintReadersText(std::size_t connected, std::size_t readers);

// A later start whose text the running copy did not take.
std::string HandOverFailedText(const std::string& why);

// The question whether a page may read the codes, with its two answers.
std::string OriginQuestionText(const std::string& shortOrigin);
inline constexpr const char* AllowCaption = "Разрешить";
inline constexpr const char* DenyCaption = "Запретить";

// A reader, as notices name it: "Считыватель «Вход» на COM3", or without
// the name when it has none.
std::string ReaderOnDeviceText(const std::string& name, const std::string& device);
std::string ReaderGoneText(const std::string& name, const std::string& device);
std::string ReaderBackText(const std::string& name, const std::string& device);
std::string ReaderFoundText(const std::string& name, const std::string& port);
std::string ReaderLookAlikeText(const std::string& port, const std::string& device);
std::string ReaderNotFramesText(const std::string& name, const std::string& device);

// A reader's state in the settings window.
inline constexpr const char* ReaderConnectedState = "подключён";
inline constexpr const char* ReaderWaitingState = "нет устройства, жду подключения";
inline constexpr const char* NoPortState = "порт не выбран";
inline constexpr const char* PcscNotStartedState = "не запущен";
// "подключён: COM3 — USB-SERIAL CH340": the device read from, where the
// system describes it.
std::string ReaderConnectedToText(const std::string& port);
std::string ReaderDroppedText(std::size_t dropped);

// A PC/SC reader's notices and state.
std::string ShortUidText(const std::string& reader);
std::string PcscRetryingText(const std::string& error);
std::string PcscBackText(const std::string& service);
std::string PcscRetryingState(const std::string& error);

// Why a value cannot be used.
inline constexpr const char* EmptyAddressProblem = "пустой адрес";
inline constexpr const char* NotAnAddressProblem = "не IP-адрес и не имя хоста";
inline constexpr const char* NotZeroOrOneProblem = "не 0 и не 1";
inline constexpr const char* NotAChoiceProblem = "нет среди допустимых значений";
inline constexpr const char* NotAPortProblem = "не номер порта";
inline constexpr const char* PortOutOfRangeProblem = "порт вне 1–65535";
inline constexpr const char* RangeBackwardsProblem = "начало диапазона больше конца";
std::string TooManyPortsProblem(int maxCount);
// "websocket.port: «80x72» — не номер порта, используется 8072".
std::string StoredValueText(const std::string& name, const std::string& value,
                            const std::string& problem, const std::string& used);
// "Порт вебсокета: «80x72» — не номер порта": a field the window refuses.
std::string FieldProblemText(const std::string& field, const std::string& value,
                             const std::string& problem);
std::string DeviceTakenProblem(std::size_t earlierSlot);
// "Считыватель 2" for slot 1.
std::string ReaderCaption(std::size_t slot);

// The settings window.
inline constexpr const char* SettingsWindowCaption = " - Настройки";
inline constexpr const char* SettingsFootnote = "* Для применения требуется перезапуск программы";
inline constexpr const char* AutorunCaption = "Запуск приложение при входе в систему";
inline constexpr const char* MainPageCaption = "Основные";
inline constexpr const char* WebSocketPageCaption = "Веб-сокет";
inline constexpr const char* ReadersPageCaption = "Считыватели";
inline constexpr const char* StateCaption = "Состояние: ";
inline constexpr const char* OriginsFieldLabel = "Разрешённые источники (Origin)";
inline constexpr const char* OkCaption = "OK";
inline constexpr const char* CancelCaption = "Отмена";
inline constexpr const char* AddReaderCaption = "Добавить";
inline constexpr const char* RemoveReaderCaption = "Удалить";
inline constexpr const char* ReaderLinesCaption = "Что присылает считыватель:";
// The device item of a PC/SC reader that takes every PC/SC reader present.
inline constexpr const char* EveryPcscReader = "(все считыватели PC/SC)";
// The note beside a setting the administrator set.
inline constexpr const char* SetByAdminText = "задано администратором";
// What the settings window shows for each of ReaderKindTexts.
inline constexpr std::array<const char*, 3> ReaderKindCaptions = {
    "Текстовые строки", "Кадры (0x02 … 0x03)", "PC/SC (бесконтактный)"};
// The settings' labels.
inline constexpr const char* WebSocketIPLabel = "Хост вебсокета";
inline constexpr const char* WebSocketPortLabel = "Порт вебсокета";
inline constexpr const char* DeviceLabel = "Имя порта";
inline constexpr const char* BaudRateLabel = "Baud rate";
inline constexpr const char* DataBitsLabel = "Data bits";
inline constexpr const char* StopBitsLabel = "Stop bits";
inline constexpr const char* ParityLabel = "Parity";
inline constexpr const char* FlowControlLabel = "Flow Control";
inline constexpr const char* OriginsLabel = "Разрешённые источники";
inline constexpr const char* DeniedOriginsLabel = "Запрещённые источники";
inline constexpr const char* KindLabel = "Вид данных";
inline constexpr const char* ReaderNameLabel = "Название";
// The "Веб-сокет" page's check box for websocket.sameuser.
inline constexpr const char* SameUserCaption = "Только программы этого пользователя";
// The reader's check box for comport.mifare / reader<n>.mifare.
inline constexpr const char* MifareCaption = "Код карты из строк Mifare";
// What the two origin lists of the "Веб-сокет" page mean.
inline constexpr const char* WebSocketOriginsHint =
    "Источники через пробел. Пустой список: о каждом новом источнике программа спросит. "
    "«*» среди разрешённых: подключиться может любая веб-страница. Запрещённым — отказ без "
    "вопроса.";

}  // namespace mervane
