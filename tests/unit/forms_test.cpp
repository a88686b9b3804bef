// The window framework over Qt widgets, driven the way the desktop drives it:
// key, mouse and window events sent to the widgets behind the controls.

#include "platform/forms/forms.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <functional>
#include <initializer_list>

#include "platform/win/winapi.h"
#include "tests/support/testing.h"

using namespace std::chrono_literals;
using testing_support::HoldsFor;
using testing_support::Pump;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

// A fresh application object in place of the program's one, with its message
// boxes recorded instead of shown.
struct Box {
  std::string title;
  std::string text;
  // Third argument of the message box function. The handler error test below expects it true when
  // the box reports an exception.
  bool error = false;
};

// Lets a test own an application: the global Application points at app while the object lives, and
// message boxes land in boxes. Members go in reverse order, so boxes dies before app. The box
// function, which captures this, is therefore put back in the destructor body and not left to the
// members.
class ScopedApplication {
 public:
  // Members are initialised in declaration order, so app is already constructed when previous_
  // reads the global. The body redirects the global after that, before Initialize runs on the new
  // object.
  ScopedApplication() : previous_(Application) {
    Application = &app;
    app.Initialize();
    app.SetTitle("Quilltalk");
    previousBox_ =
        platform::forms::SetMessageBoxFunction([this](const std::string& title, const std::string& text, bool error) {
          boxes.push_back({title, text, error});
        });
  }
  ~ScopedApplication() {
    // The components go first, while Application still points at app and a box shown during their
    // destruction is still recorded. Restoring the globals earlier would let a dying form reach
    // the other application.
    app.DestroyComponents();
    platform::forms::SetMessageBoxFunction(previousBox_);
    SetApplicationExceptionReporter(nullptr);
    Application = previous_;
  }
  TApplication app;
  std::vector<Box> boxes;

 private:
  TApplication* previous_;
  platform::forms::MessageBoxFunction previousBox_;
};

// A form whose layout the test gives.
class TestForm : public TForm {
 public:
  // The default size and border are set before the given layout runs, so a test can override them.
  // All of this happens inside the constructor: handlers attached by the layout may run before the
  // test has the form in hand, and virtual calls stop at TestForm's own overrides.
  TestForm(TComponent* owner, const std::function<void(TestForm&)>& layout = {}) : TForm(owner) {
    LoadLayout([&] {
      SetClientSize(308, 264);
      SetBorderStyle(TFormBorderStyle::bsSingle);
      if (layout) layout(*this);
    });
  }
  using TForm::DefaultHandler;
  std::function<bool(TMessage&)> sysCommand;  // true: handled

 protected:
  // The test's handler comes first. Returning true ends the processing here; false, or no handler,
  // passes the same message on to TForm for its default action.
  void WMSysCommand(TMessage& m) override {
    if (sysCommand && sysCommand(m)) return;
    TForm::WMSysCommand(m);
  }
  // Answers one private message with a fixed result, so that a test which replaces the window
  // procedure can see whether a result finds its way back through the hook. Other messages go to
  // TForm unchanged.
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_USER + 7) {
      m.Result = 1234;
      return;
    }
    TForm::WndProc(m);
  }
};

// The cast is not checked. Tests that cast the result further, to QSlider or QPlainTextEdit for
// instance, depend on the control being built on that widget class.
QWidget* widgetOf(const TControl& c) { return static_cast<QWidget*>(c.NativeWidget()); }

// sendEvent delivers synchronously, so the widget has handled the key when this returns and the
// event can live on the stack. The event carries no text: it moves carets and triggers shortcuts
// but types nothing. A test that types builds its own event.
void sendKey(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(type, key, mods);
  QApplication::sendEvent(to, &e);
}

}  // namespace

// --- Track bar -------------------------------------------------------------------------

struct TrackCase {
  const char* what;
  int min, max, pos;  // before
  std::function<void(TTrackBar&)> change;
  int wantMin, wantMax, wantPos;
  // Calls of OnChange caused by change alone. The handler is attached after the starting range and
  // position are set, so the preparation is not counted.
  int wantChanges;
};

