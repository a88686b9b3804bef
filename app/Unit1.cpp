// The reader window: its layout, its life from the start to the close, the
// reading controls and the text sources (the page, copies, drops, the command
// line), and the engine list with the voice sliders.
#include "app/Unit1.h"

#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/Images.h"
#include "app/LoginOptions.h"
#include "app/ReadingOptions.h"
#include "app/Rw_ini.h"
#include "components/NewCtrls.h"
#include "components/NkClipDetector.h"
#include "components/SysCtrls.h"
#include "components/TrayIcon.h"
#include "platform/clipboard/clipboard.h"
#include "platform/keys/global_keys.h"
#include "platform/shell/shell.h"
#include "platform/shell/tray_notice.h"
#include "platform/speech/sound_server.h"
#include "platform/speech/voice_choice.h"
#include "speech/mSpeech.h"

TReaderSettings ReaderSettings;
TForm1* Form1 = nullptr;

const char* const MakerName = "Quilltalk Project";
const char* const MakerSite = "https://quilltalk.example.org/";
const char* const MakerMail = "quill@example.org";
const char* const OnlyTextFilesMessage = "読み上げられるのは、存在する .txt ファイルだけです。";

namespace {

// The nearest fonts this desktop has to the ones the window was drawn with.
constexpr const char* kUiFont = "DejaVu Sans";       // the buttons' small sans
constexpr const char* kJapaneseFont = "IPAPGothic";  // everything on the pages

TFont MakeFont(const char* name, int height, TColor color = clWindowText, unsigned style = 0,
               int charset = DEFAULT_CHARSET) {
  TFont f;
  f.Name = name;
  f.Height = height;
  f.Color = color;
  f.Style = style;
  f.Charset = charset;
  return f;
}

// The program was started to read one file named on its command line, and
// ends when that is done.
bool CommandLineMode() { return ParamCount() >= 1; }

// Every component of the layout is made the same way: owned by the window,
// named, and in the loading state while its properties are set.
template <class T>
T* Make(TForm1* owner, const char* name) {
  T* c = new T(owner);
  c->Name = name;
  c->ReadState();
  return c;
}

// A control that fills its parent: aligned to the parent's whole client area,
// which the layout gives as these bounds.
template <class T>
T* Fill(TForm1* owner, const char* name, TWinControl* parent, int left, int top, int width, int height) {
  T* c = Make<T>(owner, name);
  c->SetParent(parent);
  c->SetAlign(TAlign::alClient);
  c->SetBounds(left, top, width, height);
  return c;
}

template <class T>
T* Place(TForm1* owner, const char* name, TWinControl* parent, int left, int top, int width, int height) {
  T* c = Make<T>(owner, name);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

TLabel* MakeLabel(TForm1* owner, const char* name, TWinControl* parent, int left, int top, int width, int height,
                  const char* caption) {
  auto* label = Place<TLabel>(owner, name, parent, left, top, width, height);
  label->SetCaption(caption);
  return label;
}

void SetUpSlider(TTrackBar* bar, int lineSize, int tabOrder) {
  bar->SetOrientation(TTrackBarOrientation::trVertical);
  bar->SetRange(0, 10);
  bar->SetPageSize(2);
  bar->SetLineSize(lineSize);
  bar->SetFrequency(1);
  bar->SetTickMarks(TTickMark::tmBottomRight);
  bar->SetTickStyle(TTickStyle::tsManual);
  bar->SetPosition(0);
  bar->SetTabOrder(tabOrder);
}

// Takes the change handlers off sliders while the window itself sets their
// ranges, and gives them back when it goes: a range that moves a slider is no
// choice of the user's, and must not overwrite the voice value kept for it.
class TSliderChangesMuted {
 public:
  TSliderChangesMuted(std::initializer_list<TTrackBar*> bars) {
    for (TTrackBar* bar : bars) FMuted.emplace_back(bar, std::exchange(bar->OnChange, nullptr));
  }
  ~TSliderChangesMuted() {
    for (auto& [bar, handler] : FMuted) bar->OnChange = std::move(handler);
  }
  TSliderChangesMuted(const TSliderChangesMuted&) = delete;
  TSliderChangesMuted& operator=(const TSliderChangesMuted&) = delete;

 private:
  std::vector<std::pair<TTrackBar*, TNotifyEvent>> FMuted;
};

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  LoadLayout([this] { ReadLayout(); });
}

TForm1::~TForm1() {
  // The keys of the whole desktop go with the window that answers them.
  platform::keys::ReleaseGlobalKeys();
  // A run that ends without a close (a second instance, the end of the
  // session) still has its speech component.
  delete FSpeech;
  FSpeech = nullptr;
  DestroyComponents();
}

void TForm1::ReadLayout() {
  Name = "Form1";
  SetCaption("Quillet");
  SetLeft(205);
  SetTop(108);
  SetClientSize(308, 264);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetColor(clBtnFace);
  SetFont(MakeFont(kUiFont, 11));
  Icon()->LoadFromXpm(ProgramIconXpm());
  SetShowHint(true);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  Button2 = Place<TButton>(this, "Button2", this, 12, 232, 64, 25);
  Button2->SetCaption("&Speak");
  Button2->SetEnabled(false);
  Button2->SetTabOrder(0);
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  Button3 = Place<TButton>(this, "Button3", this, 124, 232, 64, 25);
  Button3->SetCaption("&Pause");
  Button3->SetEnabled(false);
  Button3->SetTabOrder(1);
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  Button4 = Place<TButton>(this, "Button4", this, 228, 232, 64, 25);
  Button4->SetCaption("S&top");
  Button4->SetEnabled(false);
  Button4->SetTabOrder(2);
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };

