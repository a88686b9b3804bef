// The reader window against a recording engine: its layout, the reading
// buttons, the engine list and the voice sliders, the clipboard and drop
// handlers, and what a close writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/KeysOptions.h"
#include "app/Unit1.h"
#include "components/TrayIcon.h"
#include "platform/clipboard/clipboard.h"
#include "platform/files/executable.h"
#include "platform/forms/check_box.h"
#include "speech/mSpeech.h"
#include "tests/support/recording_engine.h"
#include "tests/support/recording_tray.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::HoldsFor;
using testing_support::Mode;
using testing_support::ReadFile;
using testing_support::RecordingEngine;
using testing_support::RecordingMode;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteFile;

namespace {

// The text of the n-th TextData without the terminating NUL the engine is given.
// The window's component of that name, or null.
template <class T>
T* Owned(TComponent& owner, const std::string& name) {
  for (TComponent* c : owner.Components())
    if (c->Name == name) return dynamic_cast<T*>(c);
  return nullptr;
}

std::string Spoken(const RecordingEngine& engine, std::size_t n) {
  std::string text = engine.Texts().at(n);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

RecordingMode ModeWithPitch(std::string name, WORD min, WORD max, WORD pitch) {
  RecordingMode m = Mode(std::move(name));
  m.ranges.minPitch = min;
  m.ranges.maxPitch = max;
  m.ranges.pitch = pitch;
  return m;
}

// A window made the way the program makes it, with its executable (and so its
// settings file) in a folder of the test's own and a recording engine standing
// in for the installed voices.
class ReaderWindow : public ::testing::Test {
 protected:
  void SetUp() override { ReaderSettings = {}; }

  void TearDown() override {
    form.reset();
    Form1 = nullptr;
  }

  std::string IniPath() const { return dir.file("quilltalk.ini"); }

  void Open(std::vector<RecordingMode> modes) {
    engine = std::make_unique<RecordingEngine>(std::move(modes));
    form.reset(new TForm1(Application));
    Form1 = form.get();
  }

  TMSpeech& Speech() { return *form->Speech(); }

  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  platform::forms::ScopedCommandLine noParameters{{}};
  testing_support::RecordingTray tray;      // a desktop with a notification area
  std::unique_ptr<RecordingEngine> engine;  // outlives the window
  std::unique_ptr<TForm1> form;
};

// --- Layout -----------------------------------------------------------------------

TEST_F(ReaderWindow, LayoutAsDrawn) {
  Open({});  // no engine: nothing enables the controls
  TForm1& f = *form;
  EXPECT_EQ(f.Caption(), "Quillet");
  EXPECT_EQ(f.ClientWidth(), 308);
  EXPECT_EQ(f.ClientHeight(), 264);
  EXPECT_TRUE(f.ShowHint());
  EXPECT_EQ(f.Icon()->Width(), 32);
  EXPECT_EQ(f.Icon()->Height(), 32);

  struct Row {
    TControl* control;
    TWinControl* parent;
    int left, top, width, height;
    const char* caption;
    bool enabled;
    int tabOrder;
    bool fills;  // aligned to the parent's whole client area
  };
  const Row rows[] = {
      {f.Button2, &f, 12, 232, 64, 25, "&Speak", false, 0, false},
      {f.Button3, &f, 124, 232, 64, 25, "&Pause", false, 1, false},
      {f.Button4, &f, 228, 232, 64, 25, "S&top", false, 2, false},
      {f.PageControl1, &f, 0, 0, 308, 217, "", true, 3, false},
      {f.GroupBox1, f.TabSheet1, 0, 0, 300, 190, "エンジンの選択", true, 0, true},
      {f.lbEngines, f.GroupBox1, 2, 14, 296, 174, "", true, 0, true},
      {f.GroupBox3, f.TabSheet2, 12, 10, 273, 155, "音声", false, 0, false},
      {f.PitchBar, f.GroupBox3, 8, 16, 33, 121, "", true, 0, false},
      {f.SpeedBar, f.GroupBox3, 112, 16, 33, 121, "", true, 1, false},
      {f.VolumeBar, f.GroupBox3, 216, 16, 33, 121, "", true, 2, false},
      {f.GroupBox2, f.TabSheet4, 0, 0, 300, 190, "Text to Speak", true, 0, true},
      {f.TextPad, f.GroupBox2, 2, 14, 296, 174, "", true, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.control->Name);
    // What a page holds is laid out when the page is open.
    for (TWinControl* p = r.parent; p; p = p->Parent())
      if (auto* sheet = dynamic_cast<TTabSheet*>(p)) f.PageControl1->SetActivePage(sheet);
    EXPECT_EQ(r.control->Parent(), r.parent);
    EXPECT_EQ(r.control->Align(), r.fills                       ? TAlign::alClient
                                  : r.control == f.PageControl1 ? TAlign::alTop
                                                                : TAlign::alNone);
    // A control that fills its parent gets the parent's whole inside, which
    // is exactly the size the layout was drawn with.
    if (r.fills) {
      EXPECT_EQ(r.control->Width(), r.parent->ClientWidth());
      EXPECT_EQ(r.control->Height(), r.parent->ClientHeight());
    }
    EXPECT_EQ(r.control->Left(), r.left);
    EXPECT_EQ(r.control->Top(), r.top);
    EXPECT_EQ(r.control->Width(), r.width);
    EXPECT_EQ(r.control->Height(), r.height);
    if (*r.caption) {
      EXPECT_EQ(r.control->Caption(), r.caption);
    }
    EXPECT_EQ(r.control->Enabled(), r.enabled);
    EXPECT_EQ(r.control->TabOrder(), r.tabOrder);
  }
  // Every page's inside is 300 x 190, as the layout was drawn, whatever frame
  // the desktop's tabs have.
  for (TTabSheet* sheet : {f.TabSheet1, f.TabSheet2, f.TabSheet4, f.TabSheet3}) {
    SCOPED_TRACE(sheet->Name);
    f.PageControl1->SetActivePage(sheet);
    EXPECT_EQ(sheet->ClientWidth(), 300);
    EXPECT_EQ(sheet->ClientHeight(), 190);
  }
  f.PageControl1->SetActivePage(f.TabSheet1);

  // Labels size themselves to their text; where they stand and what they say
  // is the layout's.
  struct LabelRow {
    TLabel* label;
    TWinControl* parent;
    int left, top;
    std::string caption;
  };
  const LabelRow labels[] = {
      {f.PitchMax, f.GroupBox3, 40, 120, "100"},   {f.PitchMin, f.GroupBox3, 42, 24, "0"},
      {f.Label2, f.GroupBox3, 8, 136, "Pitch"},    {f.SpeedMin, f.GroupBox3, 146, 24, "0"},
      {f.SpeedMax, f.GroupBox3, 144, 120, "100"},  {f.Label3, f.GroupBox3, 112, 136, "Speed"},
      {f.VolumeMin, f.GroupBox3, 250, 24, "0"},    {f.Label1, f.GroupBox3, 248, 120, "Max"},
      {f.Label4, f.GroupBox3, 208, 136, "Volume"}, {f.Label5, f.TabSheet3, 0, 8, MakerName},
      {f.Label6, f.TabSheet3, 8, 32, MakerMail},   {f.Label7, f.TabSheet3, 128, 32, "Ver0.13"},
  };
  for (const LabelRow& r : labels) {
    SCOPED_TRACE(r.label->Name);
    EXPECT_EQ(r.label->Parent(), r.parent);
    EXPECT_EQ(r.label->Left(), r.left);
    EXPECT_EQ(r.label->Top(), r.top);
    EXPECT_EQ(r.label->Caption(), r.caption);
  }
  EXPECT_EQ(f.Label5->Font().Height, 19);
  EXPECT_EQ(f.Label5->Font().Style, unsigned(fsBold | fsItalic | fsUnderline));
  EXPECT_EQ(f.Label5->Font().Color, clNavy);
  EXPECT_EQ(f.Label6->Font().Style, unsigned(fsUnderline));
  EXPECT_EQ(f.Label7->Font().Style, unsigned(fsBold));
  EXPECT_EQ(f.PageControl1->Font().Height, 12);

  // The pages in tab order, the first one open.
  const std::vector<std::pair<TTabSheet*, std::string>> pages = {{f.TabSheet1, "設定"},
                                                                 {f.TabSheet2, "音声設定"},
                                                                 {f.TabSheet4, "テキスト"},
                                                                 {f.TabSheet3, "Ａｂｏｕｔ"},
                                                                 {f.TabSheet5, "詳細設定"}};
  ASSERT_EQ(f.PageControl1->PageCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.PageControl1->Pages(i), pages[i].first);
    EXPECT_EQ(pages[i].first->Caption(), pages[i].second);
  }
  EXPECT_EQ(f.PageControl1->ActivePage(), f.TabSheet1);

  // Sliders before any engine: 0 to 10 at 0.
  for (TTrackBar* bar : {f.PitchBar, f.SpeedBar, f.VolumeBar}) {
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(bar->Max(), 10);
    EXPECT_EQ(bar->Position(), 0);
  }

  // The tray menu: four items with their images, captions as written; "停止"
  // has no image and waits for a reading.
  ASSERT_EQ(f.PopupMenu1->Items().size(), 4u);
  const std::vector<std::pair<std::string, int>> items = {
      {"設定", 0}, {"クリップボード無効", 2}, {"停止", -1}, {"終了", 1}};
  EXPECT_FALSE(f.Stop1->Enabled);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.PopupMenu1->Items()[i]->Caption, items[i].first);
    EXPECT_EQ(f.PopupMenu1->Items()[i]->ImageIndex, items[i].second);
  }
  EXPECT_FALSE(f.popSEn->Checked);
  EXPECT_EQ(f.PopupMenu1->AutoHotkeys, TMenuAutoFlag::maManual);
  ASSERT_EQ(f.PopupMenu1->Images(), f.ImageList1);
  ASSERT_EQ(f.ImageList1->Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(f.ImageList1->Image(i), nullptr);

  EXPECT_EQ(f.Timer1->Interval(), 100u);
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_EQ(f.TimerEnd->Interval(), 500u);
  EXPECT_FALSE(f.TimerEnd->Enabled());
}

