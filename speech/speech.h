#pragma once
// The text-to-speech interfaces that the speech component drives and that the
// platform's engines implement: the engine enumerator, the engine (central,
// attributes, dialogs), the two audio destinations and the two notification
// sinks. Methods stand in slot order; texts are 8-bit.

#include <cstdint>

#include "platform/com/com.h"

namespace speech {

// Classes
constexpr CLSID CLSID_TTSEnumerator = MakeGUID("{D67C0280-C743-11CD-80E5-00AA003E4B50}");
constexpr CLSID CLSID_AudioDestFile = MakeGUID("{D4623720-E4B9-11CF-8D56-00A0C9034A7E}");
constexpr CLSID CLSID_MMAudioDest = MakeGUID("{CB96B400-C743-11CD-80E5-00AA003E4B50}");

// Sizes of the mode record's texts
constexpr int TTSI_NAMELEN = 262;
constexpr int TTSI_STYLELEN = 262;
constexpr int LANG_LEN = 64;

// wGender
constexpr WORD GENDER_NEUTRAL = 0;
constexpr WORD GENDER_FEMALE = 1;
constexpr WORD GENDER_MALE = 2;

// dwFeatures
constexpr DWORD TTSFEATURE_ANYWORD = 0x1;
constexpr DWORD TTSFEATURE_VOLUME = 0x2;
constexpr DWORD TTSFEATURE_SPEED = 0x4;
constexpr DWORD TTSFEATURE_PITCH = 0x8;
constexpr DWORD TTSFEATURE_TAGGED = 0x10;
constexpr DWORD TTSFEATURE_IPAUNICODE = 0x20;
constexpr DWORD TTSFEATURE_VISUAL = 0x40;
constexpr DWORD TTSFEATURE_WORDPOSITION = 0x80;
constexpr DWORD TTSFEATURE_PCOPTIMIZED = 0x100;
constexpr DWORD TTSFEATURE_PHONEOPTIMIZED = 0x200;

// dwInterfaces
constexpr DWORD TTSI_ILEXPRONOUNCE = 0x1;
constexpr DWORD TTSI_ITTSATTRIBUTES = 0x2;
constexpr DWORD TTSI_ITTSCENTRAL = 0x4;
constexpr DWORD TTSI_ITTSDIALOGS = 0x8;

// Attribute limits
constexpr WORD TTSATTR_MINPITCH = 0;
constexpr WORD TTSATTR_MAXPITCH = 0xFFFF;
constexpr DWORD TTSATTR_MINREALTIME = 0;
constexpr DWORD TTSATTR_MAXREALTIME = 0xFFFFFFFF;
constexpr DWORD TTSATTR_MINSPEED = 0;
constexpr DWORD TTSATTR_MAXSPEED = 0xFFFFFFFF;
constexpr DWORD TTSATTR_MINVOLUME = 0;
constexpr DWORD TTSATTR_MAXVOLUME = 0xFFFFFFFF;

// TextData
constexpr DWORD CHARSET_TEXT = 0;
constexpr DWORD TTSDATAFLAG_TAGGED = 0x1;

// IAudioFile::Set
constexpr DWORD AUDIOFILE_SETFLAG_CREATE = 0x1;  // the value the component passes

struct LANGUAGEA {
  LANGID LanguageID = 0;
  char szDialect[LANG_LEN] = {};
};

struct TTSMODEINFOA {
  GUID gEngineID;
  char szMfgName[TTSI_NAMELEN] = {};
  char szProductName[TTSI_NAMELEN] = {};
  GUID gModeID;
  char szModeName[TTSI_NAMELEN] = {};
  LANGUAGEA language;
  char szSpeaker[TTSI_NAMELEN] = {};
  char szStyle[TTSI_STYLELEN] = {};
  WORD wGender = 0;
  WORD wAge = 0;
  DWORD dwFeatures = 0;
  DWORD dwInterfaces = 0;
  DWORD dwEngineFeatures = 0;
};
using PTTSMODEINFOA = TTSMODEINFOA*;

struct SDATA {
  void* pData = nullptr;
  DWORD dwSize = 0;
};

// The engine's mouth-shape record, handed on to the visual event unread.
struct TTSMOUTH {
  BYTE bMouthHeight = 0;
  BYTE bMouthWidth = 0;
  BYTE bMouthUpturn = 0;
  BYTE bJawOpen = 0;
  BYTE bTeethUpperVisible = 0;
  BYTE bTeethLowerVisible = 0;
  BYTE bTonguePosn = 0;
  BYTE bLipTension = 0;
};
using PTTSMouth = TTSMOUTH*;

// --- Notification sinks (implemented by the speech component) -----------------

struct ITTSNotifySinkA : IUnknown {
  static constexpr IID iid = MakeGUID("{05EB6C6F-DBAB-11CD-B3CA-00AA0047BA4F}");
  virtual HRESULT AttribChanged(DWORD dwAttribute) = 0;
  virtual HRESULT AudioStart(QWORD qTimeStamp) = 0;
  virtual HRESULT AudioStop(QWORD qTimeStamp) = 0;
  virtual HRESULT Visual(QWORD qTimeStamp, char cIPAPhoneme, char cEnginePhoneme, DWORD dwHints,
                         PTTSMouth pTTSMouth) = 0;