  PageControl1 = Place<TPageControl>(this, "PageControl1", this, 0, 0, 308, 217);
  PageControl1->SetAlign(TAlign::alTop);
  PageControl1->SetFont(MakeFont(kJapaneseFont, 12, clWindowText, 0, SHIFTJIS_CHARSET));
  PageControl1->SetTabOrder(3);

  // Page 1: the engine list.
  TabSheet1 = Make<TTabSheet>(this, "TabSheet1");
  TabSheet1->SetPageControl(PageControl1);
  TabSheet1->SetCaption("設定");
  GroupBox1 = Fill<TGroupBox>(this, "GroupBox1", TabSheet1, 0, 0, 300, 190);
  GroupBox1->SetCaption("エンジンの選択");
  GroupBox1->SetTabOrder(0);
  lbEngines = Fill<TListBox>(this, "lbEngines", GroupBox1, 2, 14, 296, 174);
  lbEngines->SetItemHeight(12);
  lbEngines->SetTabOrder(0);
  lbEngines->OnClick = [this](TObject* s) { lbEnginesClick(s); };

  // Page 2: the voice sliders. Each slider's lowest value stands at its top.
  TabSheet2 = Make<TTabSheet>(this, "TabSheet2");
  TabSheet2->SetPageControl(PageControl1);
  TabSheet2->SetCaption("音声設定");
  GroupBox3 = Place<TGroupBox>(this, "GroupBox3", TabSheet2, 12, 10, 273, 155);
  GroupBox3->SetCaption("音声");
  GroupBox3->SetEnabled(false);
  GroupBox3->SetTabOrder(0);
  PitchMax = MakeLabel(this, "PitchMax", GroupBox3, 40, 120, 18, 12, "100");
  PitchMin = MakeLabel(this, "PitchMin", GroupBox3, 42, 24, 6, 12, "0");
  Label2 = MakeLabel(this, "Label2", GroupBox3, 8, 136, 26, 12, "Pitch");
  SpeedMin = MakeLabel(this, "SpeedMin", GroupBox3, 146, 24, 6, 12, "0");
  SpeedMax = MakeLabel(this, "SpeedMax", GroupBox3, 144, 120, 18, 12, "100");
  Label3 = MakeLabel(this, "Label3", GroupBox3, 112, 136, 31, 12, "Speed");
  VolumeMin = MakeLabel(this, "VolumeMin", GroupBox3, 250, 24, 6, 12, "0");
  Label1 = MakeLabel(this, "Label1", GroupBox3, 248, 120, 21, 12, "Max");
  Label4 = MakeLabel(this, "Label4", GroupBox3, 208, 136, 38, 12, "Volume");
  PitchBar = Place<TTrackBar>(this, "PitchBar", GroupBox3, 8, 16, 33, 121);
  SetUpSlider(PitchBar, 12, 0);
  PitchBar->OnChange = [this](TObject* s) { PitchBarChange(s); };
  SpeedBar = Place<TTrackBar>(this, "SpeedBar", GroupBox3, 112, 16, 33, 121);
  SetUpSlider(SpeedBar, 20, 1);
  SpeedBar->OnChange = [this](TObject* s) { SpeedBarChange(s); };
  VolumeBar = Place<TTrackBar>(this, "VolumeBar", GroupBox3, 216, 16, 33, 121);
  SetUpSlider(VolumeBar, 1, 2);
  VolumeBar->OnChange = [this](TObject* s) { VolumeBarChange(s); };

