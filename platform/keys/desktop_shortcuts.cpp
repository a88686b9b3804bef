// GNOME's custom shortcuts through GSettings: the list of entries
// (org.gnome.settings-daemon.plugins.media-keys custom-keybindings, paths)
// and one relocatable settings object per entry (name, command, binding).
// GIO and Qt do not mix in one file (GIO's headers use Qt's keywords), so
// this file holds no Qt.
#include "platform/keys/desktop_shortcuts.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/files/executable.h"

namespace platform::keys {
namespace {

constexpr const char* kListSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";
constexpr const char* kEntryFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// The program's own entries are the ones whose last path element starts so.
constexpr const char* kOwnPrefix = "quilltalk-";

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;
struct FreeStrv {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct FreeString {
  void operator()(gchar* s) const { g_free(s); }
};
using OwnedString = std::unique_ptr<gchar, FreeString>;

GSettingsSchema* FindSchema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

// A settings object of `id` (at `path` for a relocatable one), or none when
// the schema is not installed: GIO would end the program for it.
Settings Open(const char* id, const char* path = nullptr) {
  GSettingsSchema* schema = FindSchema(id);
  if (!schema) return nullptr;
  Settings settings(g_settings_new_full(schema, nullptr, path));
  g_settings_schema_unref(schema);
  return settings;
}

bool IsGnome() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  // A list such as "ubuntu:GNOME".
  for (const char* at = desktops; *at;) {
    const char* end = std::strchr(at, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (length == 5 && g_ascii_strncasecmp(at, "GNOME", length) == 0) return true;
    if (!end) break;
    at = end + 1;
  }
  return false;
}

// A path GSettings takes for a relocatable schema (it ends the program for
// any other): from '/' to '/', no empty element.
bool IsSettingsPath(const std::string& path) {
  return path.size() >= 2 && path.front() == '/' && path.back() == '/' && path.find("//") == std::string::npos;
}

bool IsOwnPath(const std::string& path) {
  return IsSettingsPath(path) && path.starts_with(kEntryFolder) &&
         path.compare(std::strlen(kEntryFolder), std::strlen(kOwnPrefix), kOwnPrefix) == 0;
}

std::vector<std::string> EntryPaths(GSettings* list) {
  std::vector<std::string> paths;
  std::unique_ptr<gchar*, FreeStrv> values(g_settings_get_strv(list, kListKey));
  for (gchar** p = values.get(); p && *p; ++p) paths.emplace_back(*p);
  return paths;
}

bool SetEntryPaths(GSettings* list, const std::vector<std::string>& paths) {
  std::vector<const gchar*> values;
  for (const std::string& p : paths) values.push_back(p.c_str());
  values.push_back(nullptr);
  return g_settings_set_strv(list, kListKey, values.data());
}

// A key as the desktop's settings name it ("<Control><Alt>r") for one that
// NormalKeyText gave ("Ctrl+Alt+R"); none when the desktop has no name for it.
std::optional<std::string> Accelerator(const std::string& key) {
  static const std::map<std::string, std::string> kNamed = {
      {"Space", "space"},   {"Return", "Return"},     {"Enter", "KP_Enter"},  {"Tab", "Tab"},
      {"Backspace", "BackSpace"}, {"Esc", "Escape"},  {"Del", "Delete"},      {"Ins", "Insert"},
      {"Home", "Home"},     {"End", "End"},           {"PgUp", "Page_Up"},    {"PgDown", "Page_Down"},
      {"Left", "Left"},     {"Right", "Right"},       {"Up", "Up"},           {"Down", "Down"},
      {"Print", "Print"},   {"Pause", "Pause"},       {",", "comma"},         {".", "period"},
      {"/", "slash"},       {";", "semicolon"},       {"'", "apostrophe"},    {"[", "bracketleft"},
      {"]", "bracketright"}, {"\\", "backslash"},     {"-", "minus"},         {"=", "equal"},
      {"`", "grave"},       {"+", "plus"}};
  static const std::map<std::string, std::string> kModifiers = {
      {"Ctrl", "<Control>"}, {"Alt", "<Alt>"}, {"Shift", "<Shift>"}, {"Meta", "<Super>"}};
  std::string accelerator;
  std::size_t at = 0;
  // Modifiers are the parts before the last '+' that is not the key itself.
  for (;;) {
    const std::size_t plus = key.find('+', at);
    if (plus == std::string::npos || plus == key.size() - 1) break;
    const auto modifier = kModifiers.find(key.substr(at, plus - at));
    if (modifier == kModifiers.end()) return std::nullopt;
    accelerator += modifier->second;
    at = plus + 1;
  }
  const std::string name = key.substr(at);
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return accelerator + static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  if (name.size() >= 2 && name[0] == 'F' && std::all_of(name.begin() + 1, name.end(), ::isdigit))
    return accelerator + name;
  if (const auto named = kNamed.find(name); named != kNamed.end()) return accelerator + named->second;
  return std::nullopt;
}

// An accelerator in one spelling for comparing: GTK takes <Primary>, <Ctrl>
// and <Control> alike, <Mod1> for <Alt>, and either case for a letter.
std::string Comparable(const std::string& accelerator) {
  std::set<std::string> modifiers;
  std::size_t at = 0;
  while (at < accelerator.size() && accelerator[at] == '<') {
    const std::size_t close = accelerator.find('>', at);
    if (close == std::string::npos) break;
    const OwnedString lower(g_ascii_strdown(accelerator.c_str() + at + 1, static_cast<gssize>(close - at - 1)));
    std::string m = lower.get();
    if (m == "primary" || m == "ctrl" || m == "ctl") m = "control";
    if (m == "mod1") m = "alt";
    if (m == "mod4") m = "super";
    modifiers.insert(m);
    at = close + 1;
  }
  std::string result;
  for (const std::string& m : modifiers) result += "<" + m + ">";
  for (; at < accelerator.size(); ++at) result += static_cast<char>(std::tolower(static_cast<unsigned char>(accelerator[at])));
  return result;
}

std::string EntryString(GSettings* entry, const char* key) {
  OwnedString value(g_settings_get_string(entry, key));
  return value ? value.get() : "";
}

}  // namespace

bool DesktopShortcutsOffered() {
  if (!IsGnome()) return false;
  for (const char* id : {kListSchema, kEntrySchema}) {
    GSettingsSchema* schema = FindSchema(id);
    if (!schema) return false;
    g_settings_schema_unref(schema);
  }
  return true;
}

bool HasDesktopShortcuts() {
  const Settings list = Open(kListSchema);
  if (!list) return false;
  const std::vector<std::string> paths = EntryPaths(list.get());
  return std::any_of(paths.begin(), paths.end(), IsOwnPath);
}

std::string DesktopShortcutCommand(const std::string& arguments) {
  OwnedString quoted(g_shell_quote(ExecutablePath().c_str()));
  return std::string(quoted.get()) + " " + arguments;
}

DesktopShortcutsWritten WriteDesktopShortcuts(const std::vector<DesktopShortcut>& shortcuts) {
  DesktopShortcutsWritten outcome;
  const Settings list = Open(kListSchema);
  if (!list || !DesktopShortcutsOffered()) return outcome;
  std::vector<std::string> paths = EntryPaths(list.get());
  // The keys the user's own entries use.
  std::set<std::string> taken;
  for (const std::string& path : paths) {
    if (IsOwnPath(path) || !IsSettingsPath(path)) continue;
    if (const Settings entry = Open(kEntrySchema, path.c_str())) {
      const std::string binding = EntryString(entry.get(), "binding");
      if (!binding.empty()) taken.insert(Comparable(binding));
    }
  }
  // Entries the program wrote before and no longer has are taken out.
  std::vector<std::string> wanted;
  for (const DesktopShortcut& s : shortcuts) wanted.push_back(std::string(kEntryFolder) + kOwnPrefix + s.id + "/");
  for (const std::string& path : paths)
    if (IsOwnPath(path) && std::find(wanted.begin(), wanted.end(), path) == wanted.end())
      if (const Settings entry = Open(kEntrySchema, path.c_str()))
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry.get(), key);
  std::erase_if(paths, [&](const std::string& p) {
    return IsOwnPath(p) && std::find(wanted.begin(), wanted.end(), p) == wanted.end();
  });

