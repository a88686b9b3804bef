// What the voices are given for a text, as the built program's --reading
// prints it: a line a run, the voice's language tag, a tab, the text as that
// voice gets it. One table of phrases for the rules that make a text fit for
// listening: a voice for each script, the user's own words, URLs, e-mail
// addresses, runs of marks, emoji, markdown, line breaks and numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kProgram = QUILLTALK_BINARY_DIR "/quilltalk";

// The program in a folder of its own: its settings file and word list are
// beside it.
class ReadingRules : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(kProgram, dir.file("quilltalk")); }

  // Some texts begin with a dash ("- item one"), so "--" goes before the text to keep it from
  // being taken for an option.
  testing_support::ProgramResult Reading(const std::string& voice, const std::string& text) {
    return RunProgram({dir.file("quilltalk"), "--reading", "--voice", voice, "--", text},
                      {.environment = {"DISPLAY", "WAYLAND_DISPLAY", "LANG=C.UTF-8"}}, 60s);
  }
  // An empty section removes the file, so that a row does not inherit the settings of the row
  // before it. Removing a file that is not there is no error, which the first row relies on.
  void Settings(const std::string& reading) {
    if (reading.empty())
      std::filesystem::remove(dir.file("quilltalk.ini"));
    else
      WriteFile(dir.file("quilltalk.ini"), "[Reading]\n" + reading);
  }
  TempDir dir;
};