  // Page 3: the text to read.
  TabSheet4 = Make<TTabSheet>(this, "TabSheet4");
  TabSheet4->SetPageControl(PageControl1);
  TabSheet4->SetCaption("テキスト");
  GroupBox2 = Fill<TGroupBox>(this, "GroupBox2", TabSheet4, 0, 0, 300, 190);
  GroupBox2->SetCaption("Text to Speak");
  GroupBox2->SetTabOrder(0);
  TextPad = Fill<TMemo>(this, "TextPad", GroupBox2, 2, 14, 296, 174);
  TextPad->SetScrollBars(TScrollStyle::ssBoth);
  TextPad->SetTabOrder(0);
  TextPad->OnChange = [this](TObject* s) { TextPadChange(s); };
  TextPad->OnSelectionChange = [this](TObject* s) { TextPadChange(s); };

  // Page 4: About.
  TabSheet3 = Make<TTabSheet>(this, "TabSheet3");
  TabSheet3->SetPageControl(PageControl1);
  TabSheet3->SetCaption("Ａｂｏｕｔ");
  Label5 = MakeLabel(this, "Label5", TabSheet3, 0, 8, 124, 19, MakerName);
  Label5->SetFont(MakeFont(kJapaneseFont, 19, clNavy, fsBold | fsItalic | fsUnderline, SHIFTJIS_CHARSET));
  Label5->OnClick = [this](TObject* s) { Label5Click(s); };
  Label6 = MakeLabel(this, "Label6", TabSheet3, 8, 32, 109, 12, MakerMail);
  Label6->SetFont(MakeFont(kJapaneseFont, 12, clNavy, fsUnderline, SHIFTJIS_CHARSET));
  Label6->OnClick = [this](TObject* s) { Label6Click(s); };
  Label7 = MakeLabel(this, "Label7", TabSheet3, 128, 32, 45, 12, "Ver0.13");
  Label7->SetFont(MakeFont(kJapaneseFont, 12, clWindowText, fsBold, SHIFTJIS_CHARSET));
  // The natural Japanese voice is used under its licence, which asks for
  // its makers to be named.
  if (const std::string credits = platform::speech::VoiceCredits(); !credits.empty()) {
    TLabel* credit = MakeLabel(this, "VoiceCredit", TabSheet3, 8, 60, 284, 120, "");
    credit->SetCaption("音声: " + credits);
    credit->SetFont(MakeFont(kJapaneseFont, 12, clWindowText, 0, SHIFTJIS_CHARSET));
  }

  // Page 5: the reader's own options (start at login, reading rules, keys).
  TabSheet5 = Make<TTabSheet>(this, "TabSheet5");
  TabSheet5->SetPageControl(PageControl1);
  TabSheet5->SetCaption("詳細設定");
  MakeStartAtLoginOption(this, TabSheet5);
  MakeReadingOptions(this, TabSheet5);
  MakeKeysOptions();

  // The non-visual components, in the order they finish loading: the drop
  // target hooks this window, the tray icon shows, and last the guard looks for
  // a running instance.
  FileDrop1 = Make<TFileDrop>(this, "FileDrop1");
  FileDrop1->OnFileDrop = [this](TObject* s, int n, TStrings* files, int x, int y) {
    FileDrop1FileDrop(s, n, files, x, y);
  };
  NkClipDetector1 = Make<TNkClipDetector>(this, "NkClipDetector1");
  NkClipDetector1->SetOnClipChange([this](TObject* s) { NkClipDetector1ClipChange(s); });
  TrayIcon1 = Make<TTrayIcon>(this, "TrayIcon1");
  TrayIcon1->Icon()->LoadFromXpm(ProgramIconXpm());
  TrayIcon1->SetTipHelp("Quillex");
  // A command-line reading offers no tray menu: its icon is not shown at all
  // (not shown and taken away again, which a tray showed as a flash).
  TrayIcon1->SetVisible(!CommandLineMode());

