#include <malloc.h>

#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/forms/forms.h"
#include "platform/forms/native.h"
#include "platform/text/line_text.h"
#include "platform/text/text_file.h"

using namespace platform::forms;

// --- TMemo --------------------------------------------------------------------------

namespace {
struct MemoNative : TControl::Native {
  MemoNative() : Native(new QPlainTextEdit) {
    QPlainTextEdit* e = edit();
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    e->setWordWrapMode(QTextOption::NoWrap);
    QObject::connect(e, &QPlainTextEdit::textChanged, [this] {
      if (programmatic) return;
      Fire(static_cast<TMemo*>(control)->OnChange, control);
    });
    // Qt tells a caret move and a selection change apart, and tells some
    // moves twice; the memo's users hear of each new selection once.
    auto selectionMoved = [this] {
      const QTextCursor c = edit()->textCursor();
      const std::pair<int, int> now{c.anchor(), c.position()};
      if (now == lastSelection) return;
      lastSelection = now;
      if (!programmatic) Fire(static_cast<TMemo*>(control)->OnSelectionChange, control);
    };
    QObject::connect(e, &QPlainTextEdit::cursorPositionChanged, selectionMoved);
    QObject::connect(e, &QPlainTextEdit::selectionChanged, selectionMoved);
    e->installEventFilter(new ShowFilter(e, this));
  }
  // A memo that is not shown (its page is not open, the window is hidden)
  // has no view to scroll yet: it scrolls when it is shown.
  class ShowFilter : public QObject {
   public:
    ShowFilter(QObject* parent, MemoNative* n) : QObject(parent), n_(n) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show && n_->scrollWhenShown) {
        n_->scrollWhenShown = false;
        // After the memo has laid itself out for the showing.
        QTimer::singleShot(0, n_->edit(), [n = n_] { n->scrollToSelection(); });
      }
      return false;
    }

   private:
    MemoNative* n_;
  };
  // The start of the selection first, then the caret at its end: a selection
  // wider than the view shows its end, where the caret is.
  void scrollToSelection() {
    QPlainTextEdit* e = edit();
    if (!e) return;
    if (!e->isVisible()) {
      scrollWhenShown = true;
      return;
    }
    const QTextCursor selection = e->textCursor();
    QTextCursor start(selection);
    start.setPosition(selection.selectionStart());
    const bool was = programmatic;
    programmatic = true;
    e->setTextCursor(start);
    e->ensureCursorVisible();
    e->setTextCursor(selection);
    e->ensureCursorVisible();
    programmatic = was;
  }
  bool scrollWhenShown = false;
  QPlainTextEdit* edit() const { return static_cast<QPlainTextEdit*>(widget.data()); }
  // Moves the selection for the program: the memo's events stay quiet.
  void select(int anchor, int position) {
    QPlainTextEdit* e = edit();
    if (!e) return;
    const int end = e->document()->characterCount() - 1;  // without the document's closing paragraph mark
    QTextCursor c = e->textCursor();
    c.setPosition(std::clamp(anchor, 0, std::max(0, end)));
    c.setPosition(std::clamp(position, 0, std::max(0, end)), QTextCursor::KeepAnchor);
    const bool was = programmatic;
    programmatic = true;
    e->setTextCursor(c);
    lastSelection = {c.anchor(), c.position()};
    programmatic = was;
  }
  // Set while the program itself changes the text or the selection.
  bool programmatic = false;
  std::pair<int, int> lastSelection{0, 0};
};

class ProgrammaticEdit {
 public:
  explicit ProgrammaticEdit(MemoNative& n) : n_(n), old_(n.programmatic) { n_.programmatic = true; }
  ~ProgrammaticEdit() {
    n_.programmatic = old_;
    if (QPlainTextEdit* e = n_.edit()) n_.lastSelection = {e->textCursor().anchor(), e->textCursor().position()};
  }

 private:
  MemoNative& n_;
  bool old_;
};

