#pragma once
// The audio file formats the file destination (CLSID_AudioDestFile) writes.
// The format follows the file name's extension, ignoring case.

#include <string>
#include <vector>

namespace platform::speech {

// The extensions of the formats this system can write, in a fixed order:
// ".wav" (RF64 where the speech passes the 4 GiB a WAV file can hold),
// ".flac", ".ogg" and ".oga" (Vorbis), ".mp3", ".opus" (resampled to 24 kHz).
// A format the installed libsndfile cannot write is left out.
std::vector<std::string> AudioFileExtensions();

// True when `fileName` ends in one of AudioFileExtensions(). Any other name
// gets a WAV file.
bool IsAudioFileName(const std::string& fileName);

}  // namespace platform::speech