  PopupMenu1 = Make<TPopupMenu>(this, "PopupMenu1");
  PopupMenu1->AutoHotkeys = TMenuAutoFlag::maManual;
  ImageList1 = Make<TImageList>(this, "ImageList1");
  ImageList1->Width = 16;
  ImageList1->Height = 16;
  ImageList1->AddXpm(ToolsImageXpm());
  ImageList1->AddXpm(DoorImageXpm());
  ImageList1->AddXpm(CrossImageXpm());
  PopupMenu1->SetImages(ImageList1);
  N1 = Make<TMenuItem>(this, "N1");
  N1->Caption = "設定";
  N1->ImageIndex = 0;
  N1->OnClick = [this](TObject* s) { N1Click(s); };
  PopupMenu1->Add(N1);
  popSEn = Make<TMenuItem>(this, "popSEn");
  popSEn->Caption = "クリップボード無効";
  popSEn->ImageIndex = 2;
  popSEn->OnClick = [this](TObject* s) { popSEnClick(s); };
  PopupMenu1->Add(popSEn);
  // A reading started by a copy is stopped from here, without the window.
  Stop1 = Make<TMenuItem>(this, "Stop1");
  Stop1->Caption = "停止";
  Stop1->Enabled = false;
  Stop1->OnClick = [this](TObject* s) { Stop1Click(s); };
  PopupMenu1->Add(Stop1);
  Exit1 = Make<TMenuItem>(this, "Exit1");
  Exit1->Caption = "終了";
  Exit1->ImageIndex = 1;
  Exit1->OnClick = [this](TObject* s) { Exit1Click(s); };
  PopupMenu1->Add(Exit1);
  // Either mouse button on the tray icon opens the same menu.
  TrayIcon1->SetLBPopupMenu(PopupMenu1);
  TrayIcon1->SetRBPopupMenu(PopupMenu1);

  Timer1 = Make<TTimer>(this, "Timer1");
  Timer1->SetInterval(100);
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
  Timer1->SetEnabled(true);
  TimerEnd = Make<TTimer>(this, "TimerEnd");
  TimerEnd->SetEnabled(false);
  TimerEnd->SetInterval(500);
  TimerEnd->OnTimer = [this](TObject* s) { TimerEndTimer(s); };

  SingleInstance1 = Make<TSingleInstance>(this, "SingleInstance1");
  SingleInstance1->DupInstAction = diActivateFirst;
  SingleInstance1->UniqueName = InstanceName;
  // A file that a later start hands over is read as a dropped one.
  SingleInstance1->OnOpenFile = [this](TObject* s, const std::string& file) {
    TStringList files;
    files.Add(file);
    FileDrop1FileDrop(s, 1, &files, 0, 0);
  };
  SingleInstance1->OnAction = [this](TObject*, const std::string& action) { TakeAction(action); };
  SingleInstance1->Actions.assign(ReaderActionNames, ReaderActionNames + ReaderActionCount);

  SetVisible(true);
}

// --- Lifecycle ------------------------------------------------------------------

void TForm1::FormCreate(TObject* Sender) {
  FSpeech = new TMSpeech(nullptr);
  FSpeech->OnStop = [this](TObject* s) { SpeechEnded(s); };
  FSpeech->OnStart = [this](TObject* s) { SpeechHeard(s); };
  const bool settingsFile = LoadSettings();
  ShowReadingOptions();
  SetTop(ReaderSettings.Top);
  SetLeft(ReaderSettings.Left);
  popSEn->Checked = ReaderSettings.ClipInh != 0;
  PageControl1->SetActivePage(TabSheet1);
  // The whole extended style becomes "tool window": no taskbar button and no
  // Alt+Tab entry, whether the window is shown or hidden.
  SetWindowLongA(Application->Handle(), GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  if (!settingsFile && !CommandLineMode()) {
    // The very first start: a tray icon alone does not tell a new user where
    // the program went, and a desktop without a tray keeps the window open
    // (a notice through the desktop's notifications says why). Once the
    // start is over, and not in a later instance, which only hands over and
    // ends. A run that ends writes the settings file, so this is the only time.
    platform::PostToGuiThread([this, alive = std::weak_ptr<int>(FAlive)] {
      if (alive.expired() || SingleInstance1->Duplicate()) return;
      if (platform::shell::TrayAvailable())
        TrayIcon1->ShowNotice(
            "Quilltalk は通知領域で動いています。コピーしたテキストを読み上げます。"
            "ウィンドウはアイコンのメニューの「設定」から開けます。");
      else
        platform::shell::ShowDesktopNotice(
            "Quilltalk が起動しました。コピーしたテキストを読み上げます。"
            "通知領域がないため、ウィンドウは開いたままです。");
    });
  }
  // The program in the tray answers its keys from anywhere on the desktop; a
  // later start, or a reading from the command line, leaves them to it.
  if (!CommandLineMode() && !SingleInstance1->Duplicate()) TakeReaderKeys(true);
}

void TForm1::KeepWindowSettings() {
  ReaderSettings.ClipInh = popSEn->Checked ? 1 : 0;
  if (WindowState() == TWindowState::wsNormal) {
    ReaderSettings.Top = Top();
    ReaderSettings.Left = Left();
  }
}

void TForm1::SessionEnd() {
  // A close has saved already (and let the speech component go), or this is a
  // later instance: nothing of it is kept.
  if (!FSpeech || SingleInstance1->Duplicate()) return;
  KeepWindowSettings();
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quilltalk: %s\n", e.what());
  }
}