// Runs one change on a new bar per case and checks range, position, number of notifications and
// the widget's value. The rule behind the table: the position is clamped into the range, and
// OnChange runs once if the position differs afterwards, not when just the range moved.
TEST(TrackBar, RangeAndPositionRules) {
  // Two cases traced: from 300..400 at 350, SetRange(50, 200) clamps 350 to 200 and reports one
  // change although both ends moved. SetRange(8, 3) raises the maximum to 8, so position 4 becomes
  // 8. In the 32-bit case the distance between the ends does not fit in an int, yet position 4
  // must stay put.
  const TrackCase cases[] = {
      {"position inside the range", 0, 10, 0, [](TTrackBar& t) { t.SetPosition(7); }, 0, 10, 7, 1},
      {"same position again", 0, 10, 7, [](TTrackBar& t) { t.SetPosition(7); }, 0, 10, 7, 0},
      {"position above the range is clamped", 0, 10, 3, [](TTrackBar& t) { t.SetPosition(99); }, 0, 10, 10, 1},
      {"position below the range is clamped", 0, 10, 3, [](TTrackBar& t) { t.SetPosition(-5); }, 0, 10, 0, 1},
      {"range that keeps the position", 0, 10, 5, [](TTrackBar& t) { t.SetRange(2, 8); }, 2, 8, 5, 0},
      {"range below the position", 0, 400, 350, [](TTrackBar& t) { t.SetRange(50, 200); }, 50, 200, 200, 1},
      {"range above the position", 0, 10, 0, [](TTrackBar& t) { t.SetRange(300, 400); }, 300, 400, 300, 1},
      {"range wholly replaced", 300, 400, 350, [](TTrackBar& t) { t.SetRange(50, 200); }, 50, 200, 200, 1},
      {"min above max raises max", 0, 10, 5, [](TTrackBar& t) { t.SetMin(20); }, 20, 20, 20, 1},
      {"max below min lowers min", 10, 20, 15, [](TTrackBar& t) { t.SetMax(5); }, 5, 5, 5, 1},
      {"max that keeps the position", 0, 10, 4, [](TTrackBar& t) { t.SetMax(100); }, 0, 100, 4, 0},
      {"inverted range collapses to min", 0, 10, 4, [](TTrackBar& t) { t.SetRange(8, 3); }, 8, 8, 8, 1},
      {"full 32-bit range", 0, 10, 4, [](TTrackBar& t) { t.SetRange(INT32_MIN, INT32_MAX); }, INT32_MIN, INT32_MAX, 4,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTrackBar bar(nullptr);
    bar.SetRange(c.min, c.max);
    bar.SetPosition(c.pos);
    int changes = 0;
    // Starts at a value no case expects as its position, so a handler that read nothing useful
    // cannot pass by luck. It is compared only when a change was counted.
    int positionSeen = INT32_MIN;
    bar.OnChange = [&](TObject* sender) {
      EXPECT_EQ(sender, &bar);
      ++changes;
      positionSeen = bar.Position();  // the handler sees the new position
    };
    c.change(bar);
    EXPECT_EQ(bar.Min(), c.wantMin);
    EXPECT_EQ(bar.Max(), c.wantMax);
    EXPECT_EQ(bar.Position(), c.wantPos);
    EXPECT_EQ(changes, c.wantChanges);
    if (changes) {
      EXPECT_EQ(positionSeen, c.wantPos);
    }
    auto* slider = static_cast<QSlider*>(widgetOf(bar));
    EXPECT_EQ(slider->value(), c.wantPos) << "the widget shows what the control holds";
  }
}

TEST(TrackBar, UserMovesCallOnChangeAtEveryStep) {
  TTrackBar bar(nullptr);
  bar.SetRange(0, 100);
  bar.SetOrientation(TTrackBarOrientation::trVertical);
  // One arrow key moves by this amount, hence 0, 20, 40 and back to 20. If the arrows worked the
  // other way round, both Down presses would be stuck at 0 and seen would hold a single 20.
  bar.SetLineSize(20);
  std::vector<int> seen;
  bar.OnChange = [&](TObject*) { seen.push_back(bar.Position()); };
  auto* slider = static_cast<QSlider*>(widgetOf(bar));
  // Vertical, lowest value at the top: the down arrow moves towards the highest.
  EXPECT_TRUE(slider->invertedAppearance());
  sendKey(slider, QEvent::KeyPress, Qt::Key_Down);
  sendKey(slider, QEvent::KeyPress, Qt::Key_Down);
  sendKey(slider, QEvent::KeyPress, Qt::Key_Up);
  EXPECT_EQ(seen, (std::vector<int>{20, 40, 20}));
}

// The tick interval has to equal the length of the range, 200 - 50 = 150, so that marks fall on
// the two ends and nowhere between. The style is set before the range here, so changing the range
// must renew the interval.
TEST(TrackBar, ManualTicksOnlyAtTheEndsAndHintAsTooltip) {
  TTrackBar bar(nullptr);
  bar.SetTickStyle(TTickStyle::tsManual);
  bar.SetRange(50, 200);
  auto* slider = static_cast<QSlider*>(widgetOf(bar));
  EXPECT_EQ(slider->tickInterval(), 150);
  EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
  bar.SetHint("120");
  EXPECT_EQ(slider->toolTip(), "120");
}

// --- List box ----------------------------------------------------------------------------

TEST(ListBox, UserSelectionChangesAreClicksProgramChangesAreNot) {
  // Separates the two sources of a selection change: SetItemIndex and refilling the list leave the
  // click count alone, while a key or the mouse raises it by one.
  TListBox list(nullptr);
  int clicks = 0;
  list.OnClick = [&](TObject*) { ++clicks; };
  list.Items().SetLines({"alpha", "beta", "gamma"});
  list.SetItemIndex(1);
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_TRUE(list.Selected(1));
  EXPECT_EQ(clicks, 0) << "programmatic selection";

  auto* view = static_cast<QListWidget*>(widgetOf(list));
  view->resize(200, 100);
  // The selection moves from 1, set by the program above, to 2, and this counts as a click
  // although no mouse was involved.
  sendKey(view, QEvent::KeyPress, Qt::Key_Down);
  EXPECT_EQ(list.ItemIndex(), 2);
  EXPECT_EQ(clicks, 1) << "keyboard";

  // visualItemRect gives viewport coordinates, so the mouse events go to the viewport and not to
  // the list widget itself. The resize above gives the items a place to be hit.
  const QPoint first = view->visualItemRect(view->item(0)).center();
  QMouseEvent press(QEvent::MouseButtonPress, first, view->viewport()->mapToGlobal(first), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, first, view->viewport()->mapToGlobal(first), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &release);
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(clicks, 2) << "mouse";

  // Valid indexes are 0 to 2. An index of 5 is not clamped to the last line as a track bar
  // position would be; it clears the selection, and ItemIndex reports -1.
  list.SetItemIndex(5);
  EXPECT_EQ(list.ItemIndex(), -1) << "an index outside the list selects nothing";
  list.SetItemIndex(2);
  list.Items().Clear();
  list.Items().Add("again");
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(clicks, 2) << "refilling the list is no click";
}

// --- Memo --------------------------------------------------------------------------------

TEST(Memo, LinesRoundTrip) {
  TMemo memo(nullptr);
  auto* edit = static_cast<QPlainTextEdit*>(widgetOf(memo));
  EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
  // A Qt text document has one block even when it is empty, so the number of lines cannot simply
  // be the number of blocks.
  EXPECT_EQ(memo.Lines().Count(), 0);

  memo.Lines().Add("first");
  memo.Lines().Add("二行目\r\nthird");  // a text with line breaks is several lines
  EXPECT_EQ(memo.Lines().Lines(), (std::vector<std::string>{"first", "二行目", "third"}));
  // Text() ends each line with CR LF, the last one included, whichever line breaks went in.
  EXPECT_EQ(memo.Lines().Text(), "first\r\n二行目\r\nthird\r\n");

  // What the user typed, ending with a line break, has no empty last line.
  edit->setPlainText("typed\nby hand\n");
  EXPECT_EQ(memo.Lines().Lines(), (std::vector<std::string>{"typed", "by hand"}));
  // The typed text already ends with a line break. The added line has to start right after it: a
  // second break would leave an empty line between "by hand" and "added".
  memo.Lines().Add("added");
  EXPECT_EQ(memo.Lines().Lines(), (std::vector<std::string>{"typed", "by hand", "added"}));

  // The copy is taken before the memo is cleared and must still hold the three lines afterwards,
  // since they are assigned back from it.
  TStringList copy;
  copy.Assign(memo.Lines());
  EXPECT_EQ(copy.Items(), memo.Lines().Lines());
  memo.Lines().Clear();
  EXPECT_EQ(memo.Lines().Count(), 0);
  memo.Lines().Assign(copy);
  EXPECT_EQ(memo.Lines().Lines(), copy.Items());
  // Three lines are present, so 2 is the last valid index. Reading past it raises an error and
  // does not return an empty string.
  EXPECT_THROW(memo.Lines().Get(3), EListError);
}

// CR LF counts as one break, a lone CR or LF as one each, and a break at the end of the file
// starts no further line. The mixed case "a\r\n\nb\r\rc" thus splits into a, empty, b, empty, c.
TEST(Memo, LoadFromFileSplitsEveryKindOfLineEnd) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF", "one\ntwo", {"one", "two"}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"mixed, empty lines kept", "a\r\n\nb\r\rc", {"a", "", "b", "", "c"}},
      {"empty file", "", {}},
      {"Japanese", "こんにちは\n世界\n", {"こんにちは", "世界"}},
  };
  TempDir dir;
  TMemo memo(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.file("text.txt");
    // Binary mode keeps the line ends as the table gives them. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement, before the memo reads it.
    std::ofstream(name, std::ios::binary) << c.bytes;
    // Gives the load something to replace. Without it the empty file's case would pass even if
    // loading left the old lines standing.
    memo.Lines().SetLines({"previous content"});
    memo.Lines().LoadFromFile(name);
    EXPECT_EQ(memo.Lines().Lines(), c.lines);
  }
}

