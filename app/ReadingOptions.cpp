/*
 * Builds the reading controls on one page of the reader window and keeps them in step with
 * ReaderSettings. A click changes ReaderSettings in memory, ApplyReadingSettings puts the change
 * into effect, and ShowReadingOptions rewrites the button captions from the settings. The INI file
 * is not written here. The word list is edited in a separate window that works directly on the
 * user's words file. Both sides find their controls through one shared record, so
 * MakeReadingOptions has to run before the others have anything to show.
 */
#include "app/ReadingOptions.h"

#include <fstream>
#include <string>
#include <vector>

#include "app/Rw_ini.h"
#include "app/Unit1.h"
#include "platform/files/replacement_file.h"
#include "platform/files/settings_location.h"
#include "platform/forms/forms.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/user_words.h"

namespace {

template <class T>
T* Place(TComponent* owner, const char* name, TWinControl* parent, int left, int top, int width, int height) {
  T* c = new T(owner);
  c->Name = name;
  c->ReadState();
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

// Plain pointers that free nothing. voiceTags runs parallel to the lines of secondVoice: entry i
// is the tag stored when line i is clicked, so both must grow together.
struct ReadingControls {
  TButton* switchVoices = nullptr;
  TButton* emojiNames = nullptr;
  TButton* laughter = nullptr;
  TListBox* secondVoice = nullptr;
  TButton* words = nullptr;
  TForm* wordList = nullptr;           // made when first opened; the window owns it
  std::vector<std::string> voiceTags;  // of the list's lines; the first is "the first English voice"
};

// One record for the whole program, made at the first call. The click handlers reach it from here,
// so most of them capture nothing.
ReadingControls& Controls() {
  static ReadingControls controls;
  return controls;
}

std::string OnOff(const char* what, bool on) { return std::string(what) + (on ? "：する" : "：しない"); }

// The word list in a window of its own: one entry a line, "written form",
// a tab, its reading. Saved as a whole, replacing the file in one step.
class TWordListForm final : public TForm {
 public:
  explicit TWordListForm(TComponent* owner) : TForm(owner) {
    LoadLayout([this] {
      Name = "WordListForm";
      SetCaption("単語の登録");
      SetClientSize(360, 300);
      SetBorderStyle(TFormBorderStyle::bsDialog);
      SetBorderIcons(biSystemMenu);
      hint_ = Place<TLabel>(this, "WordListHint", this, 8, 6, 344, 14);
      hint_->SetCaption("1行に1語: 書き方<Tab>読み（# はコメント）");
      memo_ = Place<TMemo>(this, "WordListMemo", this, 8, 24, 344, 200);
      memo_->SetScrollBars(TScrollStyle::ssBoth);
      problems_ = Place<TLabel>(this, "WordListProblems", this, 8, 230, 344, 30);
      save_ = Place<TButton>(this, "WordListSave", this, 196, 266, 76, 25);
      save_->SetCaption("保存");
      save_->OnClick = [this](TObject*) { Save(); };
      close_ = Place<TButton>(this, "WordListClose", this, 276, 266, 76, 25);
      close_->SetCaption("閉じる");
      // Hiding keeps the form for the next Open, which reloads the file, so edits that were not
      // saved are lost then.
      close_->OnClick = [this](TObject*) { Hide(); };
    });
  }

  void Open() {
    file_ = UserWordsFileName();
    memo_->Lines().Clear();
    // A file that does not exist yet simply gives no lines, and the window opens empty. Binary
    // mode leaves any CR in place for the loop to strip; Save writes LF alone.
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      memo_->Lines().Add(line);
    }
    ShowProblems();
    Show();
  }

 private:
  void Save() {
    std::string text;
    for (int i = 0; i < memo_->Lines().Count(); ++i) text += memo_->Lines().Get(i) + "\n";
    platform::CreateFolderOf(file_);
    platform::ReplacementFile file(file_);
    bool ok = file.Error().empty();
    if (ok) {
      std::ofstream out(file.TemporaryName(), std::ios::binary | std::ios::trunc);
      out << text;
      // Closing flushes the last buffered bytes, so a full disk may show only now. The stream is
      // tested after that, and a failed write skips Commit.
      out.close();
      ok = static_cast<bool>(out) && file.Commit();
    }
    if (!ok) {
      Application->ShowMessage(file_ + " に書き込めません");
      return;
    }
    ShowProblems();
  }

  // The problems are those of the file, not of the text being edited, so a change is checked only
  // once it is saved. ApplyReadingSettings must have named the file first.
  void ShowProblems() {
    platform::speech::CurrentUserWords();  // reads the file as it is now
    std::string shown;
    for (const std::string& p : platform::speech::UserWordsProblems()) shown += (shown.empty() ? "" : "  ") + p;
    problems_->SetCaption(shown);
  }

  TLabel* hint_ = nullptr;
  TMemo* memo_ = nullptr;
  TLabel* problems_ = nullptr;
  TButton* save_ = nullptr;
  TButton* close_ = nullptr;
  std::string file_;
};

// The cast holds because wordList is filled nowhere else.
TWordListForm* WordListForm(TForm1* owner) {
  TForm*& form = Controls().wordList;
  if (!form) form = new TWordListForm(owner);
  return static_cast<TWordListForm*>(form);
}

}  // namespace