void TForm1::FormClose(TObject* Sender, TCloseAction& Action) {
  KeepWindowSettings();
  try {
    SaveSettings();
  } catch (...) {
    // In the tray the program stays usable, so a close that cannot save is
    // abandoned and the program reads on as before. Reading a file from the
    // command line, it has no window and no tray icon: nothing could use or
    // end it any more, and it would keep every later start away. It shows the
    // error once and ends.
    if (!CommandLineMode()) throw;
    Application->HandleException(this);
  }
  // Only a close that goes on lets the speech component go.
  delete FSpeech;
  FSpeech = nullptr;
}

void TForm1::N1Click(TObject* Sender) { SetVisible(true); }

void TForm1::Exit1Click(TObject* Sender) { Close(); }

void TForm1::Stop1Click(TObject* Sender) { Button4Click(Sender); }

void TForm1::ShowReadingState() {
  const bool reading = FSpeech && FSpeech->Speaking();
  Stop1->Enabled = reading;
  if (!reading)
    TrayIcon1->SetTipHelp("Quillex");
  else if (FSpeech->Paused())
    TrayIcon1->SetTipHelp("Quillex – 一時停止中");
  else
    TrayIcon1->SetTipHelp("Quillex – 読み上げ中");
}

void TForm1::SpeechHeard(TObject* Sender) {
  FHeard = true;
  // The first word is shown with the first sound, not before: a reading
  // that is never heard shows no word as spoken.
  if (FFollowing && FSpeech && FSpeech->WordPosition() == FShownWord) ShowWord(FReadingCursor.WordAt(0));
}

void TForm1::CheckSoundServer() {
  if (FNoSoundTold || platform::speech::SoundServerReachable()) return;
  FNoSoundTold = true;
  const char* const text = "音が出せません。サウンドサーバー（PulseAudio または PipeWire）が動いていません。";
  if (CommandLineMode() || !TrayIcon1->Visible())
    std::fprintf(stderr, "quilltalk: %s\n", text);
  else
    TrayIcon1->ShowNotice(text);
}

void TForm1::SpeechEnded(TObject* Sender) {
  if (!FSpeech) return;
  // The last word may have come after the last tick; the selection stays on it.
  ShowSpokenWord();
  StopFollowing();
  if (!FSpeech->Paused()) {
    Button3->SetEnabled(false);
    Button4->SetEnabled(false);
  }
  ShowReadingState();
  // A reading with text that ended before its first sound: stopped at once,
  // or never to be heard.
  if (!FHeard && !FSpeech->Text().Text().empty()) CheckSoundServer();
  // The end of the command line's reading, or of one asked for after it,
  // ends the run; the end of a reading it replaced does not.
  if (FRunState == TRunState::rsReadingFile && FReadingsAsked >= FRunReading) {
    FRunState = TRunState::rsDone;
    CloseLater();
  }
}

void TForm1::CloseLater() {
  // We are inside the engine's end-of-audio notification: closing frees the
  // speech component and the engine with it, so the close waits until the
  // notification has returned, and a failed save is shown from here instead
  // of travelling back into the engine.
  if (FCloseQueued) return;
  FCloseQueued = true;
  platform::PostToGuiThread([this, alive = std::weak_ptr<int>(FAlive)] {
    if (alive.expired()) return;
    FCloseQueued = false;
    try {
      Close();
    } catch (...) {
      Application->HandleException(this);
    }
  });
}