TEST(Memo, LoadingAMissingFileRaisesAndKeepsTheText) {
  TempDir dir;
  TMemo memo(nullptr);
  memo.Lines().SetLines({"kept"});
  const std::string name = dir.file("missing.txt");
  // Written as try and catch so that the message can be examined: it must contain the file's name.
  // Afterwards the memo still holds its earlier text, so a load may not clear the page before it
  // knows the file can be read.
  try {
    memo.Lines().LoadFromFile(name);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message.find(name), std::string::npos) << e.Message;
  }
  EXPECT_EQ(memo.Lines().Lines(), (std::vector<std::string>{"kept"}));
}

// A text of several megabytes, as lines of Japanese and English.
std::string LongText(std::size_t mb) {
  // One line is 75 bytes in UTF-8: ten Japanese characters of 3 bytes, 44 ASCII characters and the
  // line break. The loop stops at the first whole line that reaches the size, so LongText(12) has
  // 167773 lines and ends with a break.
  const std::string line = "今日は良い天気です。The quick brown fox jumps over the lazy dog.\n";
  std::string text;
  while (text.size() < (mb << 20)) text += line;
  return text;
}

TEST(Memo, ALongTextIsHeldOnceAndShownInSteps) {
  TMemo memo(nullptr);
  auto* edit = static_cast<QPlainTextEdit*>(widgetOf(memo));
  const std::string text = LongText(12);
  // Every line of the text ends with a line break, so the number of breaks is the number of lines.
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  memo.Lines().SetText(text);
  // Until the page has it all, it shows that it cannot be typed in yet.
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_TRUE(edit->property("quilltalkFilling").toBool());
  EXPECT_EQ(edit->viewport()->cursor().shape(), Qt::BusyCursor);
  // The lines are all there at once, whatever the page shows yet, and the
  // speech component's list shares them instead of copying them.
  EXPECT_EQ(memo.Lines().Count(), lines);
  TStringList copy;
  copy.Assign(memo.Lines());
  // A non-null HeldText means the memo still holds the program's text as one shared block.
  // Comparing the two pointers below then shows that Assign shared this block; equal contents
  // would not prove that.
  ASSERT_NE(memo.Lines().HeldText(), nullptr);
  EXPECT_EQ(copy.Joined().get(), memo.Lines().HeldText().get());
  EXPECT_EQ(copy.Count(), lines);
  EXPECT_EQ(copy.Get(lines - 1), "今日は良い天気です。The quick brown fox jumps over the lazy dog.");

  // The page gets the whole text, and is the user's to edit again after.
  QString shown = QString::fromStdString(text);
  // A Qt document counts one character more than its text, the separator that ends its last block.
  // The text is converted to QString first because Qt counts UTF-16 units and not the bytes of the
  // UTF-8 string.
  ASSERT_TRUE(WaitUntil([&] { return edit->document()->characterCount() == shown.size() + 1; }, 60s));
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of several megabytes.
  EXPECT_TRUE(edit->toPlainText() == shown);
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_FALSE(edit->property("quilltalkFilling").toBool());
  EXPECT_NE(edit->viewport()->cursor().shape(), Qt::BusyCursor);
  // The text ends with a line break, so the end of the document is an empty block. What is typed
  // there becomes a new line with index lines, and the count grows by one.
  QTextCursor end(edit->document());
  end.movePosition(QTextCursor::End);
  edit->setTextCursor(end);
  edit->insertPlainText("typed");  // as the user types
  // After an edit the held text no longer matches the page, so it must be dropped. From then on
  // the lines come from what the page shows.
  EXPECT_EQ(memo.Lines().HeldText(), nullptr);
  EXPECT_EQ(memo.Lines().Count(), lines + 1);
  EXPECT_EQ(memo.Lines().Get(lines), "typed");
}

