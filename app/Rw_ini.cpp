#include "app/Rw_ini.h"

#include <memory>
#include <string>

#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "platform/files/settings_location.h"
#include "platform/ini/inifiles.h"
#include "platform/ini/profile.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/user_words.h"
#include "platform/vcl/sysutils.h"

namespace {

// The executable's path with its extension replaced: "quilltalk" keeps its
// settings in "quilltalk.ini" beside it, or, where the user cannot write
// there, in a file of that name in the user's own configuration folder.
std::string SettingsFileName() { return platform::SettingsFilePath(ChangeFileExt(platform::ExecutablePath(), ".ini")); }

}  // namespace

bool LoadSettings() {
  const std::string name = SettingsFileName();
  // What an earlier run that was killed while it saved left beside the file.
  RemoveStaleProfileFiles(name.c_str());
  const auto ini = std::make_unique<TIniFile>(name);
  const bool found = FileExists(name);
  ReaderSettings.Top = ini->ReadInteger("Pos", "Top", 0);
  ReaderSettings.Left = ini->ReadInteger("Pos", "Left", 0);
  ReaderSettings.Pitch = VoiceValue(ini->ReadInteger("Speech", "Pitch", 0));
  ReaderSettings.Speed = VoiceValue(ini->ReadInteger("Speech", "Speed", 0));
  ReaderSettings.Volume = VoiceValue(ini->ReadInteger("Speech", "Volume", 0));
  ReaderSettings.Eng.reset();
  if (!ini->ReadString("Speech", "Eng", "").empty()) ReaderSettings.Eng = ini->ReadInteger("Speech", "Eng", 0);
  ReaderSettings.ClipInh = ini->ReadInteger("Speech", "ClipInh", 0);
  ReaderSettings.SwitchVoices = ini->ReadInteger("Reading", "SwitchVoices", 1) != 0;
  ReaderSettings.SecondVoice = ini->ReadString("Reading", "SecondVoice", "");
  ReaderSettings.EmojiNames = ini->ReadInteger("Reading", "EmojiNames", 1) != 0;
  ReaderSettings.Laughter = ini->ReadInteger("Reading", "Laughter", 1) != 0;
  for (std::size_t i = 0; i < ReaderActionCount; ++i)
    ReaderSettings.Keys[i] = ini->ReadString("Keys", ReaderActionKeyEntries[i], DefaultReaderKeys[i]);
  ApplyReadingSettings();
  return found;
}

void ApplyReadingSettings() {
  platform::speech::SetReadingOptions({.switchVoices = ReaderSettings.SwitchVoices != 0,
                                       .secondVoice = ReaderSettings.SecondVoice,
                                       .emojiNames = ReaderSettings.EmojiNames != 0,
                                       .laughter = ReaderSettings.Laughter != 0});
  // The user's own words live beside the settings.
  platform::speech::SetUserWordsFile(platform::speech::UserWordsFileFor(SettingsFileName()));
}

void SaveSettings() {
  const std::string name = SettingsFileName();
  // The first save in the configuration folder makes the folder.
  platform::CreateFolderOf(name);
  const auto ini = std::make_unique<TIniFile>(name);
  // All in one replacement of the file: a session manager that kills the
  // program while it saves leaves the old settings or the new, never a mix.
  ini->BeginUpdate();
  ini->WriteInteger("Pos", "Top", ReaderSettings.Top);
  ini->WriteInteger("Pos", "Left", ReaderSettings.Left);
  // "Not set" is written as 0, which reads back as not set.
  ini->WriteInteger("Speech", "Pitch", ReaderSettings.Pitch.value_or(0));
  ini->WriteInteger("Speech", "Speed", ReaderSettings.Speed.value_or(0));
  ini->WriteInteger("Speech", "Volume", ReaderSettings.Volume.value_or(0));
  ini->WriteInteger("Speech", "Eng", ReaderSettings.Eng.value_or(0));
  ini->WriteInteger("Speech", "ClipInh", ReaderSettings.ClipInh);
  ini->WriteInteger("Reading", "SwitchVoices", ReaderSettings.SwitchVoices);
  ini->WriteString("Reading", "SecondVoice", ReaderSettings.SecondVoice);
  ini->WriteInteger("Reading", "EmojiNames", ReaderSettings.EmojiNames);
  ini->WriteInteger("Reading", "Laughter", ReaderSettings.Laughter);
  for (std::size_t i = 0; i < ReaderActionCount; ++i)
    ini->WriteString("Keys", ReaderActionKeyEntries[i], ReaderSettings.Keys[i]);
  ini->UpdateFile();
}

std::string UserWordsFileName() { return platform::speech::UserWordsFileFor(SettingsFileName()); }