void TForm1::WMSysCommand(TMessage& Message) {
  // Minimising hides the window; the tray menu brings it back. A desktop
  // without a notification area shows no tray menu, so there the window is
  // minimised as usual and stays reachable.
  if ((Message.WParam & 0xFFF0) == SC_MINIMIZE && platform::shell::TrayAvailable()) {
    SetVisible(false);
    return;
  }
  TForm::WMSysCommand(Message);
}

// --- About page -------------------------------------------------------------------

void TForm1::Label5Click(TObject* Sender) {
  ShellExecuteA(GetDesktopWindow(), "open", MakerSite, nullptr, nullptr, SW_SHOW);
}

void TForm1::Label6Click(TObject* Sender) {
  const std::string mail = "mailto:" + Label6->Caption();
  ShellExecuteA(GetDesktopWindow(), "open", mail.c_str(), nullptr, nullptr, SW_SHOW);
}

// --- Reading controls -----------------------------------------------------------

void TForm1::Button2Click(TObject* Sender) {
  if (!FSpeech) return;
  if (FSpeech->Paused()) FSpeech->Stop();
  // The component's text is replaced now: what the cursor knew of it is gone.
  StopFollowing();
  FSpeech->Text().Assign(TextPad->Lines());
  SpeechStart();
  FHeard = false;
  FSpeech->Speak();
  ++FReadingsAsked;
  Button3->SetEnabled(true);
  FollowReading();
  ShowReadingState();
}

void TForm1::SpeechStart() {
  Button3->SetCaption("&Pause");
  Button4->SetEnabled(true);
}

void TForm1::ReadNow(const std::function<void(TStrings& page)>& fill) {
  fill(TextPad->Lines());
  if (FSpeech) FSpeech->Stop();
  Button2Click(this);
}

// --- Following the reading on the text page -----------------------------------------

void TForm1::FollowReading() {
  // Nothing here walks the text: the first sound does not wait for the
  // following, whatever the text's length.
  FReadingCursor.Reset(FSpeech->Text().Joined());
  // The component keeps the last reading's position until the new reading's
  // first word: that value is no word of this reading yet. The reading starts
  // with its first word, which is shown at once.
  FShownWord = FSpeech->WordPosition();
  FFollowing = true;
  // The first sound already came (a reading that ended at once is past it).
  if (FHeard) ShowWord(FReadingCursor.WordAt(0));
  if (!FFollowTimer) {
    FFollowTimer = new TTimer(this);
    // A word lasts a few tenths of a second: its selection comes within a
    // small part of that.
    FFollowTimer->SetInterval(50);
    FFollowTimer->OnTimer = [this](TObject*) { ShowSpokenWord(); };
  }
  FFollowTimer->SetEnabled(true);
}

void TForm1::ShowSpokenWord() {
  if (!FFollowing || !FSpeech) return;
  const std::uint32_t word = FSpeech->WordPosition();
  if (word == FShownWord) return;
  FShownWord = word;
  ShowWord(FReadingCursor.WordAt(word));
}

void TForm1::ShowWord(const TMemoRange& word) {
  TextPad->SetSelStart(word.Start);
  TextPad->SetSelLength(word.Length);
  TextPad->ScrollCaret();
}

void TForm1::StopFollowing() {
  FFollowing = false;
  if (FFollowTimer) FFollowTimer->SetEnabled(false);
}

void TForm1::TextPadChange(TObject* Sender) { StopFollowing(); }

void TForm1::Button3Click(TObject* Sender) {
  if (!FSpeech) return;
  if (FSpeech->Paused())
    FSpeech->Resume();
  else
    FSpeech->Pause();
  ShowReadingState();
}

void TForm1::Button4Click(TObject* Sender) {
  if (!FSpeech) return;
  FSpeech->Stop();
  ShowReadingState();
}

void TForm1::Timer1Timer(TObject* Sender) {
  // Only while the program has the keyboard: these are the window's own keys,
  // not hot keys of the whole desktop.
  if (GetKeyState(VK_MENU) >= 0) return;
  if (GetKeyState('S') < 0)
    Button2Click(this);
  else if (GetKeyState('P') < 0)
    Button3Click(this);
  else if (GetKeyState('T') < 0)
    Button4Click(this);
}

void TForm1::NkClipDetector1ClipChange(TObject* Sender) {
  if (popSEn->Checked) return;
  if (!Clipboard().HasFormat(CF_TEXT)) return;
  // The clipboard's own text, not a copy of it: the page only looks through
  // it for its lines, and a copy may be many megabytes.
  const SharedText text = Clipboard().AsSharedText();
  ReadNow([&](TStrings& page) {
    page.Clear();
    page.Add(*text);
  });
}

