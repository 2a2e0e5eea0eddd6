#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/settings_list.h"
#include "websocket/admission.h"

namespace mervane {

struct TSettingsValues;

// The settings as they apply: the administrator's value, else the user's,
// else the default. A value that is missing means its default, wherever it is
// missing; a value that cannot be used (a port that is no number, an address
// that is neither an IP address nor a host name, a line setting outside its
// table) is replaced by its default too, so no stored text ever makes the
// server listen on every interface or on a random port.
//
// The one door for settings: it alone holds the user's and the
// administrator's values. Everything else asks it what applies and who may
// connect, and writes the user's values through it, so nothing ever stores
// over an administrator's value or reads a list past its rules.
class TEffectiveSettings {
 public:
  // user: the user's store as loaded, written back by the saves; policy: the
  // administrator's values, never written.
  explicit TEffectiveSettings(TSettingsList user = {}, TSettingsList policy = {})
      : FUser(std::move(user)), FPolicy(std::move(policy)) {}

  // Reads the administrator's values, then the user's store. Raises what
  // reading the user's store raises; what was read before stays.
  void Load();

  // The value that applies. A name outside the settings table (comport.id)
  // has no default and no check: its stored text, or empty.
  std::string Get(const std::string& name) const;
  bool SetByAdmin(const std::string& name) const { return FPolicy.Has(name); }

  // Whether the reader of slot (0 to MaxReaders - 1) is set: the first always
  // is, the others when they have a device or are PC/SC readers.
  bool ReaderSet(std::size_t slot) const;
  // The slots of the readers set, the first reader's (0) first.
  std::vector<std::size_t> ReaderSlots() const;

  // Each stored value that Get replaces by its default, named with the value
  // used instead: "websocket.port: «80x72» — не номер порта, используется 8072".
  std::vector<std::string> Problems() const;

  // "name=value, ..." of every setting as it applies, for the log.
  std::string Text() const;
  // "name=value, ..." of the administrator's values as set, for the log;
  // empty when there are none.
  std::string PolicyText() const;

  // Who may connect: the user's origin lists and same-user switch, and the
  // administrator's, which are final.
  TAdmissionRules AdmissionRules() const;

  // The values the settings window shows: every setting as it applies, with
  // the readers set, and which of them the administrator set.
  void Show(TSettingsValues& values) const;

  // Stores what the user chose in the settings window (shown: the values it
  // was opened with). The administrator's settings are never written: edited
  // gets their values back. A reader shown and no longer listed gets its
  // defaults (it is then no longer set); a reader listed is stored whole. An origin list the user
  // left as shown keeps what was stored meanwhile (an answer to a question); an edited one gets the
  // origins added meanwhile after it. Then writes the user's store; when that
  // raises, the user's list holds the choice for this run all the same.
  void SaveUserEdits(const TSettingsValues& shown, TSettingsValues& edited);

  // Sets the user's value unless the administrator set it (e.g. the reader's
  // identity); written by the next save.
  void SetUserValue(const std::string& name, const std::string& value);
  // SetUserValue, then writes the user's store at once (a followed reader's
  // new port); nothing is written when the administrator set the value.
  // Raises what the store raises.
  void SaveUserValue(const std::string& name, const std::string& value);
  // The user's answer about origin: its short form joins the user's
  // websocket.origins (allowed) or websocket.origins.denied, unless it is
  // there already, and the store is written. The administrator's lists stay
  // theirs; they decide before the user's. Raises what the store raises; the
  // answer holds for this run all the same.
  void SaveOriginAnswer(const std::string& origin, bool allowed);

 private:
  TSettingsList FUser;
  TSettingsList FPolicy;
};

// The origin list to store when the settings window closes with OK: what was
// stored meanwhile (an answer to a question) when the user left the list as
// shown, else the user's list with the origins added meanwhile after it.
std::string MergeOriginLists(const std::string& shown, const std::string& edited,
                             const std::string& stored);

}  // namespace mervane
