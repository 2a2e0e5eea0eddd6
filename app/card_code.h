#pragma once

#include <optional>
#include <string>

namespace mervane {

// The card code of a reader line: the text matches Em-Marine.*(\d{3},\d{5})$
// (case sensitive, the match may start anywhere, '.' matches line breaks too,
// '$' only at the very end), and the code is group 1, so always the last nine
// characters. Linear in the length of the text, no recursion.
std::optional<std::string> FindCardCode(const std::string& text);

}  // namespace mervane