// A load keeps handling posted calls while it reads. The later change arrives in the middle of it
// and wins: the running load gives up with EAbort and must leave nothing behind.
TEST(Memo, ALaterTextSupersedesALoadStillRunning) {
  TempDir dir;
  const std::string big = dir.file("big.txt"), small = dir.file("small.txt");
  std::ofstream(big, std::ios::binary) << LongText(40);
  std::ofstream(small, std::ios::binary) << "a small file\n";
  const struct {
    const char* what;
    std::function<void(TMemo&)> later;
    std::vector<std::string> lines;
  } cases[] = {
      {"a copied text", [](TMemo& m) { m.Lines().SetText("later text"); }, {"later text"}},
      {"another file", [&](TMemo& m) { m.Lines().LoadFromFile(small); }, {"a small file"}},
      {"a cleared page", [](TMemo& m) { m.Lines().Clear(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemo memo(nullptr);
    memo.Lines().SetText("before");
    // Arrives while the big file is being read: the window answers meanwhile.
    platform::PostToGuiThread([&] { c.later(memo); });
    // The posted call holds references to c and memo. It runs during this load, while both are
    // alive. EAbort tells the caller that the load was overtaken, not that the file was bad.
    EXPECT_THROW(memo.Lines().LoadFromFile(big), EAbort);
    // Watches for a while instead of looking once, since a piece of the big file delivered late
    // would otherwise go unseen.
    EXPECT_TRUE(HoldsFor([&] { return memo.Lines().Lines() == c.lines; }, 300ms)) << "nothing of the big file";
  }
}

// A figure of this process from /proc/self/status ("VmRSS", "Threads").
long ProcessFigure(const std::string& name) {
  // The file is opened anew on each call because its figures are those of the moment of reading.
  // In "VmRSS:   1234 kB" the text after the colon goes to stol, which skips the blanks and stops
  // before the unit. A name that is not found gives -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// The most memory (kB) and threads seen while `work` runs, sampled often.
struct Peak {
  long rss = 0, threads = 0;
};
// Samples from a timer on the calling thread, so it sees something only while work, or the Pump
// after it, processes events. A load does so as it runs. The Pump extends the measurement over
// what the load leaves to finish, such as filling the page.
Peak PeakDuring(const std::function<void()>& work) {
  Peak peak;
  QTimer sample;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    peak.rss = std::max(peak.rss, ProcessFigure("VmRSS"));
    peak.threads = std::max(peak.threads, ProcessFigure("Threads"));
  });
  sample.start(5);
  work();
  Pump(200ms);
  return peak;
}

// Loads that follow each other faster than a big file decodes (a file
// manager handing over the same file again and again): each superseded load
// stops where it is, and one works at a time, so memory and threads stay
// those of about one load.
TEST(Memo, LoadsSupersededInARowKeepMemoryAndThreadsToAboutOneLoad) {
  TempDir dir;
  const std::string big = dir.file("big.txt");
  // CP932: decoding takes a while, so that the loads overlap.
  std::ofstream(big, std::ios::binary) << testing_support::Encode(LongText(16), "CP932");
  TMemo memo(nullptr);
  memo.Lines().SetText("before");
  // Lets the page settle with its small text, so that the figures taken next are a baseline
  // without work still under way.
  Pump(100ms);
  const long rssBefore = ProcessFigure("VmRSS");
  const long threadsBefore = ProcessFigure("Threads");
  const Peak one = PeakDuring([&] { memo.Lines().LoadFromFile(big); });
  // Puts the small text back and waits, so that the first load's text can be released before the
  // second baseline. That baseline is measured anew because the process may keep memory it has
  // freed.
  memo.Lines().SetText("before");
  Pump(300ms);
  const long rssBetween = ProcessFigure("VmRSS");

  // The loads nest: each schedules the next before it starts, and the timer fires inside the
  // running load. The twentieth has no successor and finishes; the nineteen around it then end
  // with EAbort. The timer set by the twentieth finds left at 0 and returns.
  int left = 20, superseded = 0, done = 0;
  std::function<void()> load = [&] {
    if (left-- <= 0) return;
    QTimer::singleShot(20, load);  // the next arrives while this one runs
    try {
      memo.Lines().LoadFromFile(big);
      ++done;
    } catch (const EAbort&) {
      ++superseded;
    }
  };
  const Peak twenty = PeakDuring(load);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(superseded, 19);
  // At least the text itself: memory the allocator kept from before may make
  // one load look smaller than it is.
  const long oneLoad = std::max<long>(one.rss - rssBefore, static_cast<long>(LongText(16).size() >> 10));
  std::printf("one load: +%ld kB, %ld threads; twenty: +%ld kB, %ld threads\n", oneLoad, one.threads - threadsBefore,
              twenty.rss - rssBetween, twenty.threads - threadsBefore);
  EXPECT_LE(twenty.rss - rssBetween, 2 * oneLoad);
  // A few threads at a moment (one that stops, one that waits for it, the
  // page's old document going on its own), never one for each load.
  EXPECT_LE(twenty.threads - threadsBefore, one.threads - threadsBefore + 8);
}

// Checks two things on one memo: OnChange and OnSelectionChange stay silent for what the program
// does, and the same events are reported when they come from the keyboard or the mouse.
TEST(Memo, TheProgramsSelectionIsQuietTheUsersIsReported) {
  TMemo memo(nullptr);
  int changes = 0, moves = 0;
  memo.OnChange = [&](TObject*) { ++changes; };
  memo.OnSelectionChange = [&](TObject*) { ++moves; };
  memo.Lines().SetLines({"今日は", "😀 two", "three"});
  memo.Lines().Add("four");
  EXPECT_EQ(changes + moves, 0) << "the program's own text";

  // Positions: UTF-16 code units, one per line break.
  const struct {
    // The text is laid out in UTF-16 units as 今日は 0-2, break 3, 😀 4-5, blank 6, two 7-9, break 10,
    // three 11-15, break 16, four 17-20, end 21. So 19 with length 5 leaves 2 units, and 99
    // becomes 21 with length 0. A break counts as one unit but SelText writes it as CR LF.
    int start, length;
    int wantStart, wantLength;
    std::string text;
  } cases[] = {
      {1, 2, 1, 2, "日は"},    {4, 3, 4, 3, "😀 "},
      {2, 4, 2, 4, "は\r\n😀"}, {19, 5, 19, 2, "ur"},  // clamped at the end of the text
      {-3, 1, 0, 1, "今"},                            // and at its start
      {99, 4, 21, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The start is set before the length, because the length is counted and clamped from the start
    // in force.
    memo.SetSelStart(c.start);
    memo.SetSelLength(c.length);
    EXPECT_EQ(memo.SelStart(), c.wantStart);
    EXPECT_EQ(memo.SelLength(), c.wantLength);
    EXPECT_EQ(memo.SelText(), c.text);
  }
  memo.ScrollCaret();
  EXPECT_EQ(changes + moves, 0) << "the program's own selection";

  auto* edit = static_cast<QPlainTextEdit*>(widgetOf(memo));
  edit->resize(200, 80);
  edit->show();
  memo.SetSelStart(4);
  // The caret goes from 4 to 6, as the emoji is two units but one step. Shift and Right then
  // select the blank at 6, and the typed x replaces it, which gives "😀xtwo".
  sendKey(edit, QEvent::KeyPress, Qt::Key_Right);
  EXPECT_EQ(moves, 1) << "a caret move by the keyboard";
  EXPECT_EQ(changes, 0);
  sendKey(edit, QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(moves, 2) << "a selection by the keyboard";
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  QApplication::sendEvent(edit, &typed);
  EXPECT_EQ(changes, 1) << "typing";
  EXPECT_EQ(memo.Lines().Get(1), "😀xtwo") << "the selected blank is typed over";

  memo.SetSelStart(0);
  memo.SetSelLength(3);
  // The selection set by the program just above is quiet, so the count taken here is still the
  // keyboard's. The click must raise it, and must also drop the selection of three units.
  const int before = moves;
  // A click at the start of the third line.
  const QPoint at = edit->cursorRect(QTextCursor(edit->document()->findBlockByNumber(2))).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, edit->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(edit->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, edit->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(edit->viewport(), &release);
  EXPECT_GT(moves, before) << "a click";
  EXPECT_EQ(memo.SelLength(), 0);
}

TEST(Memo, ScrollCaretBringsTheSelectionIntoViewAlsoWhenShownLater) {
  TMemo memo(nullptr);
  memo.SetScrollBars(TScrollStyle::ssBoth);
  std::vector<std::string> lines;
  // The page is much smaller than this text in both directions. Bringing "end" into view therefore
  // needs scrolling down and to the right.
  for (int i = 0; i < 200; ++i) lines.push_back("line " + std::to_string(i) + std::string(80, '.') + " end");
  memo.Lines().SetLines(lines);
  auto* edit = static_cast<QPlainTextEdit*>(widgetOf(memo));
  edit->resize(200, 100);
  auto inView = [&] {
    const QRect r = edit->cursorRect();
    return edit->viewport()->rect().contains(r.center());
  };
  auto selectEndOfLine = [&](int line) {
    int start = 0;
    // Adds one unit for each line break. The lines are plain ASCII, so their size in bytes is also
    // their length in UTF-16 units.
    for (int i = 0; i < line; ++i) start += static_cast<int>(lines[i].size()) + 1;
    memo.SetSelStart(start + static_cast<int>(lines[line].size()) - 3);
    memo.SetSelLength(3);
    memo.ScrollCaret();
  };

  edit->show();
  Pump(50ms);
  selectEndOfLine(150);
  Pump(50ms);
  EXPECT_TRUE(inView()) << "shown memo";
  EXPECT_EQ(memo.SelText(), "end");

  // Hidden (its page closed) while the selection moves far away.
  edit->hide();
  selectEndOfLine(20);
  edit->show();
  Pump(100ms);
  EXPECT_TRUE(inView()) << "memo shown after the selection moved";
}

// --- Forms: creation, procedure, close ----------------------------------------------------

TEST(Form, CreationRunsLoadedCreateShowActivateInOrder) {
  ScopedApplication app;
  std::vector<std::string> events;
  struct Part : TComponent {
    // Records its creation and notes whether the form was still loading its layout at that time.
    // The log is held by reference, so the vector has to outlive the parts.
    Part(TComponent* owner, std::string name, std::vector<std::string>& log) : TComponent(owner), log(log) {
      Name = std::move(name);
      log.push_back("create " + Name + (Loading() ? " loading" : ""));
    }
    void Loaded() override {
      TComponent::Loaded();
      log.push_back("loaded " + Name);
    }
    std::vector<std::string>& log;
  };
  struct Form : TestForm {
    explicit Form(TComponent* owner, std::vector<std::string>& log)
        : TestForm(owner, [&](TestForm& f) {
            new Part(&f, "a", log);
            new Part(&f, "b", log);
            f.OnCreate = [&](TObject*) { log.push_back(std::string("create") + (f.Visible() ? " visible" : "")); };
            f.OnShow = [&](TObject*) { log.push_back("show"); };
            f.OnActivate = [&](TObject*) { log.push_back("activate"); };
            // The layout marks the form visible before OnCreate has run. Showing must wait: the
            // record has "create visible" first, with Visible() already true, and "show" and
            // "activate" after it.
            f.SetVisible(true);
          }) {}
  };
  Form shown(&app.app, events);
  EXPECT_EQ(events, (std::vector<std::string>{"create a loading", "create b loading", "loaded a", "loaded b",
                                              "create visible", "show", "activate"}));
  EXPECT_TRUE(widgetOf(shown)->isVisible());
  EXPECT_EQ(widgetOf(shown)->size(), QSize(308, 264)) << "client size as laid out";

  // Showing a visible form again changes nothing; hide and show runs both again.
  shown.SetVisible(true);
  EXPECT_EQ(events.size(), 7u);
  shown.SetVisible(false);
  EXPECT_FALSE(widgetOf(shown)->isVisible());
  shown.SetVisible(true);
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"show", "activate"}));
}

TEST(Form, ReplacedProcedureSeesTheDesktopCloseAndPassesResults) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  form->SetVisible(true);
  int closes = 0;
  form->OnClose = [&](TObject*, TCloseAction&) { ++closes; };

  static std::vector<std::pair<UINT, WPARAM>> seen;
  // The list and the old procedure are static, so they outlast one run of the test. Clearing the
  // list keeps messages of an earlier run out of the checks.
  seen.clear();
  static WNDPROC old = nullptr;
  // The hook is made before old is known. Nothing reaches it until SetWindowLongA installs it, and
  // that call returns the procedure the hook forwards to. Handing on the result is what lets the
  // 1234 of TestForm come back to the sender.
  WNDPROC hook = MakeObjectInstance([form](TMessage& m) {
    seen.emplace_back(m.Msg, m.WParam);
    m.Result = CallWindowProcA(old, form->Handle(), m.Msg, m.WParam, m.LParam);
  });
  old = reinterpret_cast<WNDPROC>(SetWindowLongA(form->Handle(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(hook)));
  ASSERT_NE(old, nullptr);

  EXPECT_EQ(SendMessageA(form->Handle(), WM_USER + 7, 0, 0), 1234) << "the form's result comes back through the hook";

  // The close button: Qt's close event becomes the system command.
  QCloseEvent close;
  QApplication::sendEvent(widgetOf(*form), &close);
  // The close is waited for rather than checked at once, as the desktop's event is turned into a
  // WM_SYSCOMMAND message that travels through the procedure before OnClose is asked.
  EXPECT_TRUE(WaitUntil([&] { return closes == 1; }, 2s));
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(WM_SYSCOMMAND, WPARAM(SC_CLOSE))), seen.end());
  EXPECT_TRUE(app.app.Terminated()) << "closing the main form ends the application";

  // The original procedure goes back before the hook is freed. The other order would leave the
  // window calling a freed hook when the form is destroyed.
  SetWindowLongA(form->Handle(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  FreeObjectInstance(hook);
}

TEST(Form, CloseAsksOnCloseAndTerminatesOnlyForTheMainForm) {
  const struct {
    const char* what;
    bool main;
    TCloseAction action;
    bool wantTerminated;
    bool wantVisible;
  } cases[] = {
      {"main form, default action", true, TCloseAction::caHide, true, false},
      {"main form, caNone", true, TCloseAction::caNone, false, true},
      {"other form", false, TCloseAction::caHide, false, false},
      {"other form, caNone", false, TCloseAction::caNone, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedApplication app;
    // The first form created becomes the main form, so the order of the two CreateForm calls
    // decides which close ends the application.
    TestForm* main = nullptr;
    app.app.CreateForm(main);
    TestForm* other = nullptr;
    app.app.CreateForm(other);
    ASSERT_EQ(app.app.MainForm(), main);
    TestForm* form = c.main ? main : other;
    form->SetVisible(true);
    int asked = 0;
    // The handler is offered caHide and may change it. With caNone the form stays visible and, for
    // the main form, the application keeps running.
    form->OnClose = [&](TObject* sender, TCloseAction& action) {
      EXPECT_EQ(sender, form);
      EXPECT_EQ(action, TCloseAction::caHide);
      ++asked;
      action = c.action;
    };
    form->Close();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app.app.Terminated(), c.wantTerminated);
    EXPECT_EQ(widgetOf(*form)->isVisible(), c.wantVisible);
  }
}

TEST(Form, FailedCloseLeavesTheApplicationRunningAndShowsTheError) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  form->SetVisible(true);
  form->OnClose = [](TObject*, TCloseAction&) { throw Exception("/opt/q/quilltalk.ini に書き込めません"); };
  // An exception from OnClose stops the close: no termination, and the form stays visible. Here
  // the caller gets the exception. The close event below has no such caller, so the same text goes
  // to a box, with a full stop added.
  EXPECT_THROW(form->Close(), Exception) << "a close from code hands the error to its caller";
  EXPECT_FALSE(app.app.Terminated());

  // From the desktop's close button the error reaches the error box.
  QCloseEvent close;
  QApplication::sendEvent(widgetOf(*form), &close);
  ASSERT_TRUE(WaitUntil([&] { return !app.boxes.empty(); }, 2s));
  EXPECT_EQ(app.boxes[0].title, "Quilltalk");
  EXPECT_EQ(app.boxes[0].text, "/opt/q/quilltalk.ini に書き込めません.");
  EXPECT_FALSE(app.app.Terminated());
  EXPECT_TRUE(widgetOf(*form)->isVisible());
}

// Closes itself as soon as it is shown active, which happens while it is made
// (the layout marks it visible): an error at start-up whose handling closes
// the window.
class ClosesWhenActivated : public TestForm {
 public:
  // The layout runs inside the base constructor, so OnActivate fires and closes the form before
  // CreateForm has returned. The counter is static because the derived part of the object does not
  // exist yet at that point.
  explicit ClosesWhenActivated(TComponent* owner)
      : TestForm(owner, [](TestForm& f) {
          f.OnActivate = [&f](TObject*) {
            ++activations;
            f.Close();
          };
          f.SetVisible(true);
        }) {}
  static inline int activations = 0;
};

TEST(Form, TheFirstFormIsTheMainFormWhileItIsMadeSoItsCloseEndsTheApplication) {
  ScopedApplication app;
  ClosesWhenActivated::activations = 0;
  ClosesWhenActivated* form = nullptr;
  app.app.CreateForm(form);
  ASSERT_EQ(ClosesWhenActivated::activations, 1);
  // For the close to end the application, the form must already be known as the main form during
  // its own construction and not just once CreateForm is done.
  EXPECT_EQ(app.app.MainForm(), form);
  EXPECT_TRUE(app.app.Terminated()) << "a close during the creation never reached the application";
  app.app.Run();  // returns at once: nothing is left to keep the program alive
  EXPECT_FALSE(widgetOf(*form)->isVisible());
}

TEST(Form, DesktopMinimiseIsASystemCommandThatAHandlerCanTurnIntoHiding) {
  for (bool hideInstead : {true, false}) {
    SCOPED_TRACE(hideInstead ? "handler hides" : "default handling");
    ScopedApplication app;
    TestForm* form = nullptr;
    app.app.CreateForm(form);
    form->SetVisible(true);
    int minimises = 0;
    form->sysCommand = [&](TMessage& m) {
      // The low four bits of a system command belong to the system, so they are masked off before
      // the comparison. Returning false leaves the command to the form's default handling.
      if ((m.WParam & 0xFFF0) != SC_MINIMIZE) return false;
      ++minimises;
      if (!hideInstead) return false;
      form->SetVisible(false);
      return true;
    };
    // What Qt reports when the window manager has minimised the window.
    widgetOf(*form)->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(WaitUntil([&] { return minimises == 1; }, 2s));
    // Hiding or minimising the window changes its state again. That must not come back as a second
    // minimise command.
    EXPECT_TRUE(HoldsFor([&] { return minimises == 1; }, 50ms)) << minimises << " minimises";
    if (hideInstead) {
      EXPECT_FALSE(widgetOf(*form)->isVisible());
      // After the handler has hidden the form, its state must be back to normal; otherwise the
      // next SetVisible(true) would bring up a minimised window.
      EXPECT_EQ(form->WindowState(), TWindowState::wsNormal) << "the next showing is a normal one";
    } else {
      EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
    }
  }
}

TEST(Form, ActivationReachesOnActivateThroughTheProcedure) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  std::vector<WPARAM> activations;
  int onActivate = 0;
  form->OnActivate = [&](TObject*) { ++onActivate; };
  static std::vector<WPARAM>* log = nullptr;
  log = &activations;
  static WNDPROC old = nullptr;
  WNDPROC hook = MakeObjectInstance([form](TMessage& m) {
    if (m.Msg == WM_ACTIVATE) log->push_back(m.WParam);
    m.Result = CallWindowProcA(old, form->Handle(), m.Msg, m.WParam, m.LParam);
  });
  // Installed before the form is first shown, so the first activation passes through the hook too.
  // The expected record is 1 for the showing and 0 for the hiding, and the 0 must not call
  // OnActivate again.
  old = reinterpret_cast<WNDPROC>(SetWindowLongA(form->Handle(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(hook)));
  form->SetVisible(true);
  EXPECT_EQ(onActivate, 1) << "active when shown";
  form->SetVisible(false);
  EXPECT_TRUE(WaitUntil([&] { return activations.size() >= 2; }, 2s));
  EXPECT_TRUE(HoldsFor([&] { return activations.size() == 2; }, 50ms));
  EXPECT_EQ(activations, (std::vector<WPARAM>{1, 0}));
  EXPECT_EQ(onActivate, 1);
  SetWindowLongA(form->Handle(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  FreeObjectInstance(hook);
}

// --- Application ---------------------------------------------------------------------------

TEST(Application, TerminateBeforeRunEndsRunAtOnceAndRunEndsOnTerminate) {
  {
    ScopedApplication app;
    app.app.Terminate();
    app.app.Run();  // returns at once
    EXPECT_TRUE(app.app.Terminated());
  }
  {
    ScopedApplication app;
    TestForm* form = nullptr;
    app.app.CreateForm(form);
    // Set before Run, so the main form stays hidden. Closing it from the timer still ends Run: the
    // third tick calls Close on a form that was not shown, and no fourth tick may follow.
    app.app.ShowMainForm = false;
    int ticks = 0;
    TTimer timer(nullptr);
    timer.SetInterval(10);
    timer.OnTimer = [&](TObject*) {
      if (++ticks == 3) form->Close();
    };
    app.app.Run();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(widgetOf(*form)->isVisible()) << "ShowMainForm false: never shown";
  }
}

TEST(Application, ErrorsOfHandlersAreShownAndTheProgramRunsOn) {
  const struct {
    const char* what;
    std::function<void()> raise;
    std::string text;
  } cases[] = {
      {"full stop added", [] { throw Exception("Speech Engine not selected"); }, "Speech Engine not selected."},
      {"no second full stop", [] { throw Exception("Done."); }, "Done."},
      {"standard exception", [] { throw std::runtime_error("bad"); }, "bad."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedApplication app;
    TestForm* form = nullptr;
    app.app.CreateForm(form);
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetCaption("&Speak");
    button->OnClick = [&](TObject*) { c.raise(); };
    // click() calls the handler before it returns, so the box is already recorded on the next
    // line. The exception must not escape through Qt's event code; the framework catches it and
    // reports it.
    static_cast<QPushButton*>(widgetOf(*button))->click();
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].title, "Quilltalk");
    EXPECT_EQ(app.boxes[0].text, c.text);
    EXPECT_TRUE(app.boxes[0].error);

    try {
      c.raise();
    } catch (...) {
      // The exception is not an argument; the argument is the sender. The call therefore has to
      // stand inside the catch block, where the exception is still the current one. It must give
      // the same text as the click did.
      app.app.HandleException(button);
    }
    ASSERT_EQ(app.boxes.size(), 2u);
    EXPECT_EQ(app.boxes[1].text, c.text);
    EXPECT_FALSE(app.app.Terminated());
  }
}

// A message holding a name of a megabyte (handed over by another program)
// keeps its start and its end, the reason, in a box a person can read.
TEST(Application, AVeryLongMessageIsShortenedAroundItsMiddle) {
  ScopedApplication app;
  // Names of an ordinary length are shown whole.
  Application->ShowMessage("\"/home/user/小説/吾輩は猫である.txt\" は大きすぎます");
  ASSERT_EQ(app.boxes.size(), 1u);
  EXPECT_EQ(app.boxes[0].text, "\"/home/user/小説/吾輩は猫である.txt\" は大きすぎます");
  // Two long names: a megabyte of one-byte letters, and 100000 kana of three bytes each, 300000
  // bytes in all. The second shows whether the cut respects characters.
  for (const std::string& name : {std::string(1 << 20, 'n'), [] {
                                    std::string kana;
                                    for (int i = 0; i < 100000; ++i) kana += "あ";
                                    return kana;
                                  }()}) {
    app.boxes.clear();
    const std::string text = "Cannot open file \"" + name + "\". File name too long";
    try {
      throw EInOutError(text);
    } catch (...) {
      app.app.HandleException(nullptr);
    }
    ASSERT_EQ(app.boxes.size(), 1u);
    const std::string& shown = app.boxes[0].text;
    EXPECT_LE(shown.size(), 300u);
    // 21 bytes are exactly seven kana, so the expected beginning is made of whole characters for
    // both names.
    EXPECT_EQ(shown.rfind("Cannot open file \"" + name.substr(0, 21), 0), 0u);
    EXPECT_TRUE(shown.ends_with("\". File name too long."));
    EXPECT_NE(shown.find("…"), std::string::npos);
    // Converting to QString replaces broken UTF-8 sequences, so the text comes back unchanged only
    // if no character was cut in two.
    EXPECT_EQ(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())).toUtf8().toStdString(), shown)
        << "cut inside a character";
  }
}