// --- Start and close ----------------------------------------------------------------

TEST_F(ReaderWindow, FirstStartStandsAtTheCornerAndTheFirstCloseWritesSevenKeys) {
  Open({Mode("Alpha"), Mode("Beta")});
  EXPECT_EQ(form->Left(), 0);
  EXPECT_EQ(form->Top(), 0);
  EXPECT_EQ(form->lbEngines->ItemIndex(), 0);
  EXPECT_TRUE(form->Button2->Enabled());
  EXPECT_TRUE(form->GroupBox3->Enabled());

  form->popSEn->Click();  // clipboard reading off
  form->SetLeft(40);
  form->SetTop(30);
  form->Close();

  EXPECT_EQ(form->Speech(), nullptr);
  const std::string ini = ReadFile(IniPath());
  std::size_t at = 0;
  for (const char* line :
       {"[Pos]", "Top=30", "Left=40", "[Speech]", "Pitch=100", "Speed=175", "Volume=100", "Eng=0", "ClipInh=1"}) {
    const std::size_t found = ini.find(std::string(line) + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << ini;
    at = found;
  }
}

TEST_F(ReaderWindow, SavedPositionAndClipboardSwitchComeBack) {
  WriteFile(IniPath(), "[Pos]\r\nTop=-20\r\nLeft=5000\r\n[Speech]\r\nClipInh=5\r\n");
  Open({Mode("Alpha")});
  EXPECT_EQ(form->Top(), -20);  // off the screen is used as it is
  EXPECT_EQ(form->Left(), 5000);
  EXPECT_TRUE(form->popSEn->Checked);
}

TEST_F(ReaderWindow, FailedSaveKeepsTheProgramReading) {
  Open({Mode("Alpha")});
  // A folder where the settings file should be: the write fails.
  std::filesystem::create_directory(IniPath());
  EXPECT_THROW(form->Close(), Exception);
  ASSERT_NE(form->Speech(), nullptr);

  form->TextPad->Lines().SetText("still here\r\n");
  form->Button2Click(form->Button2);
  ASSERT_EQ(engine->Texts().size(), 1u);
  EXPECT_EQ(Spoken(*engine, 0), "still here\r\n");

  std::filesystem::remove(IniPath());
  form->Close();
  EXPECT_EQ(form->Speech(), nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(IniPath()));
}

TEST_F(ReaderWindow, MinimiseHidesAndCloseCommandCloses) {
  Open({Mode("Alpha")});
  ASSERT_TRUE(form->Visible());
  SendMessageA(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(form->WindowState(), TWindowState::wsNormal);
  EXPECT_FALSE(std::filesystem::exists(IniPath()));

  form->N1Click(form->N1);  // "設定" brings it back, on the page that was open
  EXPECT_TRUE(form->Visible());
  form->N1Click(form->N1);  // and changes nothing when it is open
  EXPECT_TRUE(form->Visible());

  SendMessageA(form->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(form->Speech(), nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(IniPath()));
}

TEST_F(ReaderWindow, WithoutANotificationAreaMinimiseMinimises) {
  tray.available = false;
  Open({Mode("Alpha")});
  SendMessageA(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
  EXPECT_TRUE(form->Visible()) << "minimised, not hidden: the taskless desktop still reaches it";
}

// At the end of a command-line reading the close waits until the engine's
// notification has returned.
TEST_F(ReaderWindow, EndOfCommandLineReadingClosesAfterTheNotification) {
  WriteFile(dir.file("one.txt"), "one line\r\n");
  Open({Mode("Alpha")});
  platform::forms::ScopedCommandLine commandLine({dir.file("one.txt")});
  form->FormActivate(form.get());
  ASSERT_EQ(form->RunState(), TRunState::rsReadingFile);

  EXPECT_EQ(engine->FireAudioStop(), S_OK);
  EXPECT_NE(form->Speech(), nullptr);  // not inside the notification
  EXPECT_FALSE(form->Button3->Enabled());
  EXPECT_FALSE(form->Button4->Enabled());
  ASSERT_TRUE(WaitUntil([&] { return form->Speech() == nullptr; }, 2s));
  EXPECT_TRUE(std::filesystem::is_regular_file(IniPath()));
}

// A file named on the command line: read beside the executable unless the name
// is absolute, else from the current folder; anything else ends the program
// half a second later.
TEST_F(ReaderWindow, CommandLineFile) {
  TempDir elsewhere;
  WriteFile(dir.file("hello.txt"), "hello\r\n");
  WriteFile(dir.file("notes.md"), "notes\r\n");
  WriteFile(elsewhere.file("far.TXT"), "far\r\n");
  WriteFile(elsewhere.file("here.txt"), "only in the current folder\r\n");
  std::filesystem::create_directory(dir.file("folder.txt"));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  struct Row {
    std::string parameter;
    const char* read;  // null: nothing is read, TimerEnd runs
  };
  const Row rows[] = {
      {"hello.txt", "hello\r\n"},
      {elsewhere.file("far.TXT"), "far\r\n"},
      {"here.txt", "only in the current folder\r\n"},  // not beside the program: the current folder's
      {"missing.txt", nullptr},
      {"notes.md", nullptr},
      {"folder.txt", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parameter);
    Open({Mode("Alpha")});
    engine->ReportEndsOnReset(true);
    platform::forms::ScopedCommandLine commandLine({r.parameter, "ignored.txt"});
    form->FormActivate(form.get());
    EXPECT_FALSE(form->TrayIcon1->Visible());
    if (r.read) {
      EXPECT_EQ(form->RunState(), TRunState::rsReadingFile);
      EXPECT_FALSE(form->TimerEnd->Enabled());
      ASSERT_EQ(engine->Texts().size(), 1u);
      EXPECT_EQ(Spoken(*engine, 0), r.read);
      // Activated again (the focus coming back to it), it reads the file
      // again, and the run goes on to the end of that reading.
      form->FormActivate(form.get());
      EXPECT_EQ(engine->Texts().size(), 2u);
      EXPECT_TRUE(HoldsFor([&] { return form->Speech() != nullptr; }, 300ms)) << "a second activation ended the run";
      EXPECT_EQ(form->RunState(), TRunState::rsReadingFile);
    } else {
      EXPECT_NE(form->RunState(), TRunState::rsReadingFile);
      EXPECT_TRUE(form->TimerEnd->Enabled());
      EXPECT_TRUE(engine->Texts().empty());
      EXPECT_EQ(form->TextPad->Lines().Count(), 0);
      // Half a second later the window closes and writes the settings.
      EXPECT_TRUE(WaitUntil([&] { return form->Speech() == nullptr; }, 3s));
      EXPECT_TRUE(std::filesystem::is_regular_file(IniPath()));
      std::filesystem::remove(IniPath());
    }
    form.reset();
    engine.reset();
  }
  std::filesystem::current_path(cwd);
}

// --- Reading buttons ------------------------------------------------------------------

TEST_F(ReaderWindow, ButtonsFollowTheReading) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  f.TextPad->Lines().SetText("Hello\r\n");
  auto buttons = [&] {
    return std::string(f.Button2->Enabled() ? "S" : "-") + (f.Button3->Enabled() ? "P" : "-") +
           (f.Button4->Enabled() ? "T" : "-");
  };
  auto resets = [&] { return engine->Calls("AudioReset").size(); };

  // The tray says what the buttons say: its tooltip, and "停止" exactly while
  // Stop can be pressed.
  auto tray = [&] {
    EXPECT_EQ(f.Stop1->Enabled, f.Button4->Enabled());
    return this->tray.Shown().empty() ? std::string("(no icon)") : platform::shell::TipText(this->tray.Shown().back());
  };

  EXPECT_EQ(buttons(), "S--");  // ready
  EXPECT_EQ(tray(), "Quillex");

  // Pause while nothing is read: Paused is set, the buttons stay.
  f.Button3Click(f.Button3);
  EXPECT_TRUE(Speech().Paused());
  EXPECT_EQ(buttons(), "S--");

  // The next Speak stops first, then reads.
  const std::size_t before = resets();
  f.Button2Click(f.Button2);
  EXPECT_EQ(resets(), before + 1);
  EXPECT_FALSE(Speech().Paused());
  EXPECT_EQ(buttons(), "SPT");
  EXPECT_EQ(tray(), "Quillex – 読み上げ中");
  EXPECT_EQ(Spoken(*engine, engine->Texts().size() - 1), "Hello\r\n");

  // Speak while reading queues again, without a stop.
  f.Button2Click(f.Button2);
  EXPECT_EQ(resets(), before + 1);
  EXPECT_EQ(engine->Texts().size(), 2u);

  // Pause, and an end of audio while paused: buttons stay.
  f.Button3Click(f.Button3);
  EXPECT_TRUE(Speech().Paused());
  EXPECT_EQ(tray(), "Quillex – 一時停止中");
  engine->FireAudioStop();
  EXPECT_EQ(buttons(), "SPT");
  EXPECT_EQ(tray(), "Quillex – 一時停止中");
  EXPECT_EQ(f.Button3->Caption(), "&Pause");

  // Pause again resumes; the end of audio then returns to ready.
  f.Button3Click(f.Button3);
  EXPECT_FALSE(Speech().Paused());
  EXPECT_EQ(f.Button3->Caption(), "&Pause");
  EXPECT_EQ(tray(), "Quillex – 読み上げ中");
  engine->FireAudioStop();
  EXPECT_EQ(buttons(), "S--");
  EXPECT_EQ(tray(), "Quillex");

  // Stop changes no button; the end of audio does.
  f.Button2Click(f.Button2);
  f.Button4Click(f.Button4);
  EXPECT_EQ(buttons(), "SPT");
  engine->FireAudioStop();
  EXPECT_EQ(buttons(), "S--");
  EXPECT_EQ(tray(), "Quillex");

  // The tray's "停止" stops as Stop does.
  f.Button2Click(f.Button2);
  const std::size_t beforeTrayStop = resets();
  f.Stop1->Click();
  EXPECT_EQ(resets(), beforeTrayStop + 1);
  engine->FireAudioStop();
  EXPECT_EQ(buttons(), "S--");
  EXPECT_EQ(tray(), "Quillex");
}

// A reading that ends without a sound (no sound server) shows no word as spoken.
TEST_F(ReaderWindow, AReadingNeverHeardShowsNoWord) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  f.TextPad->Lines().SetLines({"Hello there,"});
  f.Button2Click(f.Button2);
  engine->FireAudioStop();
  EXPECT_TRUE(HoldsFor([&] { return f.TextPad->SelLength() == 0; }, 200ms)) << f.TextPad->SelText();
  EXPECT_EQ(f.TextPad->SelText(), "");
}

// "ログイン時に起動" on the options page writes the desktop's autostart entry
// for this program, and clearing it removes the entry.
TEST_F(ReaderWindow, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir.file("config").c_str());
  Open({Mode("Alpha")});
  auto* box = Owned<TCheckBox>(*form, "StartAtLogin");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Parent(), form->TabSheet5);
  EXPECT_EQ(box->Caption(), "ログイン時に起動");
  EXPECT_FALSE(box->Checked());
  const std::string entry = dir.file("config/autostart/io.github.quilltalk.Quilltalk.desktop");

  box->SetChecked(true);
  box->OnClick(box);
  ASSERT_TRUE(std::filesystem::is_regular_file(entry));
  const std::string text = ReadFile(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + dir.file("quilltalk") + "\n"), std::string::npos) << text;

  // A window made later shows what holds.
  form.reset();
  Open({Mode("Alpha")});
  box = Owned<TCheckBox>(*form, "StartAtLogin");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->Checked());
  box->SetChecked(false);
  box->OnClick(box);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(box->Checked());
}

