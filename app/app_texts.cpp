/*
 * Builds the Russian messages that carry a changing part, by plain concatenation. The functions
 * keep no state and check nothing, so the caller decides when a text applies. Some results are
 * whole sentences, others are fragments that open with a comma or semicolon and are meant to
 * follow other text. The reader notices share one opening phrase, so a change to it reaches
 * several messages.
 */
#include "app/app_texts.h"

namespace mervane {

namespace {

// The leading space belongs to the name and not to the phrase around it, so an unnamed reader
// leaves no double space before " на ".
std::string Named(const std::string& name) {
  return name.empty() ? "" : " «" + name + "»";
}

}  // namespace

std::string HintPortText(int port) {
  return ", порт " + std::to_string(port);
}

// The leading comma joins this to the hint: 1 and 2 give ", считыватели: 1 из 2 подключены".
std::string HintReadersText(std::size_t connected, std::size_t readers) {
  return ", считыватели: " + std::to_string(connected) + " из " + std::to_string(readers) +
         " подключены";
}

std::string HandOverFailedText(const std::string& why) {
  // The title is a char pointer, which + cannot join to a literal; making it a std::string first
  // allows the concatenation.
  return std::string(ApplicationTitle) + ": текст не передан: " + why;
}

std::string OriginQuestionText(const std::string& shortOrigin) {
  return "Сайт " + shortOrigin + " запрашивает коды карт с этого компьютера. Разрешить?";
}

std::string ReaderOnDeviceText(const std::string& name, const std::string& device) {
  return "Считыватель" + Named(name) + " на " + device;
}

std::string ReaderGoneText(const std::string& name, const std::string& device) {
  return ReaderOnDeviceText(name, device) +
         " отключён. Подключение восстановится, когда он появится.";
}

std::string ReaderBackText(const std::string& name, const std::string& device) {
  return ReaderOnDeviceText(name, device) + " подключён.";
}

std::string ReaderFoundText(const std::string& name, const std::string& port) {
  return "Считыватель" + Named(name) + " найден на " + port + ".";
}

std::string ReaderLookAlikeText(const std::string& port, const std::string& device) {
  return "На " + port + " подключён такой же считыватель (" + device +
         "), но не тот, что выбран в настройках; он не открыт. Если читать нужно его, выберите " +
         port + " в настройках.";
}

std::string ReaderNotFramesText(const std::string& name, const std::string& device) {
  return ReaderOnDeviceText(name, device) +
         " прислал данные не в виде кадров; они отброшены. Проверьте тип считывателя в "
         "настройках.";
}

std::string ReaderConnectedToText(const std::string& port) {
  return std::string(ReaderConnectedState) + ": " + port;
}

// A count of 0 is printed like any other, so leaving this part out is up to the caller.
std::string ReaderDroppedText(std::size_t dropped) {
  return "; отброшено: " + std::to_string(dropped) + " (не кадры или кадры с ошибкой)";
}

std::string ShortUidText(const std::string& reader) {
  return "Карта на считывателе " + reader +
         " дала UID короче 3 байт: код из него не составить, ничего не отправлено.";
}

// Adds its own full stop, so error should come without one. The 2 seconds are fixed in the wording
// here and in PcscRetryingState; a different interval means editing both.
std::string PcscRetryingText(const std::string& error) {
  return error + ". Повтор каждые 2 с.";
}

std::string PcscBackText(const std::string& service) {
  return "Служба смарт-карт " + service + " снова работает.";
}

std::string PcscRetryingState(const std::string& error) {
  return error + "; повтор каждые 2 с";
}

std::string TooManyPortsProblem(int maxCount) {
  return "больше " + std::to_string(maxCount) + " портов";
}

std::string StoredValueText(const std::string& name, const std::string& value,
                            const std::string& problem, const std::string& used) {
  // An empty replacement is spelt out in words, or the message would break off after
  // "используется".
  return name + ": «" + value + "» — " + problem + ", используется " +
         (used.empty() ? std::string("пустое значение") : used);
}

std::string FieldProblemText(const std::string& field, const std::string& value,
                             const std::string& problem) {
  return field + ": «" + value + "» — " + problem;
}

// Slots count from 0 but the user sees numbers from 1, so slot 0 reads "считывателя 1", in step
// with ReaderCaption.
std::string DeviceTakenProblem(std::size_t earlierSlot) {
  return "уже выбран для считывателя " + std::to_string(earlierSlot + 1);
}

std::string ReaderCaption(std::size_t slot) {
  return "Считыватель " + std::to_string(slot + 1);
}

}  // namespace mervane