TEST(Application, ExeNameIsTheRunningExecutable) {
  ScopedApplication app;
  const std::string exe = app.app.ExeName();
  EXPECT_EQ(ExtractFileName(exe), "forms_test");
  EXPECT_TRUE(FileExists(exe));
  EXPECT_EQ(ParamStr(0), exe);
  // An index past the last argument gives an empty string, not an error.
  EXPECT_EQ(ParamStr(ParamCount() + 1), "");
}

// --- Key state, mnemonics ----------------------------------------------------------------

TEST(KeyState, FollowsTheProgramsOwnKeyEvents) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  QWidget* w = widgetOf(*form);
  // A negative state means the key is down, as the high bit of the 16-bit result is set. The state
  // is built from the key events sent here, not from the real keyboard.
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  sendKey(w, QEvent::KeyPress, Qt::Key_Alt);
  EXPECT_LT(GetKeyState(VK_MENU), 0);
  sendKey(w, QEvent::KeyPress, Qt::Key_S, Qt::AltModifier);
  EXPECT_LT(GetKeyState('S'), 0);
  EXPECT_GE(GetKeyState('P'), 0);
  sendKey(w, QEvent::KeyRelease, Qt::Key_S, Qt::AltModifier);
  EXPECT_GE(GetKeyState('S'), 0);
  // Letting go of S leaves Alt down, as the event still carries the Alt modifier. The release of
  // Alt below carries it as well, and there the released key must win over the modifier.
  EXPECT_LT(GetKeyState(VK_MENU), 0);
  sendKey(w, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_GE(GetKeyState(VK_MENU), 0);

  // An Alt released while another program had the keyboard is not stuck: the
  // next key event carries no Alt.
  sendKey(w, QEvent::KeyPress, Qt::Key_Alt);
  sendKey(w, QEvent::KeyPress, Qt::Key_T);
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  // Releases T so that it is not left held when the test ends; the state is read through a global
  // function, not through the form.
  sendKey(w, QEvent::KeyRelease, Qt::Key_T);
}

