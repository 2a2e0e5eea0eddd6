/*
 * Stands in for the settings and question windows. The settings fake copies the values it was
 * shown, then lets User edit them and return true for OK; the default User returns false. The
 * question fake holds the callback given to Ask under its origin until Answer is called, and
 * Withdraw answers NoAnswer at once.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/views.h"

namespace mervane::test {

// Records what the settings window was shown and answers as a user would.
struct TFakeSettingsView : ISettingsView {
  bool Open = false;
  int Fronted = 0;
  std::vector<TSettingsValues> Shown;
  std::function<bool(TSettingsValues&)> User = [](TSettingsValues&) { return false; };
  bool Visible() const override { return Open; }
  void BringToFront() override { ++Fronted; }
  bool ShowModal(TSettingsValues& values) override {
    Shown.push_back(values);
    return User(values);
  }
  std::vector<std::pair<std::size_t, std::string>> Lines;  // ShowReaderLine's
  void ShowReaderLine(std::size_t slot, const std::string& raw) override {
    Lines.emplace_back(slot, raw);
  }
};

// Records the questions; the test answers them through Answer.
struct TFakeQuestionView : IOriginQuestionView {
  bool Askable = true;
  std::vector<std::string> Asked;
  std::vector<std::string> Withdrawn;
  std::map<std::string, std::function<void(TOriginAnswer)>> Shown;
  bool CanAsk() const override { return Askable; }
  void Ask(const std::string& origin, std::function<void(TOriginAnswer)> answered) override {
    Asked.push_back(origin);
    Shown[origin] = std::move(answered);
  }
  void Withdraw(const std::string& origin) override {
    Withdrawn.push_back(origin);
    Answer(origin, TOriginAnswer::NoAnswer);
  }
  // The callback leaves the map before it runs, so it may ask about the same origin again without
  // losing the new entry. An origin with no open question is ignored.
  void Answer(const std::string& origin, TOriginAnswer answer) {
    auto found = Shown.find(origin);
    if (found == Shown.end()) return;
    auto answered = std::move(found->second);
    Shown.erase(found);
    answered(answer);
  }
};

}  // namespace mervane::test