TEST_F(ReaderWindow, TheWordBeingSpokenIsSelectedUntilTheUserTakesTheTextPage) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  f.TextPad->Lines().SetLines({"Hello there,", "日本語を読む"});
  f.Button2Click(f.Button2);
  ASSERT_EQ(Spoken(*engine, 0), "Hello there,\r\n日本語を読む\r\n");
  auto shows = [&](const std::string& word) { return WaitUntil([&] { return f.TextPad->SelText() == word; }, 3s); };
  EXPECT_EQ(f.TextPad->SelText(), "") << "no word is shown before the reading is heard";
  engine->FireAudioStart();
  EXPECT_EQ(f.TextPad->SelText(), "Hello") << "a reading starts with its first word";

  // The engine's byte offsets, and the words they select.
  const struct {
    DWORD offset;
    const char* word;
    int start;
  } words[] = {{6, "there", 6}, {14, "日本語を", 13}, {26, "読む", 17}, {0, "Hello", 0}, {6, "there", 6}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    engine->FireWordPosition(w.offset);
    EXPECT_TRUE(shows(w.word)) << f.TextPad->SelText();
    EXPECT_EQ(f.TextPad->SelStart(), w.start);
  }

  // The user's own selection ends the following for this reading.
  f.TextPad->OnSelectionChange(f.TextPad);
  engine->FireWordPosition(14);
  EXPECT_TRUE(HoldsFor([&] { return f.TextPad->SelText() == "there"; }, 300ms)) << f.TextPad->SelText();

  // The next reading is followed again; its last word stays selected after
  // the end, even when no tick came between them.
  f.Button2Click(f.Button2);
  engine->FireWordPosition(26);
  EXPECT_TRUE(shows("読む"));
  engine->FireWordPosition(0);
  engine->FireAudioStop();
  EXPECT_EQ(f.TextPad->SelText(), "Hello");
  engine->FireWordPosition(6);
  EXPECT_TRUE(HoldsFor([&] { return f.TextPad->SelText() == "Hello"; }, 300ms)) << "nothing follows after the end";

  // Typing stops it too.
  f.Button2Click(f.Button2);
  engine->FireWordPosition(14);
  EXPECT_TRUE(shows("日本語を"));
  f.TextPad->OnChange(f.TextPad);
  engine->FireWordPosition(26);
  EXPECT_TRUE(HoldsFor([&] { return f.TextPad->SelText() == "日本語を"; }, 300ms)) << f.TextPad->SelText();
}