 protected:
  ~ITTSNotifySinkA() = default;
};

struct ITTSBufNotifySink : IUnknown {
  static constexpr IID iid = MakeGUID("{E4963D40-C743-11CD-80E5-00AA003E4B50}");
  virtual HRESULT TextDataDone(QWORD qTimeStamp, DWORD dwFlags) = 0;
  virtual HRESULT TextDataStarted(QWORD qTimeStamp) = 0;
  virtual HRESULT BookMark(QWORD qTimeStamp, DWORD dwMarkNum) = 0;
  virtual HRESULT WordPosition(QWORD qTimeStamp, DWORD dwByteOffset) = 0;

 protected:
  ~ITTSBufNotifySink() = default;
};

// --- The engine ---------------------------------------------------------------

struct ITTSCentralA : IUnknown {
  static constexpr IID iid = MakeGUID("{05EB6C6A-DBAB-11CD-B3CA-00AA0047BA4F}");
  // A control tag such as "\Pit=120\" (NUL-terminated), applied at once.
  virtual HRESULT Inject(const char* pszTag) = 0;
  // Copies the text and queues it; returns at once. The buffer sink hears the
  // word positions of this text.
  virtual HRESULT TextData(DWORD eCharacterSet, DWORD dwFlags, SDATA dText, IUnknown* pNotifyInterface,
                           REFIID IIDNotifyInterface) = 0;
  virtual HRESULT AudioPause() = 0;
  virtual HRESULT AudioResume() = 0;
  // Silences at once and drops the queued text.
  virtual HRESULT AudioReset() = 0;
  virtual HRESULT Register(IUnknown* pNotifyInterface, REFIID IIDNotifyInterface, DWORD* pdwKey) = 0;
  virtual HRESULT UnRegister(DWORD dwKey) = 0;

 protected:
  ~ITTSCentralA() = default;
};

struct ITTSAttributesA : IUnknown {
  static constexpr IID iid = MakeGUID("{0FD6E2A1-E77D-11CD-B3CA-00AA0047BA4F}");
  virtual HRESULT PitchGet(WORD* pwPitch) = 0;
  virtual HRESULT PitchSet(WORD wPitch) = 0;
  virtual HRESULT RealTimeGet(DWORD* pdwRealTime) = 0;
  virtual HRESULT RealTimeSet(DWORD dwRealTime) = 0;
  virtual HRESULT SpeedGet(DWORD* pdwSpeed) = 0;
  virtual HRESULT SpeedSet(DWORD dwSpeed) = 0;
  // Low 16 bits: left channel; high 16 bits: right channel.
  virtual HRESULT VolumeGet(DWORD* pdwVolume) = 0;
  virtual HRESULT VolumeSet(DWORD dwVolume) = 0;

 protected:
  ~ITTSAttributesA() = default;
};

struct ITTSDialogsA : IUnknown {
  static constexpr IID iid = MakeGUID("{05EB6C6B-DBAB-11CD-B3CA-00AA0047BA4F}");
  virtual HRESULT AboutDlg(void* hWndParent, const char* pszTitle) = 0;
  virtual HRESULT LexiconDlg(void* hWndParent, const char* pszTitle) = 0;
  virtual HRESULT GeneralDlg(void* hWndParent, const char* pszTitle) = 0;
  virtual HRESULT TranslateDlg(void* hWndParent, const char* pszTitle) = 0;

 protected:
  ~ITTSDialogsA() = default;
};

struct ITTSEnumA : IUnknown {
  static constexpr IID iid = MakeGUID("{05EB6C6D-DBAB-11CD-B3CA-00AA0047BA4F}");
  // Copies up to celt records into rgelt; *pceltFetched (may be null) gets the
  // number copied. S_FALSE when fewer than celt were left.
  virtual HRESULT Next(ULONG celt, TTSMODEINFOA* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  // Makes the engine of mode gModeID speaking to the audio destination pIUnknownForAudio.
  virtual HRESULT Select(GUID gModeID, ITTSCentralA** ppiTTSCentral, IUnknown* pIUnknownForAudio) = 0;

 protected:
  ~ITTSEnumA() = default;
};

// --- Audio destinations -------------------------------------------------------

struct IAudioFile : IUnknown {
  static constexpr IID iid = MakeGUID("{FD7C2320-3D6D-11B9-C000-FED6CBA3B1A9}");
  // Names the wave file that the engine's speech goes to.
  virtual HRESULT Set(const wchar_t* pszFile, DWORD dwFlags) = 0;
  // Completes the file: everything spoken so far is in it, with a valid header.
  virtual HRESULT Flush() = 0;

 protected:
  ~IAudioFile() = default;
};

struct IAudioMultiMediaDevice : IUnknown {
  static constexpr IID iid = MakeGUID("{B68AD320-C743-11CD-80E5-00AA003E4B50}");

 protected:
  ~IAudioMultiMediaDevice() = default;
};

}  // namespace speech
