#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// The relay of a reader line: what one line read from the card reader sends
// to the clients. The serial port queues the line and raises OnRxData; the
// main window's handler takes it back with ReadData and passes it here, then
// broadcasts what this answers.

// The card code of a text: the text matches Em-Marine.*(\d{3},\d{5})$ (case
// sensitive, the match may start anywhere, '.' matches line breaks too, '$'
// only at the very end), and the code is group 1, so always the last nine
// characters. Linear in the length of the text, no recursion.
std::optional<std::string> FindCardCode(const std::string& text);

// The same rule with another word in place of "Em-Marine".
std::optional<std::string> FindMarkedCode(const std::string& text, std::string_view marker);

// The line converted from the system ANSI code page to UTF-8, cut to its card
// code when it carries one. Empty when nothing is to be sent (an empty line).
std::string CardCodeOrLine(const std::string& line);

}  // namespace mervane