TEST_F(ReaderWindow, SpeakWithoutEngineReportsAndLeavesPauseAlone) {
  Open({});
  form->TextPad->Lines().SetText("x\r\n");
  EXPECT_THROW(form->Button2Click(form->Button2), EMSpeechException);
  EXPECT_TRUE(form->Button4->Enabled());
  EXPECT_FALSE(form->Button3->Enabled());
  // Nothing reads: the tray does not say that anything does.
  EXPECT_FALSE(form->Stop1->Enabled);
  EXPECT_EQ(platform::shell::TipText(tray.Shown().back()), "Quillex");
  // Pause, resume and stop have nothing to act on and change nothing.
  EXPECT_NO_THROW(form->Button3Click(form->Button3));
  EXPECT_NO_THROW(form->Button3Click(form->Button3));
  EXPECT_NO_THROW(form->Button4Click(form->Button4));
  EXPECT_FALSE(form->Button3->Enabled());
}

// --- Engine choice and voice --------------------------------------------------------------

TEST_F(ReaderWindow, PitchSliderTakesTheNewEnginesRangeExactly) {
  Open({ModeWithPitch("High", 300, 400, 350), ModeWithPitch("Low", 50, 200, 120)});
  TForm1& f = *form;
  EXPECT_EQ(f.PitchBar->Min(), 300);
  EXPECT_EQ(f.PitchBar->Max(), 400);
  EXPECT_EQ(f.PitchBar->Position(), 350);

  f.lbEngines->SetItemIndex(1);
  f.lbEnginesClick(f.lbEngines);
  EXPECT_EQ(f.PitchBar->Min(), 50);
  EXPECT_EQ(f.PitchBar->Max(), 200);
  EXPECT_EQ(f.PitchMin->Caption(), "50");
  EXPECT_EQ(f.PitchMax->Caption(), "200");
  // Another engine: its own values, not those of the one before.
  EXPECT_EQ(ReaderSettings.Eng, 1);
  EXPECT_EQ(ReaderSettings.Pitch, 120);
  EXPECT_EQ(f.PitchBar->Position(), 120);
  EXPECT_EQ(f.PitchBar->Hint(), "120");
  EXPECT_EQ(f.SpeedMin->Caption(), "80");
  EXPECT_EQ(f.SpeedMax->Caption(), "450");
  EXPECT_EQ(f.VolumeMin->Caption(), "0");
  EXPECT_EQ(f.Label1->Caption(), "Max");
}