// Runs while the window is laid out, before the settings are loaded, so the captions first show
// the defaults; FormCreate calls ShowReadingOptions again after LoadSettings.
void MakeReadingOptions(TForm1* form, TTabSheet* page) {
  ReadingControls& c = Controls();
  c = ReadingControls{};  // the controls of an earlier window went with it
  c.switchVoices = Place<TButton>(form, "SwitchVoicesButton", page, 4, 30, 144, 22);
  c.switchVoices->OnClick = [](TObject*) {
    ReaderSettings.SwitchVoices = !ReaderSettings.SwitchVoices;
    ApplyReadingSettings();
    ShowReadingOptions();
  };
  c.emojiNames = Place<TButton>(form, "EmojiNamesButton", page, 152, 30, 144, 22);
  c.emojiNames->OnClick = [](TObject*) {
    ReaderSettings.EmojiNames = !ReaderSettings.EmojiNames;
    ApplyReadingSettings();
    ShowReadingOptions();
  };
  auto* label = Place<TLabel>(form, "SecondVoiceLabel", page, 4, 58, 60, 14);
  label->SetCaption("英語の声");
  c.secondVoice = Place<TListBox>(form, "SecondVoiceList", page, 68, 56, 228, 36);
  c.secondVoice->SetItemHeight(12);
  c.secondVoice->Items().Add("最初の英語の声");
  c.voiceTags = {""};
  for (const auto& v : platform::speech::InstalledVoices()) {
    // Searching back from position 0 matches only at the start: "en" and "en-gb" pass, "eng" and
    // "fr-en-x" do not. Case counts.
    if (v.language != "en" && v.language.rfind("en-", 0) != 0) continue;
    c.secondVoice->Items().Add(v.language + "  " + v.name);
    c.voiceTags.push_back(v.language);
  }
  c.secondVoice->OnClick = [](TObject*) {
    const int i = Controls().secondVoice->ItemIndex();
    // Keeps an index without a line, such as -1 for no selection, from reaching the vector.
    if (i < 0 || i >= static_cast<int>(Controls().voiceTags.size())) return;
    ReaderSettings.SecondVoice = Controls().voiceTags[static_cast<std::size_t>(i)];
    ApplyReadingSettings();
  };
  c.words = Place<TButton>(form, "WordListButton", page, 4, 96, 144, 22);
  c.words->SetCaption("単語の登録…");
  c.words->OnClick = [form](TObject*) { WordListForm(form)->Open(); };
  c.laughter = Place<TButton>(form, "LaughterButton", page, 152, 96, 144, 22);
  c.laughter->OnClick = [](TObject*) {
    ReaderSettings.Laughter = !ReaderSettings.Laughter;
    ApplyReadingSettings();
    ShowReadingOptions();
  };
  ShowReadingOptions();
}

void ShowReadingOptions() {
  ReadingControls& c = Controls();
  if (!c.switchVoices) return;
  c.switchVoices->SetCaption(OnOff("声の切り替え", ReaderSettings.SwitchVoices != 0));
  c.emojiNames->SetCaption(OnOff("絵文字を読む", ReaderSettings.EmojiNames != 0));
  c.laughter->SetCaption(OnOff("「笑」を読む", ReaderSettings.Laughter != 0));
  int index = 0;
  for (std::size_t i = 1; i < c.voiceTags.size(); ++i)
    if (c.voiceTags[i] == ReaderSettings.SecondVoice) index = static_cast<int>(i);
  c.secondVoice->SetItemIndex(index);
}