// The text the program gives the memo, kept as the lines it hands on (each
// followed by CR LF) until the user changes it, and put into the document in
// steps: a text of many megabytes takes Qt seconds to take in, and the window
// must answer meanwhile.
class MemoText : public QObject {
 public:
  explicit MemoText(MemoNative& n) : n_(n) {
    fill_.setInterval(0);
    QObject::connect(&fill_, &QTimer::timeout, this, [this] { Step(); });
    // The memo's documents are ours, not the text box's: it would destroy
    // the one it lets go of at once.
    if (QPlainTextEdit* e = n_.edit()) {
      ProgrammaticEdit guard(n_);
      e->setDocument(NewDocument(*e->document()));
    }
  }
  ~MemoText() override {
    Finish();
    // The text box outlives us: it gets a document of its own back before
    // ours go.
    if (QPlainTextEdit* e = n_.edit()) {
      ProgrammaticEdit guard(n_);
      e->setDocument(nullptr);
    }
  }

  // The lines the program gave, while the user has not changed them.
  SharedText held;
  int heldCount = 0;
  // Counts every replacement of the text: a load that finds it changed when
  // it is done was superseded.
  std::uint64_t generation = 0;

  // Replaces the text: `lines` (CR LF after each) goes into the document,
  // which shows the last line break only when `lastBreak` is set. The first
  // step is taken at once, so a short text is all there when this returns.
  void Set(LineText lines, bool lastBreak) {
    ++generation;
    Finish();
    held = std::move(lines.text);
    heldCount = lines.count;
    QPlainTextEdit* e = n_.edit();
    if (!e) return;
    {
      ProgrammaticEdit guard(n_);
      QTextDocument* before = e->document();
      if (before->characterCount() >= kBigDocument) {
        // Taking a document of a million lines apart holds its thread for a
        // quarter of a second: the page gets a new one, and the old one goes
        // on a thread of its own.
        e->setDocument(NewDocument(*before));
        DestroyAside(before);
      } else {
        e->clear();
      }
      // No undo record of each step.
      e->document()->setUndoRedoEnabled(false);
    }
    lastBreak_ = lastBreak;
    from_ = 0;
    readOnly_ = e->isReadOnly();
    filling_ = true;
    e->setReadOnly(true);  // the user's typing would land in the middle of the filling
    ShowFilling(*e, true);
    Step();
  }

  // The document is the text from now on (the user changed it).
  void Release() {
    Finish();
    held.reset();
    heldCount = 0;
  }

 private:
  static constexpr int kBigDocument = 1 << 20;  // characters

  // An empty document for the memo, set up as `like` is (font, margins, no
  // line wrap).
  QTextDocument* NewDocument(const QTextDocument& like) {
    auto* document = new QTextDocument(this);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(like.defaultFont());
    document->setDefaultTextOption(like.defaultTextOption());
    document->setDocumentMargin(like.documentMargin());
    return document;
  }

  static void DestroyAside(QTextDocument* document) {
    document->setParent(nullptr);
    QThread* thread = QThread::create([document] {
      delete document;
      // WORKAROUND: the allocator keeps the freed pages of the document's
      // many small blocks for itself; give them back, so that a short text
      // after a long one leaves the program as small as before.
      malloc_trim(0);
    });
    document->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
  }

  static constexpr std::size_t kPiece = 64 * 1024;
  static constexpr int kStepMilliseconds = 20;

  void Step() {
    QPlainTextEdit* e = n_.edit();
    if (!e || !held) return Finish();
    const std::string& text = *held;
    QElapsedTimer clock;
    clock.start();
    ProgrammaticEdit guard(n_);
    QTextCursor end(e->document());
    end.movePosition(QTextCursor::End);
    while (from_ < text.size() && clock.elapsed() < kStepMilliseconds) {
      std::size_t to = PieceEnd(text, from_);
      QString piece = QString::fromUtf8(text.data() + from_, static_cast<qsizetype>(to - from_));
      piece.replace(QLatin1String("\r\n"), QLatin1String("\n"));
      if (to == text.size() && !lastBreak_ && piece.endsWith(u'\n')) piece.chop(1);
      end.insertText(piece);
      from_ = to;
    }
    if (from_ < text.size()) {
      if (!fill_.isActive()) fill_.start();
    } else {
      Finish();
    }
  }