TEST(Button, AltAndTheMarkedLetterClicks) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  auto* stop = new TButton(form);
  stop->SetParent(form);
  stop->SetCaption("S&top");
  stop->SetBounds(228, 232, 64, 25);
  int clicks = 0;
  stop->OnClick = [&](TObject*) { ++clicks; };
  form->SetVisible(true);
  // Qt matches a window's shortcuts while that window is active, so the key is sent after the
  // activation has arrived. It goes to the form and not to the button, which has to be found by
  // its marked letter T.
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == widgetOf(*form); }, 2s));
  sendKey(widgetOf(*form), QEvent::KeyPress, Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(WaitUntil([&] { return clicks == 1; }, 2s));
  stop->SetEnabled(false);
  sendKey(widgetOf(*form), QEvent::KeyPress, Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(HoldsFor([&] { return clicks == 1; }, 300ms)) << "a disabled button is not clicked";
}

// --- Labels, pages, fonts --------------------------------------------------------------------

TEST(Label, SizesItselfToItsTextAndIsClickable) {
  TLabel label(nullptr);
  TFont font;
  font.Name = "ＭＳ Ｐゴシック";
  font.Height = 12;
  label.SetFont(font);
  label.SetCaption("100");
  const int narrow = label.Width();
  label.SetCaption("4294967295");
  EXPECT_GT(label.Width(), narrow);
  // The font's height of 12 must reach the widget as a size in pixels. QFontInfo describes the
  // font actually in use, not the one asked for.
  EXPECT_EQ(QFontInfo(widgetOf(label)->font()).pixelSize(), 12);
  int clicks = 0;
  label.OnClick = [&](TObject*) { ++clicks; };
  const QPoint p(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widgetOf(label), &press);
  QApplication::sendEvent(widgetOf(label), &release);
  EXPECT_EQ(clicks, 1);
}

namespace {

// A page control on `form` the size of the reader window's (308 x 217).
TPageControl* NewPageControl(TestForm* form) {
  auto* pages = new TPageControl(form);
  pages->SetParent(form);
  pages->SetBounds(0, 0, 308, 217);
  return pages;
}

// Pages added to `pages`, captioned `captions` in order.
std::vector<TTabSheet*> AddPages(TestForm* form, TPageControl* pages, std::initializer_list<const char*> captions) {
  std::vector<TTabSheet*> sheets;
  for (const char* caption : captions) {
    auto* sheet = new TTabSheet(form);
    sheet->SetPageControl(pages);
    sheet->SetCaption(caption);
    sheets.push_back(sheet);
  }
  return sheets;
}

}  // namespace

TEST(PageControl, PagesInOrderAndTheActivePage) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  auto* pages = NewPageControl(form);
  pages->SetAlign(TAlign::alTop);
  const std::vector<TTabSheet*> sheets = AddPages(form, pages, {"設定", "音声設定", "テキスト", "Ａｂｏｕｔ"});
  ASSERT_EQ(pages->PageCount(), 4);
  EXPECT_EQ(pages->Pages(2), sheets[2]);
  EXPECT_EQ(sheets[3]->PageIndex(), 3);
  EXPECT_EQ(pages->ActivePage(), sheets[0]);
  pages->SetActivePage(sheets[2]);
  EXPECT_EQ(pages->ActivePage(), sheets[2]);
  // The page control is aligned to the top, so its width is the client width of the form, 308.
  EXPECT_EQ(pages->Width(), 308);

  auto* group = new TGroupBox(form);
  group->SetParent(sheets[0]);
  group->SetAlign(TAlign::alClient);
  auto* list = new TListBox(form);
  list->SetParent(group);
  list->SetAlign(TAlign::alClient);
  EXPECT_EQ(list->Width(), group->ClientWidth());
  // Deleting a page takes it out of the control and closes the gap: the third sheet moves from
  // index 2 to index 1.
  delete sheets[1];
  EXPECT_EQ(pages->PageCount(), 3);
  EXPECT_EQ(pages->Pages(1), sheets[2]);
}