TEST_F(ReaderWindow, SavedEngineOutsideTheListSelectsNothing) {
  WriteFile(IniPath(), "[Speech]\r\nEng=5\r\nPitch=150\r\nSpeed=300\r\nVolume=40\r\n");
  Open({Mode("A"), Mode("B"), Mode("C")});
  TForm1& f = *form;
  EXPECT_EQ(f.lbEngines->Items().Count(), 3);
  EXPECT_EQ(f.lbEngines->ItemIndex(), -1);
  EXPECT_FALSE(f.GroupBox3->Enabled());
  EXPECT_FALSE(f.Button2->Enabled());
  EXPECT_EQ(f.PitchBar->Max(), 10);

  // The user's pick differs from 5: the engine's own values replace the saved.
  f.lbEngines->SetItemIndex(2);
  f.lbEnginesClick(f.lbEngines);
  EXPECT_TRUE(f.GroupBox3->Enabled());
  EXPECT_TRUE(f.Button2->Enabled());
  EXPECT_EQ(ReaderSettings.Eng, 2);
  EXPECT_EQ(ReaderSettings.Pitch, 100);
  EXPECT_EQ(ReaderSettings.Speed, 175);
  EXPECT_EQ(ReaderSettings.Volume, 100);
}

// A 0 in the file means "not set": the engine's value is taken; anything else
// is applied to the engine.
TEST_F(ReaderWindow, SavedVoiceValuesAndZeroMeaningNotSet) {
  struct Row {
    const char* ini;
    std::int32_t pitch, speed, volume;  // ReaderSettings after the start
    int pitchBar, speedBar, volumeBar;
  };
  const Row rows[] = {
      {"", 100, 175, 100, 100, 175, 100},
      {"Pitch=150\r\nSpeed=300\r\nVolume=40\r\n", 150, 300, 40, 150, 300, 40},
      {"Pitch=0\r\nSpeed=90\r\nVolume=0\r\n", 100, 90, 100, 100, 90, 100},
      // Only the low 16 bits reach the engine: 65536 + 130.
      {"Pitch=65666\r\n", 130, 175, 100, 130, 175, 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ini);
    WriteFile(IniPath(), std::string("[Speech]\r\n") + r.ini);
    Open({Mode("Alpha")});
    EXPECT_EQ(ReaderSettings.Pitch, r.pitch);
    EXPECT_EQ(ReaderSettings.Speed, r.speed);
    EXPECT_EQ(ReaderSettings.Volume, r.volume);
    EXPECT_EQ(form->PitchBar->Position(), r.pitchBar);
    EXPECT_EQ(form->SpeedBar->Position(), r.speedBar);
    EXPECT_EQ(form->VolumeBar->Position(), r.volumeBar);
    const auto v = engine->Voice(engine->LastEngine());
    EXPECT_EQ(v.pitch, r.pitchBar);
    EXPECT_EQ(v.speed, DWORD(r.speedBar));
    form.reset();
    engine.reset();
  }
}