  // Where the piece from `from` ends: after a line end, or inside a line too
  // long for one piece at a character's start, never between CR and LF.
  static std::size_t PieceEnd(const std::string& text, std::size_t from) {
    std::size_t to = std::min(text.size(), from + kPiece);
    if (to == text.size()) return to;
    const std::size_t lineEnd = text.find("\r\n", to);
    if (lineEnd != std::string::npos && lineEnd - to < kPiece) return lineEnd + 2;
    while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
    if (to < text.size() && text[to] == '\n' && text[to - 1] == '\r') ++to;
    return to;
  }

  void Finish() {
    fill_.stop();
    if (!filling_) return;
    filling_ = false;
    if (QPlainTextEdit* e = n_.edit()) {
      e->setReadOnly(readOnly_);
      e->document()->setUndoRedoEnabled(true);
      ShowFilling(*e, false);
    }
  }

  // While a long text goes in, the page cannot be typed in: it says so with
  // the greyed background of a page that cannot be edited and a busy mouse
  // pointer, so that typed keys are not lost without a sign.
  void ShowFilling(QPlainTextEdit& e, bool filling) {
    QPalette look = e.palette();
    if (filling) {
      savedBase_ = look.color(QPalette::Base);
      look.setColor(QPalette::Base, look.color(QPalette::Disabled, QPalette::Window));
      fillingBase_ = look.color(QPalette::Base);
    } else if (look.color(QPalette::Base) == fillingBase_) {
      // Only the background is given back: whatever else changed in the
      // page's look meanwhile stays.
      look.setColor(QPalette::Base, savedBase_);
    }
    e.setPalette(look);
    if (filling)
      e.viewport()->setCursor(Qt::BusyCursor);
    else
      e.viewport()->unsetCursor();
    e.setProperty("quilltalkFilling", filling);
  }

  MemoNative& n_;
  QTimer fill_;
  std::size_t from_ = 0;
  bool lastBreak_ = false;
  bool filling_ = false;
  bool readOnly_ = false;
  QColor savedBase_, fillingBase_;
};

// Work for the memo done on a thread of its own while the GUI thread goes on:
// a file read and decoded, or a long text split into lines. Whoever waits for
// it is woken when it ends (a thread) or when it ends or is cancelled (the
// GUI thread's local event loop): nothing polls.
struct PendingLoad {
  std::atomic<bool> cancelled{false};
  LineText lines;  // set before the work is done
  bool lastBreak = false;
  std::exception_ptr error;

  bool Done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  void WaitDone() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return done_; });
  }
  // From the worker, after its last write to the load.
  void Finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
    WakeLocked();
  }
  // The work stops at its next step; the GUI thread stops waiting at once.
  void Cancel() {
    cancelled = true;
    std::lock_guard lock(mutex_);
    WakeLocked();
  }
  // The loop the GUI thread waits in while the work runs (none: it waits no more).
  void WaitIn(QEventLoop* loop) {
    std::lock_guard lock(mutex_);
    loop_ = loop;
  }

 private:
  void WakeLocked() {
    if (loop_) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
  }
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  QEventLoop* loop_ = nullptr;
};