TEST_F(ReadingRules, EachRuleAsTheVoicesGetIt) {
  // Makes a host far over the length that is read out. The row expects its first 253 letters and
  // nothing more: ".com" lies beyond the cut, so no "dot com" follows.
  const std::string longHost(10000, 'a');
  // The last two fields have defaults, so a plain rule needs four values. A row with a word list
  // but no settings has to pass "" for the settings in between.
  struct Row {
    const char* rule;
    // The voice chosen by the user, which is not always the one that reads. With "ja", Latin words
    // go to en-gb unless SecondVoice names another, and a text wholly in English ("Price:
    // 1,234,567 yen") gives no ja line at all.
    std::string voice;
    std::string text;
    std::string expected;
    std::string settings = "";  // the [Reading] section ("" = no settings file)
    std::string words = "";     // words.txt ("" = none)
  } rows[] = {
      // A voice for each script, both ways.
      {"Latin words in Japanese", "ja", "今日はGoogle Chromeを使います",
       "ja\tきょーわ\nen-gb\tGoogle Chrome\nja\tを つかいます\n"},
      {"a Latin sentence, then Japanese", "ja", "Hello, world. これはテストです。",
       "en-gb\tHello, world. \nja\tこれわ てすとです。\n"},
      {"a single letter stays Japanese", "ja", "Aランクの3Dプリンタ", "ja\tえー らんくの さん でぃー ぷりんた\n"},
      {"Japanese words in English", "en-us", "I went to 東京 in 2026年.",
       "en-us\tI went to \nja\tとーきょー\nen-us\t in \nja\tにせんにじゅうろくねん 。\n"},
      {"kana in a Chinese text", "cmn", "我爱北京。ひらがな", "cmn\t我爱北京。\nja\tひらがな\n"},
      {"the switch off", "ja", "今日はGoogleです", "ja\tきょーわ じーおーおーじーえるいーです\n", "SwitchVoices=0\n"},
      {"the switch off, English voice", "en-us", "東京", "en-us\t東京\n", "SwitchVoices=0\n"},
      {"a second voice chosen", "ja", "今日はGoogleです", "ja\tきょーわ\nen-us\tGoogle\nja\tです\n",
       "SecondVoice=en-us\n"},
      // The user's own words, read by the voice of their own script.
      {"a Latin entry read in kana", "en-us", "Open the gui now", "en-us\tOpen the \nja\tグーイー\nen-us\t now\n", "",
       "GUI\tグーイー\n"},
      {"a Latin entry, letter case ignored", "en-us", "Use Quilltalk!", "en-us\tUse quill talk!\n", "",
       "# mine\nquilltalk\tquill talk\n"},
      {"a Japanese entry over the dictionary", "ja", "小鳥遊さん", "ja\tたか なしさん\n", "", "小鳥遊\tたかなし\n"},
      // URLs and e-mail addresses.
      {"a URL in Japanese", "ja", "詳細はhttps://www.example.com/path?x=1を見てください。",
       "ja\tしょーさいわ りんく\nen-gb\texample dot com\nja\tを みてください。\n"},
      {"a URL in English", "en-us", "See http://user:pw@www.example.org:8080/a/b.html, then stop.",
       "en-us\tSee link example dot org, then stop.\n"},
      {"a URL of 10,000 characters", "en-us", "Go to https://" + longHost + ".com/ now.",
       "en-us\tGo to link " + longHost.substr(0, 253) + " now.\n"},
      {"an e-mail address", "en-us", "Write to me: a_b-c@mail.example.co.jp.",
       "en-us\tWrite to me: a_b-c at mail dot example dot co dot jp.\n"},
      {"an e-mail address in Japanese", "ja", "メールはinfo@example.jpまで",
       "ja\tめーるわ\nen-gb\tinfo at example dot jp\nja\tまで\n"},
      // Runs of the same mark.
      {"repeated marks", "ja", "すごい！！！！！！ ーーーー ----- =====", "ja\tすごい！\n"},
      {"repeated ASCII marks", "en-us", "Wow!!!!!! Really???? Yes...... ok",
       "en-us\tWow! \nen-us\tReally? \nen-us\tYes. \nen-us\tok\n"},
      {"only symbols", "ja", "★★★ ※※※ ・・・", ""},
      // Emoji.
      {"an emoji alone", "ja", "🐱", "ja\tねこの かお\n"},
      {"emoji in English, skin tone and flag", "en-us", "猫🐱 and 👍🏽 and 🇯🇵",
       "ja\tねこ\nen-us\tcat face  and thumbs up: medium skin tone  and flag: Japan \n"},
      {"emoji skipped", "ja", "猫🐱です", "ja\tねこです\n", "EmojiNames=0\n"},
      {"laughter skipped", "ja", "寝坊した笑 草wwww", "ja\tねぼー した くさ\n", "Laughter=0\n"},
      // Markdown, line breaks and paragraphs.
      {"markdown markers", "en-us", "- item one\n* item two\n## Heading\n> quoted **bold** text",
       "en-us\titem one\\nitem two\\nHeading\\nquoted bold text\n"},
      {"a code fence", "ja", "```cpp\nint x;\n```", "en-gb\tint x;\\n\n"},
      {"hard-wrapped Japanese and a paragraph", "ja", "これは\n改行された文です。\n\n次の段落です。",
       "ja\tこれわ\\nかいぎょー された ぶんです。\nja\tつぎの だんらくです。\n"},
      {"hard-wrapped English and a paragraph", "en-us", "This line\nis wrapped.\n\nNew paragraph.",
       "en-us\tThis line\\nis wrapped.\\n\\n\nen-us\tNew paragraph.\n"},
      // Numbers with thousands separators, in both voices.
      {"numbers in Japanese", "ja", "１０，０００円と10,000円", "ja\tいちまんえんと いちまんえん\n"},
      {"numbers in English", "ja", "Price: 1,234,567 yen", "en-gb\tPrice: 1,234,567 yen\n"},
      // Everyday Japanese as a native speaker says it, with either voice chosen.
      {"a date, a time and a price", "ja", "12月4日(木)の10:30に集合、費用は¥1,980です。",
       "ja\tじゅうにがつよっかもくの じゅうじさんじゅっぷんに しゅーごー、 ひよーわ "
       "せんきゅうひゃくはちじゅうえんです。\n"},
      {"a date, a time and a price, English voice", "en-us", "12月4日(木)の10:30に集合、費用は¥1,980です。",
       "ja\tじゅうにがつよっかもくの じゅうじさんじゅっぷんに しゅーごー、 ひよーわ "
       "せんきゅうひゃくはちじゅうえんです。\n"},
      {"counters", "ja", "ペンを3本と8個、2人で", "ja\tぺんを さんぼんと はっこ、 ふたりで\n"},
      {"Latin units stay Japanese", "ja", "体重は3.5kgで身長は172cm",
       "ja\tたいじゅーわ さんてんごきろぐらむで しんちょーわ ひゃくななじゅうにせんちめーとる\n"},
      {"Latin units in English", "en-us", "It costs $150 and weighs 3.5kg at 25℃.",
       "en-us\tIt costs 150 dollars and weighs 3.5 kilograms at 25 degrees Celsius.\n"},
      {"Latin units in English, Japanese voice", "ja", "It costs $150 and weighs 3.5kg at 25℃.",
       "en-gb\tIt costs 150 dollars and weighs 3.5 kilograms at 25 degrees Celsius.\n"},
      {"a unit in the word list", "ja", "体重は3.5kg", "ja\tたいじゅーわ さんてんごきろ\n", "", "kg\tキロ\n"},
      {"ruby and notes", "en-us", "漢字（かんじ）と｜薔薇《ばら》［＃傍点］", "ja\tかんじと ばら\n"},
      {"internet text", "ja", "草wwww 🎉🎉🎉 #拡散希望 *重要*", "ja\tくさ わら くらっかー かくさん きぼー じゅーよー\n"},
      {"internet text, English voice", "en-us", "It's *really* #1 楽しいｗｗｗ",
       "en-us\tIt's  really  #1 \nja\tたのしい わら\n"},
      {"versions and names", "ja", "Ｗｉ－Ｆｉとv2.3.1とC++",
       "en-gb\tWi-Fi\nja\tと ぶいにてんさんてんいちと しーぷらすぷらす\n"},
      {"versions and names, English voice", "en-us", "Ｗｉ－Ｆｉとv2.3.1とC#",
       "en-us\tWi-Fi\nja\tと\nen-us\tv2.3.1\nja\tと\nen-us\tC sharp\n"},
      {"no names of marks", "ja", "大阪・関西――檸檬(*´ω`*)", "ja\tおーさか かんさい、 ねいもう\n"},
      {"no names of marks, English voice", "en-us", "大阪・関西――檸檬(*´ω`*)", "ja\tおーさか かんさい、 ねいもう\n"},
      {"nothing left to say", "ja", "《》《》(*´ω`*)《》", ""},
      {"small kana and half-width kana in the word list", "ja", "GUIの空", "ja\tぐーいーの そら\n", "", "GUI\tｸﾞｰｲｰ\n"},
      // Bytes that are not UTF-8 are read as U+FFFD.
      {"invalid UTF-8", "ja", "ab\xff\xfeいう", "en-gb\tab\nja\t\xEF\xBF\xBD\xEF\xBF\xBD いう\n"},
  };
  // Both files are put in place before the run, since each row starts the program anew. The exit
  // status has to be 0 also for rows that leave nothing to say or hold bytes that are not UTF-8.
  for (const Row& r : rows) {
    Settings(r.settings);
    if (r.words.empty())
      std::filesystem::remove(dir.file("words.txt"));
    else
      WriteFile(dir.file("words.txt"), r.words);
    const auto result = Reading(r.voice, r.text);
    EXPECT_EQ(result.status, 0) << r.rule << "\n" << result.err;
    EXPECT_EQ(result.out, r.expected) << r.rule;
  }
}