TEST_F(ReaderWindow, SliderMovesReachTheEngineAndVolumeKeepsAcrossShowings) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  f.VolumeBar->SetPosition(50);
  f.SpeedBar->SetPosition(200);
  EXPECT_EQ(ReaderSettings.Volume, 50);
  EXPECT_EQ(ReaderSettings.Speed, 200);
  EXPECT_EQ(f.VolumeBar->Hint(), "50");
  EXPECT_EQ(engine->Voice(engine->LastEngine()).speed, 200u);

  for (int i = 0; i < 3; ++i) {
    f.SetVisible(false);
    f.SetVisible(true);  // FormShow selects the saved engine again
    EXPECT_EQ(ReaderSettings.Volume, 50);
    EXPECT_EQ(f.VolumeBar->Position(), 50);
    EXPECT_EQ(ReaderSettings.Speed, 200);
  }
}

// --- Text sources -------------------------------------------------------------------------

TEST_F(ReaderWindow, DropReadsTheFirstTextFileOnly) {
  WriteFile(dir.file("a.bmp"), "BM");
  WriteFile(dir.file("b.TXT"), "from b\r\n");
  WriteFile(dir.file("c.txt"), "from c\r\n");
  WriteFile(dir.file("d.txt.bak"), "from d\r\n");
  WriteFile(dir.file("e."), "from e\r\n");
  struct Row {
    std::vector<std::string> files;
    int num;
    const char* read;  // null: nothing happens
  };
  const Row rows[] = {
      {{"a.bmp", "b.TXT", "c.txt"}, 3, "from b\r\n"},
      {{"d.txt.bak", "e.", "a.bmp"}, 3, nullptr},
      {{"c.txt"}, 0, nullptr},
      {{"a.bmp", "c.txt"}, 1, nullptr},  // only Num names count
  };
  Open({Mode("Alpha")});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.files.front());
    form->TextPad->Lines().SetText("before\r\n");
    const std::size_t texts = engine->Texts().size();
    TStringList files;
    for (const auto& name : r.files) files.Add(dir.file(name));
    form->FileDrop1FileDrop(form.get(), r.num, &files, 10, 10);
    if (r.read) {
      EXPECT_EQ(form->TextPad->Lines().Text(), r.read);
      ASSERT_EQ(engine->Texts().size(), texts + 1);
      EXPECT_EQ(Spoken(*engine, texts), r.read);
    } else {
      EXPECT_EQ(form->TextPad->Lines().Text(), "before\r\n");
      EXPECT_EQ(engine->Texts().size(), texts);
    }
  }
}