  bool written = true;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const DesktopShortcut& s = shortcuts[i];
    const Settings entry = Open(kEntrySchema, wanted[i].c_str());
    if (!entry) return outcome;
    std::string binding;
    if (!s.key.empty()) {
      const std::optional<std::string> accelerator = Accelerator(s.key);
      if (accelerator && !taken.contains(Comparable(*accelerator)))
        binding = *accelerator;
      else
        outcome.keysLeftOut.push_back(s.key);
    }
    written = g_settings_set_string(entry.get(), "name", s.name.c_str()) && written;
    written = g_settings_set_string(entry.get(), "command", DesktopShortcutCommand(s.arguments).c_str()) && written;
    written = g_settings_set_string(entry.get(), "binding", binding.c_str()) && written;
    if (std::find(paths.begin(), paths.end(), wanted[i]) == paths.end()) paths.push_back(wanted[i]);
  }
  written = SetEntryPaths(list.get(), paths) && written;
  // Written through to the settings store before the dialog says so (and
  // before the program may end).
  g_settings_sync();
  outcome.written = written;
  return outcome;
}

bool RemoveDesktopShortcuts() {
  const Settings list = Open(kListSchema);
  if (!list) return false;
  std::vector<std::string> paths = EntryPaths(list.get());
  for (const std::string& path : paths)
    if (IsOwnPath(path))
      if (const Settings entry = Open(kEntrySchema, path.c_str()))
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry.get(), key);
  std::erase_if(paths, IsOwnPath);
  const bool removed = SetEntryPaths(list.get(), paths);
  g_settings_sync();
  return removed;
}

}  // namespace platform::keys