void TForm1::popSEnClick(TObject* Sender) { popSEn->Checked = !popSEn->Checked; }

void TForm1::FileDrop1FileDrop(TObject* Sender, int Num, TStrings* Files, int X, int Y) {
  for (int i = 0; Files && i < Num && i < Files->Count(); ++i) {
    const std::string name = Files->Get(i);
    if (LowerCase(ExtractFileExt(name)) != ".txt") continue;
    ReadNow([&](TStrings& page) { page.LoadFromFile(name); });
    break;
  }
}

void TForm1::FormActivate(TObject* Sender) {
  if (!CommandLineMode()) return;
  // Command-line mode: the program only reads the file and ends, so it offers
  // no tray menu.
  TrayIcon1->SetVisible(false);
  std::string name = ParamStr(1);
  // A relative name is looked for beside the executable first (a program
  // started from its own folder); when no such file is there, in the current
  // folder (a name typed in a terminal). A later start resolves it here too,
  // in its own current folder, before handing it over.
  if (!name.empty() && name[0] != '/') {
    const std::string besideProgram = ExtractFilePath(Application->ExeName()) + name;
    std::string inCurrentFolder = GetCurrentDir();
    if (!inCurrentFolder.empty() && inCurrentFolder.back() != '/') inCurrentFolder += '/';
    inCurrentFolder += name;
    name = !FileExists(besideProgram) && FileExists(inCurrentFolder) ? inCurrentFolder : besideProgram;
  }
  if (SingleInstance1->Duplicate()) {
    HandToRunningInstance(name);
    return;
  }
  // This run ends with the end of its file's reading, which would cut a file
  // that a later start handed over: such files are refused.
  SingleInstance1->OnOpenFile = nullptr;
  // Its reading ended (the close is on its way), or it had nothing to read.
  if (FRunState == TRunState::rsDone) return;
  if (LowerCase(ExtractFileExt(name)) != ".txt" || !FileExists(name)) {
    // Nothing to read; a reading of the file that an earlier activation
    // started goes on, and still ends the run.
    if (FRunState != TRunState::rsReadingFile) EndRun();
    return;
  }
  try {
    ReadNow([&](TStrings& page) {
      page.LoadFromFile(name);
      // The file is on the page: the run ends with the end of the reading
      // asked for next. Activated again (the focus given back after another
      // program's message), the file is read again, and the end of the
      // reading this one replaces, reported while it starts, does not end
      // the run.
      FRunState = TRunState::rsReadingFile;
      FRunReading = FReadingsAsked + 1;
    });
  } catch (...) {
    // The file could not be read or its reading not started: nothing will end
    // this run for us, and nobody can reach the hidden window, so end it as
    // with a name that is no text file, after the error has been shown. A
    // load that failed while an earlier activation's reading runs leaves the
    // end to that reading, and so does a load given up for a later
    // activation's one that started its reading.
    if (FRunState != TRunState::rsReadingFile || FReadingsAsked < FRunReading) EndRun();
    throw;
  }
}

void TForm1::EndRun() {
  FRunState = TRunState::rsDone;
  TimerEnd->SetEnabled(true);
}

void TForm1::HandToRunningInstance(const std::string& name) {
  // Once: the message below takes the activation away and gives it back.
  if (FHandedOver) return;
  FHandedOver = true;
  // Options belong to this start; only a file name goes over.
  if (ParamStr(1).starts_with('-')) return;
  if (LowerCase(ExtractFileExt(name)) != ".txt" || !FileExists(name))
    Application->ShowMessage(OnlyTextFilesMessage);
  else if (!SingleInstance1->OpenInFirstInstance(name))
    // The running instance reads a command-line file of its own and ends, or
    // does not answer: say that it runs rather than end as if all went well.
    Application->ShowMessage(SingleInstance1->ErrorMessage);
}

void TForm1::TimerEndTimer(TObject* Sender) {
  // One attempt: a close that fails shows its error once instead of every
  // half second.
  TimerEnd->SetEnabled(false);
  Close();
}

// --- Engine choice and voice ---------------------------------------------------------

void TForm1::FormShow(TObject* Sender) {
  if (!FSpeech) return;
  lbEngines->Items().Assign(FSpeech->Engines());
  if (!ReaderSettings.Eng) {
    // No voice chosen yet: the first run speaks the user's language.
    std::vector<std::string> tags, names;
    for (const auto& mode : FSpeech->EngineModes()) {
      tags.push_back(mode.Dialect);
      names.push_back(mode.ModeName);
    }
    ReaderSettings.Eng = platform::speech::VoiceForUserLanguage(tags, names);
  }
  lbEngines->SetItemIndex(*ReaderSettings.Eng);
  lbEnginesClick(this);
}

