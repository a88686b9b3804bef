/*
 * Turns the synthesizers' voices into a list of speech modes and creates the engine for a chosen
 * one. CreateEngineEnumerator orders the worker's voices, appends Open JTalk's and gives the
 * enumerator its own copy; Next fills a mode record for each voice on demand. The mode id is
 * computed from the voice identifier alone, so Select finds the voice again by computing the ids
 * anew. VoiceForUserLanguage works apart from the enumerator: it scores a caller's list against
 * the locale in the environment.
 */
#include "platform/speech/engine_enumerator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/speech/espeak_engine.h"
#include "platform/speech/open_jtalk.h"
#include "platform/speech/voice_choice.h"
#include "platform/vcl/sysutils.h"

namespace platform::speech {
namespace {

using namespace ::speech;

std::string PrimaryLanguage(std::string_view tag) { return LowerCase(tag.substr(0, tag.find('-'))); }

std::string BaseName(std::string_view identifier) {
  const auto slash = identifier.rfind('/');
  return LowerCase(slash == std::string_view::npos ? identifier : identifier.substr(slash + 1));
}

// Windows-style language ids of the languages espeak-ng speaks most; the
// sublanguage is the usual one (1) but for British English and European Portuguese.
LANGID LanguageId(std::string_view tag) {
  static const std::map<std::string, WORD> primary = {
      {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"cmn", 0x04}, {"yue", 0x04}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
      {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A},  {"fi", 0x0B},  {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
      {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},  {"nl", 0x13},  {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15},
      {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A},  {"sk", 0x1B},  {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},
      {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22},  {"be", 0x23},  {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
      {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B},  {"az", 0x2C},  {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36},
      {"ka", 0x37}, {"hi", 0x39}, {"ms", 0x3E}, {"sw", 0x41}};
  const std::string lang = PrimaryLanguage(tag);
  auto it = primary.find(lang);
  if (it == primary.end()) return 0;
  const std::string full = LowerCase(tag);
  WORD sub = 1;
  // British English is matched as a prefix, so longer tags under it count too; Portuguese only as
  // the bare tag. "en-gb" gives (2 << 10) | 0x09 = 0x0809, "pt" 0x0816, but "pt-br" 0x0416.
  if (full.rfind("en-gb", 0) == 0 || full == "pt") sub = 2;
  return static_cast<LANGID>((sub << 10) | it->second);
}

void CopyText(char* dest, std::size_t size, std::string_view text) {
  // `size` must be at least 1, or size - 1 wraps around. Longer text is cut by bytes to leave room
  // for the NUL.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

// The first variable that is set and not empty wins, in the order POSIX gives them for messages.
std::string UserLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "";
}

// The locale whose order the voice list keeps for everyone.
constexpr std::string_view kListLocale = "ja_JP";

class EngineEnumerator final : public TInterfacedObject<ITTSEnumA> {
 public:
  EngineEnumerator(std::vector<VoiceRecord> voices, std::string version)
      : voices_(std::move(voices)), version_(std::move(version)) {}

  // Hands out up to `celt` records and moves on past them. With three voices left and five asked
  // for, it fills three, sets `fetched` to 3 and returns S_FALSE.
  HRESULT Next(ULONG celt, TTSMODEINFOA* rgelt, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt && !rgelt) return E_POINTER;
    // The count may be left out only for a single record, where the return value alone tells
    // whether it was filled.
    if (celt > 1 && !fetched) return E_POINTER;
    ULONG n = 0;
    while (n < celt && position_ < voices_.size()) rgelt[n++] = ModeInfoForVoice(voices_[position_++], version_);
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    const std::size_t left = voices_.size() - position_;
    // Stopping at the end keeps position_ within the list, so the subtraction above cannot wrap on
    // a later call.
    position_ += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  // Goes by mode id over the whole list, so it neither depends on the enumeration position nor
  // moves it.
  HRESULT Select(GUID mode, ITTSCentralA** central, IUnknown* audio) override {
    if (!central) return E_POINTER;
    *central = nullptr;
    for (const VoiceRecord& v : voices_)
      if (ModeIdForVoice(v.identifier) == mode) return CreateSpeechEngine(v, audio, central);
    return E_INVALIDARG;
  }

 private:
  std::vector<VoiceRecord> voices_;
  std::string version_;
  std::size_t position_ = 0;
};

}  // namespace

// Any change to the seeds, the multiplier or the bit layout gives the voices new ids, and an id
// kept from an earlier run would no longer match in Select.
GUID ModeIdForVoice(std::string_view identifier) {
  // Two FNV-1a hashes of the identifier, marked as a name-based GUID.
  auto fnv = [&](std::uint64_t seed) {
    std::uint64_t h = seed;
    for (unsigned char c : identifier) h = (h ^ c) * 0x100000001B3ull;
    return h;
  };
  // The second seed is the first with its 32-bit halves swapped, so that the two hashes of one
  // identifier differ.
  const std::uint64_t a = fnv(0xCBF29CE484222325ull), b = fnv(0x84222325CBF29CE4ull);
  GUID g;
  g.Data1 = static_cast<std::uint32_t>(a >> 32);
  g.Data2 = static_cast<std::uint16_t>(a >> 16);
  // The top four bits hold the GUID version, 5, in place of those bits of the hash.
  g.Data3 = static_cast<std::uint16_t>((a & 0x0FFF) | 0x5000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
  // The top two bits become 10, the standard GUID variant.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// The language and region of a locale name ("ja_JP.UTF-8": "ja", "jp");
// American English for the C locale.
std::pair<std::string, std::string> LocaleLanguage(std::string_view locale) {
  // Encoding and modifier are cut off first: "de_DE@euro" becomes "de_DE", and so "de" with region
  // "de".
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  const std::string lang = LowerCase(name.substr(0, name.find('_')));
  const std::string region = name.find('_') == std::string::npos ? "" : LowerCase(name.substr(name.find('_') + 1));
  return {lang, region};
}

std::vector<VoiceRecord> OrderForLocale(std::vector<VoiceRecord> voices, std::string_view locale) {
  const auto [lang, region] = LocaleLanguage(locale);
  // Lower comes first: 0 for the exact language and region, 1 for the voice whose identifier ends
  // in the bare language, 2 for others of the language, 3 for the rest. Under "en_US", a voice
  // tagged "en-us" gets 0 and one tagged "en-gb" usually 2.
  auto rank = [&](const VoiceRecord& v) {
    const std::string tag = LowerCase(v.language);
    if (PrimaryLanguage(tag) != lang) return 3;
    if (!region.empty() && tag == lang + "-" + region) return 0;
    if (BaseName(v.identifier) == lang) return 1;
    return 2;
  };
  // The sort must be stable: voices of equal rank keep the order they came in, which places in the
  // list depend on.
  std::stable_sort(voices.begin(), voices.end(),
                   [&](const VoiceRecord& a, const VoiceRecord& b) { return rank(a) < rank(b); });
  return voices;
}

TTSMODEINFOA ModeInfoForVoice(const VoiceRecord& voice, const std::string& version) {
  TTSMODEINFOA m;
  if (voice.engine == VoiceEngine::kOpenJTalk) {
    m.gEngineID = kOpenJTalkEngineId;
    CopyText(m.szMfgName, sizeof m.szMfgName, "Nagoya Institute of Technology");
    CopyText(m.szProductName, sizeof m.szProductName, "Open JTalk");
  } else {
    m.gEngineID = kEspeakEngineId;
    CopyText(m.szMfgName, sizeof m.szMfgName, "eSpeak NG project");
    CopyText(m.szProductName, sizeof m.szProductName, "eSpeak NG " + version);
  }
  m.gModeID = ModeIdForVoice(voice.identifier);
  CopyText(m.szModeName, sizeof m.szModeName, voice.name.empty() ? voice.identifier : voice.name);
  m.language.LanguageID = LanguageId(voice.language);
  CopyText(m.language.szDialect, sizeof m.language.szDialect, voice.language);
  // The speaker field carries the voice identifier, the same string the mode id is made from.
  CopyText(m.szSpeaker, sizeof m.szSpeaker, voice.identifier);
  CopyText(m.szStyle, sizeof m.szStyle, "Normal");
  m.wGender = voice.gender == 1 ? GENDER_MALE : voice.gender == 2 ? GENDER_FEMALE : GENDER_NEUTRAL;
  m.wAge = static_cast<WORD>(voice.age > 0 ? voice.age : 30);  // espeak-ng's voices are adults unless said otherwise
  m.dwFeatures = TTSFEATURE_ANYWORD | TTSFEATURE_VOLUME | TTSFEATURE_SPEED | TTSFEATURE_PITCH |
                 TTSFEATURE_WORDPOSITION | TTSFEATURE_PCOPTIMIZED;
  m.dwInterfaces = TTSI_ITTSATTRIBUTES | TTSI_ITTSCENTRAL | TTSI_ITTSDIALOGS;
  m.dwEngineFeatures = 0;
  return m;
}

HRESULT CreateEngineEnumerator(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  SynthesisWorker& worker = SynthesisWorker::Instance();
  // Checked before the voices are asked for, so a synthesizer that did not start gives its own
  // error and not a short list.
  const HRESULT status = worker.Status();
  if (FAILED(status)) return status;
  // One order whatever the user's language, so that a voice kept as its place
  // in the list stays the same voice under every language setting. It is the
  // order earlier versions showed under Japanese (the Japanese voice first,
  // then espeak-ng's own order), which most kept settings were chosen in.
  auto voices = OrderForLocale(worker.Voices(), kListLocale);
  // Other engines' voices come after espeak-ng's, so that a kept place in
  // the list still names the voice it named before they were installed.
  const std::vector<VoiceRecord>& natural = OpenJTalkVoices();
  voices.insert(voices.end(), natural.begin(), natural.end());
  auto enumerator = MakeComObject<EngineEnumerator>(std::move(voices), worker.Version());
  // The caller's reference comes from this call, which also decides whether the requested
  // interface is supported.
  return enumerator->QueryInterface(riid, ppv);
}

// Returns an index into `languageTags`, with `names` running parallel to it. It is 0 when no voice
// speaks the user's language, and also for an empty list, so the caller must check for that.
int VoiceForUserLanguage(const std::vector<std::string>& languageTags, const std::vector<std::string>& names) {
  const auto [lang, region] = LocaleLanguage(UserLocale());
  auto rank = [&](const std::string& language) {
    const std::string tag = LowerCase(language);
    if (PrimaryLanguage(tag) != lang) return 3;
    if (!region.empty() && tag == lang + "-" + region) return 0;
    if (tag == lang) return 1;
    return 2;
  };
  auto natural = [&](std::size_t i) {
    // `names` may be shorter than the tags; voices without a name there count as not Open JTalk's.
    if (i >= names.size()) return false;
    for (const VoiceRecord& v : OpenJTalkVoices())
      if (v.name == names[i]) return true;
    return false;
  };
  // Scores are rank * 2, plus 1 for voices not from Open JTalk, so the language match weighs more
  // than the engine. For "ja_JP", an Open JTalk voice tagged "ja" scores 2 and another engine's 3.
  // Rank 3 gives 6 or 7 and is never picked; on a tie the earlier voice stays.
  int best = 0, bestRank = 6;
  for (std::size_t i = 0; i < languageTags.size(); ++i)
    if (const int r = rank(languageTags[i]) * 2 + (natural(i) ? 0 : 1); r < bestRank && r < 6) {
      best = static_cast<int>(i);
      bestRank = r;
    }
  return best;
}

}  // namespace platform::speech