TEST_F(ReaderWindow, DroppedTextStopsTheReadingFirst) {
  WriteFile(dir.file("n.txt"), "new\r\n");
  Open({Mode("Alpha")});
  form->TextPad->Lines().SetText("old\r\n");
  form->Button2Click(form->Button2);
  engine->ClearLog();
  TStringList files;
  files.Add(dir.file("n.txt"));
  form->FileDrop1FileDrop(form.get(), 1, &files, 0, 0);
  const auto& log = engine->Log();
  auto at = [&](const std::string& method) {
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].find("." + method + "(") != std::string::npos) return int(i);
    return -1;
  };
  ASSERT_GE(at("AudioReset"), 0);
  EXPECT_LT(at("AudioReset"), at("TextData"));
}

TEST_F(ReaderWindow, ClipboardTextIsReadUnlessSwitchedOff) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  f.TextPad->Lines().SetText("page\r\n");

  // The window's own detector reports every change after the start.
  f.popSEn->Click();  // off
  Clipboard().SetAsText("ignored");
  EXPECT_TRUE(HoldsFor([&] { return engine->Texts().empty(); }, 200ms)) << "a copy was read while switched off";
  EXPECT_EQ(f.TextPad->Lines().Text(), "page\r\n");

  f.popSEn->Click();  // on again
  Clipboard().SetAsText("コピーした\nテキスト");
  ASSERT_TRUE(WaitUntil([&] { return engine->Texts().size() == 1; }, 2s));
  EXPECT_EQ(f.TextPad->Lines().Text(), "コピーした\r\nテキスト\r\n");
  EXPECT_EQ(Spoken(*engine, 0), "コピーした\r\nテキスト\r\n");
  EXPECT_TRUE(f.Button3->Enabled());
  // Its reading is followed like any other: putting the text in the page is
  // not the user's change.
  engine->FireWordPosition(17);
  EXPECT_TRUE(WaitUntil([&] { return f.TextPad->SelText() == "テキスト"; }, 2s)) << f.TextPad->SelText();
}