// Counts repeats, not bytes: 257 times "グ" is 257 characters but 771 bytes in UTF-8. Zero or fewer
// times gives an empty string.
std::string Repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

TEST_F(ReadingRules, BadWordListLinesAreSkippedAndNamedOnce) {
  struct Row {
    const char* what;
    std::string words;
    // The voice of the first run tells whether the GUI entry was taken. With its kana reading the
    // word joins the Japanese run; when the entry is refused, as with 257 characters, GUI itself
    // goes to en-gb. The reading of 256 letters "a" is taken, but being Latin it is read by en-gb
    // too.
    std::string expected;  // --reading of "GUIの空"
    // Parts of the error output, each expected exactly once. An empty list checks nothing there,
    // so the row with 256 characters is judged by its output alone.
    std::vector<std::string> problems;
  } rows[] = {
      {"bad lines among good ones",
       "GUI\tグーイー\nbad line\n空\t\n漢字\t漢字\n\tよみ\n空\tそら\n",
       "ja\tグーイーの そら\n",
       {"line 2: no tab", "line 3: empty reading", "line 4: the reading has kanji", "line 5: no word before the tab"}},
      {"not UTF-8", "GUI\tグーイー\n\x82\xa0\t\x82\xa0\n", "ja\tグーイーの そら\n", {"line 2: not UTF-8"}},
      // Every place the word stands would be read out at that length.
      {"a reading of more than 256 characters",
       "空\tそら\nGUI\t" + Repeated("グ", 257) + "\n",
       "en-gb\tGUI\nja\tの そら\n",
       {"line 2: the reading is longer than 256 characters"}},
      {"a reading of 256 characters",
       "GUI\t" + Repeated("a", 256) + "\n空\tそら\n",
       "en-gb\t" + Repeated("a", 256) + "\nja\tの そら\n",
       {}},
  };
  for (const Row& r : rows) {
    WriteFile(dir.file("words.txt"), r.words);
    const auto result = Reading("ja", "GUIの空");
    EXPECT_EQ(result.status, 0) << r.what;
    EXPECT_EQ(result.out, r.expected) << r.what;
    for (const std::string& p : r.problems) {
      const auto at = result.err.find(p);
      EXPECT_NE(at, std::string::npos) << r.what << ": " << p << " in\n" << result.err;
      // The second search starts one byte after the first match, so another copy of the message
      // would be found. If the first search found nothing, `at + 1` wraps round to 0 and this
      // search finds nothing either, so only the check above fails.
      EXPECT_EQ(result.err.find(p, at + 1), std::string::npos) << r.what << ": named twice: " << p;
    }
  }

  // A folder in the list's place reads as no list, and says so.
  std::filesystem::remove(dir.file("words.txt"));
  // The file from the last row has to go first, since a folder cannot be made under a name that a
  // file holds.
  std::filesystem::create_directory(dir.file("words.txt"));
  const auto folder = Reading("ja", "GUIの空");
  EXPECT_EQ(folder.status, 0);
  // GUI goes to the English voice, as with no entry for it: the reading carries on without the
  // list and still ends with status 0.
  EXPECT_EQ(folder.out, "en-gb\tGUI\nja\tの そら\n");
  EXPECT_NE(folder.err.find("words.txt: cannot be read: Is a directory"), std::string::npos) << folder.err;
}

TEST_F(ReadingRules, StandardInputAndUsage) {
  const std::string input = dir.file("in.txt");
  WriteFile(input, "今日はGoogle");
  const auto piped = RunProgram({dir.file("quilltalk"), "--reading", "--voice", "ja", "-"},
                                {.input = input, .environment = {"DISPLAY", "WAYLAND_DISPLAY"}}, 60s);
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The input file has no line end, yet the last run ends in a break: text from standard input
  // gets one added, unlike the same kind of text given as an argument.
  EXPECT_EQ(piped.out, "ja\tきょーわ\nen-gb\tGoogle\\n\n");

  const auto both = RunProgram({dir.file("quilltalk"), "--reading", "--output", "x.wav", "text"},
                               {.environment = {"DISPLAY", "WAYLAND_DISPLAY"}}, 20s);
  // The two options exclude each other, so the program stops with status 2 and names both, rather
  // than letting one of them win.
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("'--reading' does not go with '--output'"), std::string::npos) << both.err;
}

}  // namespace