// The reader window's five pages, captioned in Japanese in its 308-pixel
// page control: every tab is in sight, none behind scroll arrows.
TEST(PageControl, FiveJapaneseTabsFitTheWindow) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  auto* pages = NewPageControl(form);
  // Tab widths depend on the font, so the test fixes both name and size before it measures.
  TFont font;
  font.Name = "IPAPGothic";
  font.Height = 12;
  pages->SetFont(font);
  AddPages(form, pages, {"設定", "音声設定", "テキスト", "Ａｂｏｕｔ", "詳細設定"});
  form->Show();
  auto* bar = widgetOf(*pages)->findChild<QTabBar*>();
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->count(), 5);
  // tabRect is relative to the tab bar. Its right edge is mapped to the page control before it is
  // compared with the width of 308. The bar's child widgets include its scroll arrows, which must
  // stay hidden.
  const QRect last = bar->tabRect(4);
  EXPECT_LE(bar->mapTo(widgetOf(*pages), last.topRight()).x(), 308) << "the fifth tab is cut off";
  for (const QWidget* arrow : bar->findChildren<QWidget*>())
    EXPECT_FALSE(arrow->isVisible()) << "scroll arrows are shown";
}

// --- Popup menu, timer ---------------------------------------------------------------------

TEST(PopupMenu, PopupReturnsAfterTheChosenItemsClick) {
  ScopedApplication app;
  TestForm* form = nullptr;
  app.app.CreateForm(form);
  auto* menu = new TPopupMenu(form);
  std::vector<std::string> clicked;
  for (const char* caption : {"設定", "クリップボード無効", "終了"}) {
    auto* item = new TMenuItem(form);
    item->Caption = caption;
    item->OnClick = [&clicked, item](TObject*) { clicked.push_back(item->Caption); };
    menu->Add(item);
  }
  menu->Items()[1]->Checked = true;
  std::vector<std::string> shown;
  bool checked = false;
  // Popup does not return while the menu is open, so the choice is prepared beforehand and made by
  // a timer that fires in the menu's own event loop. If no menu is open by then, the lists stay
  // empty and the checks below fail.
  QTimer::singleShot(100, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    for (QAction* a : popup->actions()) shown.push_back(a->text().toStdString());
    checked = popup->actions()[1]->isChecked();
    popup->setActiveAction(popup->actions()[2]);
    sendKey(popup, QEvent::KeyPress, Qt::Key_Return);
  });
  // The chosen item's handler has run by the time this returns, so clicked can be read straight
  // away.
  menu->Popup(10, 10);
  EXPECT_EQ(shown, (std::vector<std::string>{"設定", "クリップボード無効", "終了"}));
  EXPECT_TRUE(checked);
  EXPECT_EQ(clicked, (std::vector<std::string>{"終了"}));

  delete menu->Items()[0];
  EXPECT_EQ(menu->Items().size(), 2u) << "an item that goes leaves the menu";
}

