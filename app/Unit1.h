#pragma once
// The reader window's unit: the main window, TForm1, with the desktop
// components that sit on it and the speech component it reads with, and what
// lives with it for the whole run (Form1, ReaderSettings, the About page's
// texts, the instance's name and the actions' names). Its methods are spread
// over the unit's files by what they serve: Unit1.cpp (layout, lifecycle,
// reading, text sources, engine and voice), ReaderActions.cpp (the actions by
// name and the desktop's keys) and KeysOptions.cpp (the keys on the fifth
// page, whose other options are ReadingOptions and LoginOptions).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ReadingCursor.h"
#include "app/Rw_ini.h"
#include "platform/forms/forms.h"

class TMSpeech;
class TFileDrop;
class TNkClipDetector;
class TTrayIcon;
class TSingleInstance;
class TKeysDialog;

// How a run of the program goes. In the tray it is interactive until the user
// ends it. Started with a file name, it reads that file and ends with the end
// of that reading; a run that has nothing to read, or whose reading has ended,
// is done and closes.
enum class TRunState { rsInteractive, rsReadingFile, rsDone };

// The main window: engine list, voice sliders, text page, About page and the
// reader's own options on five tabs, the reading buttons below them, and the
// desktop components (tray icon, clipboard detector, drop target,
// single-instance guard) that sit on it.
class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  // The layout's components; the window owns them.
  TButton* Button2 = nullptr;
  TButton* Button3 = nullptr;
  TButton* Button4 = nullptr;
  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;
  TTabSheet* TabSheet2 = nullptr;
  TTabSheet* TabSheet3 = nullptr;
  TTabSheet* TabSheet5 = nullptr;
  TGroupBox* GroupBox3 = nullptr;
  TLabel* PitchMax = nullptr;
  TTrackBar* PitchBar = nullptr;
  TLabel* PitchMin = nullptr;
  TLabel* Label2 = nullptr;
  TTrackBar* SpeedBar = nullptr;
  TLabel* SpeedMin = nullptr;
  TLabel* SpeedMax = nullptr;
  TLabel* Label3 = nullptr;
  TTrackBar* VolumeBar = nullptr;
  TLabel* VolumeMin = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label4 = nullptr;
  TGroupBox* GroupBox1 = nullptr;
  TListBox* lbEngines = nullptr;
  TTabSheet* TabSheet4 = nullptr;
  TGroupBox* GroupBox2 = nullptr;
  TFileDrop* FileDrop1 = nullptr;
  TLabel* Label5 = nullptr;
  TLabel* Label6 = nullptr;
  TLabel* Label7 = nullptr;
  TMemo* TextPad = nullptr;
  TNkClipDetector* NkClipDetector1 = nullptr;
  TTrayIcon* TrayIcon1 = nullptr;
  TPopupMenu* PopupMenu1 = nullptr;
  TImageList* ImageList1 = nullptr;
  TMenuItem* N1 = nullptr;
  TMenuItem* Exit1 = nullptr;
  TMenuItem* popSEn = nullptr;
  TMenuItem* Stop1 = nullptr;
  TTimer* Timer1 = nullptr;
  TTimer* TimerEnd = nullptr;
  TSingleInstance* SingleInstance1 = nullptr;
  // The keys' part of the fifth page: the button that opens the keys dialog
  // and a line on what is wrong with them.
  TButton* KeysButton = nullptr;
  TLabel* KeysNote = nullptr;

  void FormShow(TObject* Sender);
  void Button2Click(TObject* Sender);
  void SpeechStart();
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void lbEnginesClick(TObject* Sender);
  void FileDrop1FileDrop(TObject* Sender, int Num, TStrings* Files, int X, int Y);
  void Label5Click(TObject* Sender);
  void Label6Click(TObject* Sender);
  void FormActivate(TObject* Sender);
  void NkClipDetector1ClipChange(TObject* Sender);
  void N1Click(TObject* Sender);
  void Exit1Click(TObject* Sender);
  void popSEnClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void PitchBarChange(TObject* Sender);
  void SpeedBarChange(TObject* Sender);
  void VolumeBarChange(TObject* Sender);
  void TimerEndTimer(TObject* Sender);
  // The tray menu's "停止": stops the reading as the Stop button does.
  void Stop1Click(TObject* Sender);

  // The desktop session ends (SIGTERM, SIGHUP, the session manager): the
  // settings are written as a close writes them, and a failure only goes to
  // standard error, since nobody is there to answer a box. A later instance
  // writes nothing.
  void SessionEnd();

  // The end of audio reported by the speech component.
  void SpeechEnded(TObject* Sender);

  // The user changed the text page or its selection: the word being spoken is
  // no longer shown there until the next reading.
  void TextPadChange(TObject* Sender);

  // The reader's actions, as a later start's command line or a key anywhere
  // on the desktop asks for them by name (ReadSelectionAction, ...): each
  // does what its button or menu item does. An unknown name does nothing.
  void TakeAction(const std::string& action);
  // Reads the highlighted text, else the clipboard's text, as a copy is read
  // (whether or not copies are read); nothing when both are empty.
  void ReadSelection();
  // Takes the keys of ReaderSettings.Keys from the whole desktop, in place of
  // the ones taken before. Keys that cannot be read or had are named in
  // KeysProblem(), and, when `tell` is true, in a message.
  void TakeReaderKeys(bool tell);
  // What is wrong with the keys as last taken (empty: nothing).
  const std::string& KeysProblem() const { return FKeysProblem; }
  void KeysButtonClick(TObject* Sender);
  // The keys dialog, once it has been opened.
  TKeysDialog* KeysDialog() const { return FKeysDialog; }

  // The speech component while the window holds it (null once a close has
  // saved the settings and let it go).
  TMSpeech* Speech() const { return FSpeech; }

  // Where the run stands: reading a file named on the command line, done with
  // it, or in the tray.
  TRunState RunState() const { return FRunState; }

 protected:
  void WMSysCommand(TMessage& Message) override;

 private:
  void ReadLayout();
  // The window's place and the clipboard switch, into ReaderSettings.
  void KeepWindowSettings();
  // The tray shows whether a reading runs or is paused, and offers "停止"
  // while one does, as the speech component tells.
  void ShowReadingState();
  // Reads a text from outside at once, in place of the reading in progress:
  // `fill` replaces the text page's lines (with a copy, a dropped or named
  // file, the selection), then the page is read as the Speak button reads it.
  // What `fill` raises leaves the page and the reading as they were.
  void ReadNow(const std::function<void(TStrings& page)>& fill);
  // A run that has nothing (more) to read closes half a second later.
  void EndRun();
  // The first sound of a reading.
  void SpeechHeard(TObject* Sender);
  // A reading ended without a sound: says so once per run when the reason is
  // that there is no sound server.
  void CheckSoundServer();
  // The keys' controls of the fifth page.
  void MakeKeysOptions();
  // What KeysNote says about the keys now.
  void ShowKeysNote();
  // Closes the window once the current notification has returned.
  void CloseLater();
  // A later start with a file while the program runs: the running instance
  // reads the file, this start only hands the name over (or says why not).
  void HandToRunningInstance(const std::string& name);

  // Following the reading: the word being spoken is selected in the text
  // page, checked on a timer of its own while a reading runs.
  void FollowReading();
  void ShowSpokenWord();
  void ShowWord(const TMemoRange& word);
  void StopFollowing();

  TMSpeech* FSpeech = nullptr;
  TTimer* FFollowTimer = nullptr;
  TReadingCursor FReadingCursor;
  bool FFollowing = false;
  std::uint32_t FShownWord = 0;  // the word position last shown (or, at a start, the one the last reading left)
  bool FHeard = false;           // the current reading has made its first sound
  bool FNoSoundTold = false;     // the user knows that there is no sound server
  bool FCloseQueued = false;
  bool FHandedOver = false;
  TRunState FRunState = TRunState::rsInteractive;
  // Readings asked of the speech component so far; an end of audio belongs to
  // the last of them (the ends of the ones before it came before it was asked
  // for). In rsReadingFile, the run ends with the end of reading FRunReading.
  std::uint64_t FReadingsAsked = 0;
  std::uint64_t FRunReading = 0;
  std::string FKeysProblem;
  TKeysDialog* FKeysDialog = nullptr;
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

extern TForm1* Form1;

// The About page: who makes the program and where to reach them.
extern const char* const MakerName;
extern const char* const MakerSite;
extern const char* const MakerMail;

// The name the running instance holds, which later starts hand their files
// and actions to.
extern const char* const InstanceName;

// The actions' names.
extern const char* const ReadSelectionAction;
extern const char* const StopAction;
extern const char* const PauseAction;
extern const char* const ToggleClipboardAction;

// What a later start says when the file it was given cannot be read.
extern const char* const OnlyTextFilesMessage;
