// The reading rules on the window's fifth page: the switches and the second
// voice go into effect at once and into the settings file at the close, and
// the word list edited in its own window is saved whole and read again by the
// next reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/Rw_ini.h"
#include "app/Unit1.h"
#include "platform/files/executable.h"
#include "platform/speech/text_preparation.h"
#include "platform/speech/user_words.h"
#include "tests/support/recording_engine.h"
#include "tests/support/recording_tray.h"
#include "tests/support/testing.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The first component of that name decides. If its class is not T the cast gives nullptr, just as
// when no name matches, so a null can mean either.
template <class T>
T* Find(TComponent* owner, const std::string& name) {
  for (TComponent* c : owner->Components())
    if (c->Name == name) return dynamic_cast<T*>(c);
  return nullptr;
}

// Declaration order matters: `exe` is built from `dir`, so `dir` comes first, and `form` comes
// last so that it would be destroyed before the tray and engine.
class ReadingOptions : public ::testing::Test {
 protected:
  void SetUp() override { ReaderSettings = {}; }
  // The form is destroyed while the recording tray and engine still exist. The global pointer is
  // cleared after it, so that it does not go on pointing at a destroyed form.
  void TearDown() override {
    form.reset();
    Form1 = nullptr;
  }
  // Called after a test has written its settings file or word list, because the opened form is
  // expected to show what they hold.
  void Open() {
    form.reset(new TForm1(Application));
    Form1 = form.get();
  }
  TempDir dir;
  platform::ScopedExecutablePath exe{dir.file("quilltalk")};
  platform::forms::ScopedCommandLine noParameters{{}};
  testing_support::RecordingTray tray;
  testing_support::RecordingEngine engine{{testing_support::Mode("Japanese")}};
  std::unique_ptr<TForm1> form;
};

TEST_F(ReadingOptions, TheSwitchesTakeEffectAtOnceAndAreSaved) {
  // SwitchVoices=0 is the opposite of what a save of fresh settings writes, so the "off" caption
  // below shows that the file was read. EmojiNames and Laughter are left out and start as on.
  WriteFile(dir.file("quilltalk.ini"), "[Reading]\r\nSwitchVoices=0\r\nSecondVoice=en-us\r\n");
  Open();
  auto* voices = Find<TButton>(form.get(), "SwitchVoicesButton");
  auto* emoji = Find<TButton>(form.get(), "EmojiNamesButton");
  auto* second = Find<TListBox>(form.get(), "SecondVoiceList");
  auto* laughter = Find<TButton>(form.get(), "LaughterButton");
  ASSERT_TRUE(voices && emoji && second && laughter);
  // Inside the fifth page's band.
  for (TControl* c : {static_cast<TControl*>(voices), static_cast<TControl*>(emoji), static_cast<TControl*>(second),
                      static_cast<TControl*>(laughter)}) {
    EXPECT_EQ(c->Parent(), form->TabSheet5);
    EXPECT_GE(c->Top(), 28);
    EXPECT_LE(c->Top() + c->Height(), 118);
  }
  EXPECT_EQ(voices->Caption(), "声の切り替え：しない");
  EXPECT_FALSE(platform::speech::CurrentReadingOptions().switchVoices);
  // Entry 0 means the first English voice and is saved as an empty name, so a voice named in the
  // file has to sit at 1 or later.
  ASSERT_GE(second->ItemIndex(), 1);
  EXPECT_EQ(second->Items().Get(second->ItemIndex()).substr(0, 5), "en-us");

  EXPECT_EQ(laughter->Caption(), "「笑」を読む：する");
  voices->OnClick(voices);
  emoji->OnClick(emoji);
  laughter->OnClick(laughter);
  EXPECT_EQ(voices->Caption(), "声の切り替え：する");
  EXPECT_EQ(emoji->Caption(), "絵文字を読む：しない");
  EXPECT_EQ(laughter->Caption(), "「笑」を読む：しない");
  // Taken before the form closes, so these values cannot have come by way of the saved file.
  const auto options = platform::speech::CurrentReadingOptions();
  EXPECT_TRUE(options.switchVoices);
  EXPECT_FALSE(options.emojiNames);
  EXPECT_FALSE(options.laughter);
  EXPECT_EQ(options.secondVoice, "en-us");

  second->SetItemIndex(0);  // the first English voice
  second->OnClick(second);
  EXPECT_EQ(platform::speech::CurrentReadingOptions().secondVoice, "");

  form->Close();
  const std::string saved = ReadFile(dir.file("quilltalk.ini"));
  // One search for the whole section checks values, order and line ends together, and that the two
  // keys missing from the file at the start were added.
  EXPECT_NE(saved.find("[Reading]\r\nSwitchVoices=1\r\nSecondVoice=\r\nEmojiNames=0\r\nLaughter=0\r\n"),
            std::string::npos)
      << saved;
}

TEST_F(ReadingOptions, TheWordListIsEditedInItsOwnWindowAndSavedWhole) {
  const std::string words = dir.file("words.txt");
  WriteFile(words, "# mine\nGUI\tグーイー\nbad line\n");
  Open();
  auto* button = Find<TButton>(form.get(), "WordListButton");
  ASSERT_NE(button, nullptr);
  EXPECT_GE(button->Top(), 28);
  EXPECT_LE(button->Top() + button->Height(), 118);
  button->OnClick(button);
  auto* editor = Find<TForm>(form.get(), "WordListForm");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Visible());
  auto* memo = Find<TMemo>(editor, "WordListMemo");
  auto* problems = Find<TLabel>(editor, "WordListProblems");
  ASSERT_TRUE(memo && problems);
  EXPECT_EQ(memo->Lines().Count(), 3);
  EXPECT_EQ(memo->Lines().Get(1), "GUI\tグーイー");
  EXPECT_NE(problems->Caption().find("line 3: no tab"), std::string::npos) << problems->Caption();

  // Change one entry, remove the bad line, add one.
  memo->Lines().Clear();
  memo->Lines().Add("# mine");
  memo->Lines().Add("GUI\tじーゆーあい");
  memo->Lines().Add("小鳥遊\tたかなし");
  auto* save = Find<TButton>(editor, "WordListSave");
  save->OnClick(save);
  // The lines were added without line ends; the save puts one line feed after each, the last
  // included.
  EXPECT_EQ(ReadFile(words), "# mine\nGUI\tじーゆーあい\n小鳥遊\tたかなし\n");
  EXPECT_EQ(problems->Caption(), "");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() != "words.txt" || e.is_regular_file());
  const auto list = platform::speech::CurrentUserWords();
  // Two entries from three lines, as the comment is none.
  EXPECT_EQ(list->size(), 2u);
  const std::string text = "小鳥遊さん";
  ASSERT_NE(list->Find(text, 0), nullptr);
  EXPECT_EQ(list->Find(text, 0)->reading, "たかなし");
  auto* close = Find<TButton>(editor, "WordListClose");
  close->OnClick(close);
  EXPECT_FALSE(editor->Visible());
}

}  // namespace
