/*
 * Groups origins into sites with the public-suffix rules. OriginSite cuts the host out of the
 * origin, settles IP addresses itself and hands names to RegistrableDomain, falling back to the
 * host. RegistrableDomain keeps the labels twice, index for index: as written for the result, and
 * decoded for SuffixLabels to look up.
 */
#include "websocket/origin_site.h"

#include <algorithm>
#include <vector>

#include "base/ascii_case.h"
#include "websocket/public_suffix_rules.h"
#include "websocket/punycode.h"

namespace mervane {

namespace {

bool HasRule(std::string_view rule) {
  const auto rules = PublicSuffixRules();
  // The search relies on the rules being in byte order.
  return std::binary_search(rules.begin(), rules.end(), rule);
}

// Labels joined from the index first on.
std::string Join(const std::vector<std::string>& labels, std::size_t first) {
  std::string text;
  for (std::size_t i = first; i < labels.size(); ++i) {
    if (i > first) text += '.';
    text += labels[i];
  }
  return text;
}

// How many labels, from the right, the public suffix of labels has: the
// longest rule that matches, an exception rule over the wildcard it breaks,
// and one label when none matches (the list's implicit "*").
std::size_t SuffixLabels(const std::vector<std::string>& labels) {
  // Starting from the whole name makes the first match the longest one.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string candidate = Join(labels, i);
    if (HasRule("!" + candidate)) return labels.size() - i - 1;
    if (HasRule(candidate)) return labels.size() - i;
    // The wildcard stands for exactly one label: "*.ck" makes "b.ck" a suffix of two labels.
    if (i + 1 < labels.size() && HasRule("*." + Join(labels, i + 1))) return labels.size() - i;
  }
  return 1;
}

bool IsIpv4(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::optional<std::string> RegistrableDomain(std::string_view host) {
  const std::string lower = AsciiLower(host);
  std::string_view name = lower;
  // "example.com." is the same name written absolutely.
  if (name.ends_with('.')) name.remove_suffix(1);
  std::vector<std::string> labels, listed;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty()) return std::nullopt;
    labels.emplace_back(label);
    std::optional<std::string> decoded;
    if (label.starts_with("xn--")) decoded = PunycodeToUtf8(label.substr(4));
    listed.push_back(decoded ? *decoded : std::string(label));
    if (dot == name.size()) break;
    start = dot + 1;
  }
  const std::size_t suffix = SuffixLabels(listed);
  if (suffix >= labels.size()) return std::nullopt;
  // For "a.b.example.co.uk" there are 5 labels and a suffix of 2, so joining starts at index 2.
  return Join(labels, labels.size() - suffix - 1);
}

std::string OriginSite(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return "";
  std::string_view host = origin.substr(sep + 3);
  // With no ']', npos + 1 wraps to 0 and the site is empty.
  if (host.starts_with('[')) return AsciiLower(host.substr(0, host.find(']') + 1));
  host = host.substr(0, host.find(':'));
  if (host.empty()) return "";
  if (IsIpv4(host)) return std::string(host);
  return RegistrableDomain(host).value_or(AsciiLower(host));
}

}  // namespace mervane