// Runs `work` for `load` on a thread of its own, once the work before it
// (`previous`, told to stop when it was superseded) has ended: one load at a
// time holds the memory of a text, however fast loads follow each other.
void StartWork(const std::shared_ptr<PendingLoad>& load, std::shared_ptr<PendingLoad> previous,
               std::function<void(PendingLoad&)> work) {
  std::thread([load, previous = std::move(previous), work = std::move(work)]() mutable {
    if (previous) {
      previous->WaitDone();
      previous.reset();
    }
    try {
      if (!load->cancelled) work(*load);
    } catch (...) {
      load->error = std::current_exception();
    }
    load->Finish();
  }).detach();
}

std::string JoinWithLineFeeds(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

bool EndsWithLineBreak(const std::string& text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}
}  // namespace

struct TMemo::LineList : TStrings {
  explicit LineList(MemoNative& n) : n(n), text(n) {
    QObject::connect(n.edit(), &QPlainTextEdit::textChanged, &text, [this] {
      if (!this->n.programmatic) text.Release();
    });
  }
  ~LineList() override {
    if (load) load->Cancel();
  }
  MemoNative& n;
  MemoText text;
  std::shared_ptr<PendingLoad> load;
  // The work started last, superseded or not: the next waits for its end.
  std::shared_ptr<PendingLoad> lastWork;
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  QTextDocument* doc() const { return n.edit() ? n.edit()->document() : nullptr; }
  // A final empty paragraph (the text ends with a line break) is no line.
  int Count() const override {
    if (text.held) return text.heldCount;
    QTextDocument* d = doc();
    if (!d || d->isEmpty()) return 0;
    int count = d->blockCount();
    if (d->lastBlock().text().isEmpty()) --count;
    return count;
  }
  std::string Get(int index) const override {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    if (text.held) return SplitLineText(*text.held)[static_cast<std::size_t>(index)];
    return S(doc()->findBlockByNumber(index).text());
  }
  void Put(int index, const std::string& s) override {
    std::vector<std::string> lines = Lines();
    if (index < 0 || index >= static_cast<int>(lines.size()))
      throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    lines[static_cast<std::size_t>(index)] = s;
    SetLines(lines);
  }
  void Insert(int index, const std::string& s) override {
    // Into an empty memo (the clipboard's text): no list of lines in between.
    if (Count() == 0) return SetText(s);
    std::vector<std::string> lines = Lines();
    lines.insert(lines.begin() + std::clamp(index, 0, static_cast<int>(lines.size())), s);
    SetLines(lines);
  }
  void Delete(int index) override {
    std::vector<std::string> lines = Lines();
    if (index < 0 || index >= static_cast<int>(lines.size()))
      throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    lines.erase(lines.begin() + index);
    SetLines(lines);
  }
  void Clear() override { Replace({}, false); }
  // The memo keeps its lines as the paragraphs of its document; CR, LF and
  // CR LF inside a line start new lines.
  void SetLines(const std::vector<std::string>& lines) override { SetText(JoinWithLineFeeds(lines)); }
  // A long text is split into lines off the GUI thread, as a file is loaded.
  void SetText(const std::string& s) override {
    if (s.size() < kSplitOffGuiThread) return Replace(MakeLineText(s), EndsWithLineBreak(s));
    Await("Setting the text", Borrows::kCallersText, [&s](PendingLoad& load) {
      load.lines = MakeLineText(s, &load.cancelled);
      load.lastBreak = EndsWithLineBreak(s);
    });
  }
  // The file is read and decoded on a thread of its own while the window goes
  // on answering; its lines replace the memo's when it is all there.
  void LoadFromFile(const std::string& fileName) override {
    // Every step looks at the load's stop flag: a load that a later one
    // superseded ends within milliseconds, wherever it is.
    Await("Loading " + fileName, Borrows::kNothing, [fileName](PendingLoad& load) {
      const std::string text = ReadTextFile(fileName, &load.cancelled);
      if (load.cancelled) return;
      load.lines = MakeLineText(text, &load.cancelled);
      load.lastBreak = EndsWithLineBreak(text);
    });
  }
  SharedText HeldText() const override { return text.held; }
  std::vector<std::string> Lines() const override {
    if (text.held) return SplitLineText(*text.held);
    // Block by block, in order: finding each line by its number again would
    // cost far more on a long text.
    std::vector<std::string> lines;
    const int count = Count();
    lines.reserve(static_cast<std::size_t>(count));
    QTextBlock block = count > 0 ? doc()->begin() : QTextBlock();
    for (int i = 0; i < count && block.isValid(); ++i, block = block.next()) lines.push_back(S(block.text()));
    return lines;
  }