void TForm1::lbEnginesClick(TObject* Sender) {
  if (!FSpeech) return;
  TReaderSettings& s = ReaderSettings;
  const std::optional<std::int32_t> previous = s.Eng;
  int index = -1;
  for (int i = 0; i < lbEngines->Items().Count(); ++i)
    if (lbEngines->Selected(i)) {
      index = i;
      break;
    }
  if (index < 0) return;

  FSpeech->SelectEngine(lbEngines->Items()[index]);
  GroupBox3->SetEnabled(true);
  Button2->SetEnabled(true);
  s.Eng = index;

  const auto pitch = [this] { return VoiceValue(FSpeech->GetPitch()); };
  const auto speed = [this] { return VoiceValue(static_cast<std::int32_t>(FSpeech->GetSpeed())); };
  const auto volume = [this] { return VoiceValue(FSpeech->GetVolume()); };
  if (!s.Pitch) s.Pitch = pitch();
  if (!s.Speed) s.Speed = speed();
  if (!s.Volume) s.Volume = volume();
  if (s.Eng != previous) {
    // Another engine: its own voice, not the values of the one before.
    s.Pitch = pitch();
    s.Speed = speed();
    s.Volume = volume();
  }
  FSpeech->SetPitch(static_cast<WORD>(s.Pitch.value_or(0)));
  FSpeech->SetSpeed(static_cast<DWORD>(s.Speed.value_or(0)));
  FSpeech->SetVolume(static_cast<DWORD>(s.Volume.value_or(0)));

  // Each slider gets the engine's range, exactly, and then the engine's value.
  // A range that moves a slider changes no value (its handler is muted); the
  // engine's value that moves it afterwards is stored as a user's move is:
  // what the engine then reports.
  const TMSpeechEngineInfo& info = FSpeech->EngineInfo();
  {
    TSliderChangesMuted muted{PitchBar, SpeedBar, VolumeBar};
    PitchBar->SetRange(info.MinPitch, info.MaxPitch);
    SpeedBar->SetRange(static_cast<std::int32_t>(info.MinSpeed), static_cast<std::int32_t>(info.MaxSpeed));
    VolumeBar->SetRange(info.MinVolume, info.MaxVolume);
  }
  PitchBar->SetPosition(FSpeech->GetPitch());
  PitchMax->SetCaption(IntToStr(info.MaxPitch));
  PitchMin->SetCaption(IntToStr(info.MinPitch));
  SpeedBar->SetPosition(static_cast<std::int32_t>(FSpeech->GetSpeed()));
  SpeedMax->SetCaption(IntToStr(info.MaxSpeed));
  SpeedMin->SetCaption(IntToStr(info.MinSpeed));
  VolumeBar->SetPosition(FSpeech->GetVolume());

  // The change handlers set the hints too, but only for a slider that moved.
  PitchBar->SetHint(IntToStr(PitchBar->Position()));
  SpeedBar->SetHint(IntToStr(SpeedBar->Position()));
  VolumeBar->SetHint(IntToStr(VolumeBar->Position()));
}

void TForm1::PitchBarChange(TObject* Sender) {
  PitchBar->SetHint(IntToStr(PitchBar->Position()));
  if (!FSpeech) return;
  FSpeech->SetPitch(static_cast<WORD>(PitchBar->Position()));
  ReaderSettings.Pitch = VoiceValue(FSpeech->GetPitch());
}

void TForm1::SpeedBarChange(TObject* Sender) {
  SpeedBar->SetHint(IntToStr(SpeedBar->Position()));
  if (!FSpeech) return;
  FSpeech->SetSpeed(static_cast<DWORD>(SpeedBar->Position()));
  ReaderSettings.Speed = VoiceValue(static_cast<std::int32_t>(FSpeech->GetSpeed()));
}

void TForm1::VolumeBarChange(TObject* Sender) {
  VolumeBar->SetHint(IntToStr(VolumeBar->Position()));
  if (!FSpeech) return;
  FSpeech->SetVolume(static_cast<DWORD>(VolumeBar->Position()));
  ReaderSettings.Volume = VoiceValue(FSpeech->GetVolume());
}