// The actions that later starts and global keys ask for by name.
TEST_F(ReaderWindow, ActionsDoWhatTheirButtonsAndMenuItemDo) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  f.TextPad->Lines().SetText("page\r\n");
  f.popSEn->Click();  // copies are not read
  Clipboard().SetAsText("ignored as a copy");
  ASSERT_TRUE(HoldsFor([&] { return engine->Texts().empty(); }, 200ms)) << "a copy was read while switched off";

  // Nothing is highlighted here: the clipboard's text is read instead, copies
  // switched off or not, and goes onto the text page.
  Clipboard().SetAsText("選んだ\nテキスト");
  ASSERT_TRUE(HoldsFor([&] { return engine->Texts().empty(); }, 200ms)) << "a copy was read while switched off";
  f.TakeAction(ReadSelectionAction);
  ASSERT_TRUE(WaitUntil([&] { return engine->Texts().size() == 1; }, 2s));
  EXPECT_EQ(Spoken(*engine, 0), "選んだ\r\nテキスト\r\n");
  EXPECT_EQ(f.TextPad->Lines().Text(), "選んだ\r\nテキスト\r\n");
  EXPECT_TRUE(f.popSEn->Checked);

  f.TakeAction(PauseAction);
  EXPECT_TRUE(Speech().Paused());
  f.TakeAction(PauseAction);
  EXPECT_FALSE(Speech().Paused());
  const std::size_t resets = engine->Calls("AudioReset").size();
  f.TakeAction(StopAction);
  EXPECT_EQ(engine->Calls("AudioReset").size(), resets + 1);
  engine->FireAudioStop();
  // Nothing to pause once the reading has ended, as the disabled button says.
  f.TakeAction(PauseAction);
  EXPECT_FALSE(Speech().Paused());

  f.TakeAction(ToggleClipboardAction);
  EXPECT_FALSE(f.popSEn->Checked);
  f.TakeAction(ToggleClipboardAction);
  EXPECT_TRUE(f.popSEn->Checked);
  f.TakeAction("no-such-action");
  EXPECT_EQ(engine->Texts().size(), 1u);
}

// The keys dialog of the fifth page: a key is refused where it would clash
// with another action's or be taken from everyone's typing.
TEST_F(ReaderWindow, TheKeysDialogSetsClearsAndResetsKeysAndRefusesClashes) {
  Open({Mode("Alpha")});
  TForm1& f = *form;
  EXPECT_EQ(f.KeysButton->Parent(), f.TabSheet5);
  EXPECT_GE(f.KeysButton->Top(), 120);
  EXPECT_LE(f.KeysNote->Top() + f.KeysNote->Height(), 188);
  f.KeysButtonClick(f.KeysButton);
  TKeysDialog* d = f.KeysDialog();
  ASSERT_NE(d, nullptr);
  // No X11 here: the dialog says where keys are set on such a desktop, and
  // gives the commands for it.
  EXPECT_NE(d->Note->Caption().find("使えません"), std::string::npos) << d->Note->Caption();
  ASSERT_NE(d->Commands, nullptr);
  EXPECT_NE(d->Commands->Caption().find("quilltalk' --read-selection"), std::string::npos) << d->Commands->Caption();
  EXPECT_EQ(d->Keys[0]->KeyText(), "Ctrl+Alt+R");

  struct Row {
    std::size_t action;
    const char* asked;
    const char* kept;     // the key the action has afterwards
    const char* refusal;  // part of the note when refused ("" when taken)
  } rows[] = {
      {0, "Ctrl+Alt+S", "Ctrl+Alt+R", "停止"},
      {0, "Shift+F5", "Ctrl+Alt+R", "Ctrl、Alt または Super"},
      {0, "R", "Ctrl+Alt+R", "Ctrl、Alt または Super"},
      {0, "super+f9", "Meta+F9", ""},
      {1, "Meta+F9", "Ctrl+Alt+S", "選択した文を読む"},
      {1, "", "", ""},
      {2, "Ctrl+Alt+S", "Ctrl+Alt+S", ""},  // free again once Stop has none
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.action) + " " + r.asked);
    d->SetKey(r.action, r.asked);
    EXPECT_EQ(ReaderSettings.Keys[r.action], r.kept);
    EXPECT_EQ(d->Keys[r.action]->KeyText(), r.kept);
    if (*r.refusal) EXPECT_NE(d->Note->Caption().find(r.refusal), std::string::npos) << d->Note->Caption();
  }
  // Back to the default: Stop's is free; Pause's is Stop's now.
  d->SetKey(1, DefaultReaderKeys[1]);
  EXPECT_EQ(ReaderSettings.Keys[1], "");
  d->SetKey(2, DefaultReaderKeys[2]);
  d->SetKey(1, DefaultReaderKeys[1]);
  EXPECT_EQ(ReaderSettings.Keys[1], "Ctrl+Alt+S");

  // Kept at the close with the other settings.
  f.Close();
  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(ini.find("[Keys]\r\nReadSelection=Meta+F9\r\nStop=Ctrl+Alt+S\r\nPauseResume=Ctrl+Alt+P\r\n"
                     "ToggleClipboard=Ctrl+Alt+C\r\n"),
            std::string::npos)
      << ini;
}

}  // namespace