 private:
  void Supersede() {
    if (!load) return;
    load->Cancel();
    load.reset();
  }
  static constexpr std::size_t kSplitOffGuiThread = std::size_t{1} << 20;

  // Runs `work` on a thread of its own and waits for it in a local event
  // loop, so that the window goes on answering; its lines then replace the
  // memo's. A change of the memo's text while it runs (another load, a copied
  // text) supersedes it: it then raises EAbort, and nothing of it is kept, as
  // it does when the memo goes or the program ends meanwhile. Work that
  // reads the caller's text is waited for to its end in every case (a split
  // takes a fraction of a second); other work is left to end on its own.
  enum class Borrows { kNothing, kCallersText };
  void Await(const std::string& what, Borrows borrows, std::function<void(PendingLoad&)> work) {
    Supersede();
    const std::uint64_t generation = ++text.generation;
    auto pending = std::make_shared<PendingLoad>();
    load = pending;
    StartWork(pending, std::exchange(lastWork, pending), std::move(work));
    if (!pending->Done()) {
      QEventLoop loop;
      const std::weak_ptr<int> stillHere = alive;
      pending->WaitIn(&loop);
      // Looked at again once the loop is known: an end before this point would wake nobody.
      if (!pending->Done() && !pending->cancelled) loop.exec();
      pending->WaitIn(nullptr);
      if (borrows == Borrows::kCallersText) pending->WaitDone();
      if (stillHere.expired() || !pending->Done()) {
        pending->Cancel();
        throw EAbort(what + " was given up");
      }
    }
    if (load == pending) load.reset();
    if (pending->cancelled || generation != text.generation) throw EAbort(what + " was superseded");
    if (pending->error) std::rethrow_exception(pending->error);
    Replace(std::move(pending->lines), pending->lastBreak);
  }

  void Replace(LineText lines, bool lastBreak) {
    Supersede();
    text.Set(std::move(lines), lastBreak);
  }
};

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<MemoNative>()) {
  lines_ = std::make_unique<LineList>(static_cast<MemoNative&>(native()));
  SetScrollBars(TScrollStyle::ssNone);
}

TMemo::~TMemo() = default;

TStrings& TMemo::Lines() { return *lines_; }

int TMemo::SelStart() const {
  QPlainTextEdit* e = static_cast<MemoNative&>(native()).edit();
  return e ? e->textCursor().selectionStart() : 0;
}

int TMemo::SelLength() const {
  QPlainTextEdit* e = static_cast<MemoNative&>(native()).edit();
  return e ? e->textCursor().selectionEnd() - e->textCursor().selectionStart() : 0;
}

void TMemo::SetSelStart(int start) { static_cast<MemoNative&>(native()).select(start, start); }

void TMemo::SetSelLength(int length) {
  const int start = SelStart();
  static_cast<MemoNative&>(native()).select(start, start + std::max(0, length));
}

std::string TMemo::SelText() const {
  QPlainTextEdit* e = static_cast<MemoNative&>(native()).edit();
  if (!e) return {};
  QString text = e->textCursor().selectedText();
  text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
  return S(text);
}

void TMemo::ScrollCaret() { static_cast<MemoNative&>(native()).scrollToSelection(); }

void TMemo::SetScrollBars(TScrollStyle style) {
  QPlainTextEdit* e = static_cast<MemoNative&>(native()).edit();
  if (!e) return;
  const bool h = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
  const bool v = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
  e->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  e->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