TEST(Timer, TicksWhileEnabled) {
  TTimer timer(nullptr);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  timer.SetInterval(10);
  // Two ticks show that the timer repeats; one could come from a timer that fires once.
  EXPECT_TRUE(WaitUntil([&] { return ticks >= 2; }, 2s));
  timer.SetEnabled(false);
  const int stopped = ticks;
  // 60 ms is six intervals, long enough for a timer that kept running to be noticed.
  EXPECT_TRUE(HoldsFor([&] { return ticks == stopped; }, 60ms)) << "a stopped timer ticked";
}

// --- Shell ---------------------------------------------------------------------------------

TEST(Shell, AddressesGoToTheUrlOpenerAsOneUrl) {
  ScopedApplication app;
  std::vector<std::string> opened;
  bool accept = true;
  // The opener captures locals by reference, so the previous one has to be put back at the end of
  // the test, before they go.
  auto previous = platform::forms::SetUrlOpener([&](const std::string& url) {
    opened.push_back(url);
    return accept;
  });
  TempDir dir;
  const struct {
    // A web or mail address is handed over as it is. A plain file name is joined to its directory
    // and becomes a file URL, in which the blank turns into %20 and the bar into %7C.
    const char* file;
    const char* directory;
    std::string url;
  } cases[] = {
      {"https://example.org/quilltalk/", nullptr, "https://example.org/quilltalk/"},
      {"mailto:maker@example.org", nullptr, "mailto:maker@example.org"},
      // Shell metacharacters stay inside the one file URL.
      {"a;touch pwned&$(id)|b.txt", "/tmp", "file:///tmp/a;touch%20pwned&$(id)%7Cb.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    opened.clear();
    // ShellExecute reports success with a value above 32. When the opener refuses, as below, the
    // result must be 32 or less.
    EXPECT_GT(ShellExecuteA(GetDesktopWindow(), "open", c.file, nullptr, c.directory, SW_SHOW), 32);
    EXPECT_EQ(opened, (std::vector<std::string>{c.url}));
  }
  accept = false;
  EXPECT_LE(ShellExecuteA(GetDesktopWindow(), "open", "https://example.org/", nullptr, nullptr, SW_SHOW), 32);
  EXPECT_LE(ShellExecuteA(GetDesktopWindow(), "open", "", nullptr, nullptr, SW_SHOW), 32);
  platform::forms::SetUrlOpener(previous);
}

namespace {

// A message box is written in the pages' proportional Japanese font, not in
// a fixed-width face, and its Ok button dismisses it.
TEST(MessageBox, UsesThePagesFont) {
  QFont seen;
  bool found = false;
  // ShowMessage blocks until the box is dismissed, so the inspection is queued first and runs in
  // the box's own loop. No ScopedApplication is used here, because it would record the message
  // instead of showing a real box.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return;
    found = true;
    seen = box->font();
    // Without this click ShowMessage would not return, and the test would hang.
    if (auto* ok = box->findChild<QPushButton*>()) ok->click();
  });
  Application->ShowMessage("ファイルを開けません");
  ASSERT_TRUE(found) << "no box came";
  const QFontInfo info(seen);
  EXPECT_FALSE(info.fixedPitch()) << info.family().toStdString();
  EXPECT_EQ(seen.pixelSize(), 12);
  EXPECT_TRUE(seen.families().contains("IPAPGothic") || seen.family() == "IPAPGothic") << seen.family().toStdString();
}

}  // namespace
