// The controls of the layout over Qt widgets: buttons, group boxes, labels,
// list boxes, memos, page controls and track bars, and what they share.

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/forms/native.h"
#include "platform/win/window_table.h"

using namespace platform::forms;

namespace platform::forms {

// The two system colours are looked up in the palette at the time of the call. Other values hold
// red in the lowest byte, then green, then blue: 0x0000FF gives QColor(255, 0, 0). Bits above the
// third byte are ignored.
QColor QtColor(TColor color) {
  if (color == clBtnFace) return QApplication::palette().color(QPalette::Button);
  if (color == clWindowText) return QApplication::palette().color(QPalette::WindowText);
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QFont QtFont(const TFont& font) {
  QFont f;
  // The layout's Windows fonts are not on this desktop: the nearest free
  // fonts of the same pixel height stand in for them.
  if (font.Name == "ＭＳ Ｐゴシック" || font.Name == "MS PGothic") {
    // Qt tries the families in this order and takes the first one installed.
    f.setFamilies({"IPAPGothic", "IPA Pゴシック", "VL PGothic", "Noto Sans CJK JP", "Sans Serif"});
  } else if (font.Name == "ＭＳ ゴシック" || font.Name == "MS Gothic") {
    f.setFamilies({"IPAGothic", "IPAゴシック", "VL Gothic", "Noto Sans Mono CJK JP", "Monospace"});
  } else if (font.Name == "MS Sans Serif" || font.Name.empty()) {
    f.setFamilies({"DejaVu Sans", "Liberation Sans", "Sans Serif"});
    f.setStyleHint(QFont::SansSerif);
  } else {
    f.setFamily(Q(font.Name));
  }
  // The sign of Height is dropped, so -11 and 11 both give 11 pixels. Qt refuses a pixel size of
  // zero or less, hence the lower limit of 1.
  f.setPixelSize(std::max(1, std::abs(font.Height)));
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  return f;
}

void Fire(const TNotifyEvent& event, TObject* sender) {
  if (!event) return;
  // Copy: the handler may reassign or free the slot's owner.
  const TNotifyEvent handler = event;
  Guarded(sender, [&] { handler(sender); });
}

}  // namespace platform::forms

namespace {

// "&x" marks an access key: the text shown has no "&", "&&" shows one "&".
QString withoutAccelChars(const std::string& caption) {
  // Each "&" with a character after it is skipped and that character copied unread, so "&File"
  // gives "File" and "A&&B" gives "A&B". A lone "&" at the end has nothing to mark and stays.
  QString out;
  const QString in = Q(caption);
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == u'&' && i + 1 < in.size()) ++i;
    out += in[i];
  }
  return out;
}

// Re-applies a child's alignment whenever its parent changes size.
class AlignFilter : public QObject {
 public:
  // The filter is a QObject child of the aligned widget and is deleted with it. It holds a bare
  // pointer to the Native, which must therefore outlive that widget.
  AlignFilter(QObject* parent, TControl::Native* native) : QObject(parent), native_(native) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // Qt has already stored the parent's new size when it sends Resize, so applyAlign computes
    // from the new size. Returning false lets the parent handle the event as usual.
    if (e->type() == QEvent::Resize) native_->applyAlign();
    return false;
  }

 private:
  TControl::Native* native_;
};

const TFont& defaultFont() {
  // Static, because Font() hands out a reference to it.
  static const TFont font;
  return font;
}

}  // namespace

// --- TControl::Native ---------------------------------------------------------------

TControl::Native::~Native() = default;

// Qt hides a widget when its parent changes, so the stored visible flag is applied again
// afterwards. Without a parent it stays hidden, as showing it would open a separate window.
void TControl::Native::attach(TWinControl* parent) {
  if (!widget) return;
  widget->setParent(parent ? parent->native().container() : nullptr);
  if (parent) widget->setVisible(visible);
}

void TControl::Native::resizeClient(int width, int height) {
  if (!widget) return;
  width = std::max(0, width);
  height = std::max(0, height);
  // Equal minimum and maximum sizes mark a window of fixed size. A plain resize would be held to
  // the old limits, so setFixedSize moves the limits along with the size.
  if (widget->isWindow() && widget->minimumSize() == widget->maximumSize())
    widget->setFixedSize(width, height);
  else
    widget->resize(width, height);
}

void TControl::Native::applyHint() {
  // An empty tool tip text makes Qt show none, so the hint can stay stored while it is switched
  // off.
  if (widget) widget->setToolTip(showHint ? Q(hint) : QString());
}

void TControl::Native::applyFont() {
  if (!widget) return;
  // Without a font of its own the widget is left alone, and Qt lets it inherit the font of its
  // parent widget.
  if (ownFont) {
    widget->setFont(QtFont(font));
    // The enabled states only: a disabled control keeps the style's grey
    // text, so that it looks disabled.
    QPalette p = widget->palette();
    // Labels, buttons and item or text views draw their text with different palette roles, so the
    // colour is set for all three.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(group, role, QtColor(font.Color));
    widget->setPalette(p);
  }
}

// Fits the widget to the parent's client rectangle. Only the extent across the aligned edge is
// kept from the current geometry, such as the height for alTop; alClient keeps nothing. Does
// nothing without a parent, so a filter left on a former parent has no effect.
void TControl::Native::applyAlign() {
  TWinControl* parent = control ? control->Parent() : nullptr;
  if (!widget || align == TAlign::alNone || !parent) return;
  const QRect r = parent->native().clientRect();
  QRect g = widget->geometry();
  switch (align) {
    case TAlign::alTop:
      g = QRect(r.left(), r.top(), r.width(), g.height());
      break;
    case TAlign::alBottom:
      // QRect's bottom() is top + height - 1, hence the + 1. In a client area 50 high starting at
      // 0, bottom() is 49 and a widget 10 high is placed at 40. The same holds for right() below.
      g = QRect(r.left(), r.bottom() + 1 - g.height(), r.width(), g.height());
      break;
    case TAlign::alLeft:
      g = QRect(r.left(), r.top(), g.width(), r.height());
      break;
    case TAlign::alRight:
      g = QRect(r.right() + 1 - g.width(), r.top(), g.width(), r.height());
      break;
    case TAlign::alClient:
      g = r;
      break;
    case TAlign::alNone:
      break;
  }
  widget->setGeometry(g);
}

// --- TControl -----------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TControl(AOwner, std::make_unique<Native>(new QWidget)) {}

TControl::TControl(TComponent* AOwner, std::unique_ptr<Native> native)
    : TComponent(AOwner), native_(std::move(native)) {
  // The back pointer is set only here, after the Native has been constructed. Native constructors
  // must not use control; their signal handlers read it when they run.
  native_->control = this;
}

TControl::~TControl() {
  // Children and parent are unlinked first, so that neither side keeps a pointer to this control.
  // The widget is deleted last and takes its Qt child widgets with it; native_ is a member and
  // outlives this body, so handlers that captured it stay valid until the widget is gone.
  Destroying_();
  // Children whose widgets go with this one's are left without a parent.
  for (TControl* child : native_->children) child->parent_ = nullptr;
  native_->children.clear();
  if (parent_) {
    auto& siblings = parent_->native().children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parent_ = nullptr;
  }
  // The handle was created with ownProc, so it is destroyed before the procedure is freed.
  if (native_->handle) platform::win::DestroyWindowHandle(native_->handle);
  if (native_->ownProc) FreeObjectInstance(native_->ownProc);
  delete native_->widget.data();
}

// Keeps parent_ and the parent's children list in step: a control is in exactly the list of its
// current parent. Both are updated before attach and SetAlign, because alignment reads the parent
// through Parent().
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) {
    auto& siblings = parent_->native().children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  if (parent_) parent_->native().children.push_back(this);
  native_->attach(parent);
  // The resize filter still sits on the former parent's widget. Running SetAlign again replaces it
  // with one on the new parent and fits the control at once.
  if (parent && native_->align != TAlign::alNone) SetAlign(native_->align);
}

int TControl::Left() const { return native_->widget ? native_->widget->x() : 0; }
int TControl::Top() const { return native_->widget ? native_->widget->y() : 0; }
// For a window the width and height include the frame, matching what SetBounds takes. SetLeft and
// SetTop rely on this: they pass the outer size back, and it stays unchanged.
int TControl::Width() const { return native_->widget ? native_->widget->frameGeometry().width() : 0; }
int TControl::Height() const { return native_->widget ? native_->widget->frameGeometry().height() : 0; }
void TControl::SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
void TControl::SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }

void TControl::SetBounds(int left, int top, int width, int height) {
  QWidget* w = native_->widget;
  if (!w) return;
  if (w->isWindow()) {
    // A window's bounds are its outer ones, frame included.
    const QRect frame = w->frameGeometry();
    const QRect client = w->geometry();
    w->move(left, top);
    // resizeClient wants the inside size, so the frame's share is taken off. With an outer width
    // of 810 and a client width of 800, a requested 500 becomes 490.
    native_->resizeClient(width - (frame.width() - client.width()), height - (frame.height() - client.height()));
  } else {
    w->setGeometry(left, top, width, height);
    // An aligned control goes back to its edge. For alTop only the new height survives; position
    // and width come from the parent again.
    native_->applyAlign();
  }
}

std::string TControl::Caption() const { return native_->caption; }

// The caption is kept in the Native and pushed from there to the widget by applyCaption, which
// each kind of control overrides. Once a window handle exists, its record holds a second copy that
// has to follow.
void TControl::SetCaption(const std::string& caption) {
  native_->caption = caption;
  native_->applyCaption();
  if (native_->handle)
    if (auto* info = platform::win::FindWindow(native_->handle)) info->text = caption;
}

// Reads whether this very widget was disabled. Qt's isEnabled would also report false for a
// control that is merely inside a disabled parent.
bool TControl::Enabled() const { return native_->widget && !native_->widget->testAttribute(Qt::WA_ForceDisabled); }

void TControl::SetEnabled(bool enabled) {
  if (native_->widget) native_->widget->setEnabled(enabled);
}

// Returns the wish set by SetVisible, not what is on the screen: a control without a parent, or in
// a hidden one, can still report true. attach applies the stored value once a parent is there.
bool TControl::Visible() const { return native_->visible; }

void TControl::SetVisible(bool visible) {
  native_->visible = visible;
  // A widget without a parent would become a window of its own.
  if (native_->widget && parent_) native_->widget->setVisible(visible);
}

std::string TControl::Hint() const { return native_->hint; }
void TControl::SetHint(const std::string& hint) {
  native_->hint = hint;
  native_->applyHint();
}
bool TControl::ShowHint() const { return native_->showHint; }
void TControl::SetShowHint(bool show) {
  native_->showHint = show;
  native_->applyHint();
}

// A control without its own font asks its parent, and so on upwards to the default font. The
// answer can change with the parent, so the returned reference should not be kept.
const TFont& TControl::Font() const {
  if (native_->ownFont) return native_->font;
  return parent_ ? parent_->Font() : defaultFont();
}

void TControl::SetFont(const TFont& font) {
  native_->ownFont = true;
  native_->font = font;
  native_->applyFont();
}

TColor TControl::Color() const {
  if (native_->ownColor) return native_->color;
  return parent_ ? parent_->Color() : clBtnFace;
}

void TControl::SetColor(TColor color) {
  native_->ownColor = true;
  native_->color = color;
  // clBtnFace is only recorded and the palette left alone, so that the desktop's own background
  // stays.
  if (QWidget* w = native_->widget; w && color != clBtnFace) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QtColor(color));
    w->setPalette(p);
    // A child widget does not paint its Window colour by itself; without this the new colour would
    // not show.
    w->setAutoFillBackground(true);
  }
}

TAlign TControl::Align() const { return native_->align; }

void TControl::SetAlign(TAlign align) {
  native_->align = align;
  // Deleting a filter also removes it from the widget it watches, so at most one is active per
  // control. With alNone or no parent none is installed, and the pointer has to be null for the
  // next call.
  delete native_->alignFilter;
  native_->alignFilter = nullptr;
  if (align != TAlign::alNone && parent_ && parent_->native().widget) {
    QWidget* pw = parent_->native().widget;
    // Owned by the aligned widget but installed on the parent's, as it is the parent's resizing
    // that matters.
    native_->alignFilter = new AlignFilter(native_->widget, native_.get());
    pw->installEventFilter(native_->alignFilter);
    native_->applyAlign();
  }
}

int TControl::TabOrder() const { return native_->tabOrder; }

// Rebuilds the whole chain among the siblings at each call, since one new number can move several
// neighbours. A negative order keeps a control out of the chain, and equal orders keep the
// sequence in which the controls joined the parent.
void TControl::SetTabOrder(int order) {
  native_->tabOrder = order;
  if (!parent_) return;
  std::vector<TControl*> chain;
  for (TControl* c : parent_->native().children)
    if (c->native_->tabOrder >= 0 && c->native_->widget) chain.push_back(c);
  std::stable_sort(chain.begin(), chain.end(),
                   [](TControl* a, TControl* b) { return a->native_->tabOrder < b->native_->tabOrder; });
  // Qt's setTabOrder only places the second widget after the first, so the pairs must be linked
  // from the front. Orders 2, 0, 1 are sorted and then linked as 0 to 1 and 1 to 2.
  for (std::size_t i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1]->native_->widget, chain[i]->native_->widget);
}

// The handle is made on first use, with the caption of that moment; later captions reach it
// through SetCaption. Its procedure passes every message to DefWindowProcA. Handle and procedure
// belong to this control and are released in its destructor.
HWND TControl::Handle() {
  if (!native_->handle) {
    platform::win::WindowInfo info;
    info.className = "TWinControl";
    info.text = native_->caption;
    info.native = native_->widget.data();
    native_->ownProc = platform::win::MakeProcedure(
        [](HWND wnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcA(wnd, msg, w, l); });
    native_->handle = platform::win::CreateWindowHandle(native_->ownProc, std::move(info));
  }
  return native_->handle;
}

bool TControl::HandleAllocated() const { return native_->handle != nullptr; }

void* TControl::NativeWidget() const { return native_->widget.data(); }

// --- TWinControl ----------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<Native>(new QWidget)) {}
TWinControl::TWinControl(TComponent* AOwner, std::unique_ptr<Native> native) : TControl(AOwner, std::move(native)) {}
TWinControl::~TWinControl() = default;

// Goes through the virtual clientRect, so a group box reports the room inside its frame.
int TWinControl::ClientWidth() const { return native().clientRect().width(); }
int TWinControl::ClientHeight() const { return native().clientRect().height(); }

void TWinControl::SetClientSize(int width, int height) { native().resizeClient(width, height); }

// --- TButton ------------------------------------------------------------------------

namespace {
struct ButtonNative : TControl::Native {
  ButtonNative() : Native(new QPushButton) {
    auto* b = static_cast<QPushButton*>(widget.data());
    // In a dialog Qt makes push buttons auto-default, and Enter would then click one that the
    // layout never named as default.
    b->setAutoDefault(false);
    // Qt takes "&" as the access key as the layout means it: Alt+letter clicks.
    QObject::connect(b, &QPushButton::clicked, [this] { Fire(control->OnClick, control); });
  }
  void applyCaption() override { static_cast<QPushButton*>(widget.data())->setText(Q(caption)); }
};
}  // namespace

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<ButtonNative>()) {}

// --- TGroupBox ----------------------------------------------------------------------

namespace {
struct GroupBoxNative : TControl::Native {
  GroupBoxNative() : Native(new QGroupBox) {}
  void applyCaption() override { static_cast<QGroupBox*>(widget.data())->setTitle(Q(caption)); }
  // Inside the frame, below the caption's line.
  QRect clientRect() const override {
    if (!widget) return {};
    // Uses the size of the font really in use, which may differ from the one asked for. With 12
    // pixels the top is 14, so a box of 200 by 100 leaves 196 by 84 for its children.
    const int top = QFontInfo(widget->font()).pixelSize() + 2;
    return widget->rect().adjusted(2, top, -2, -2);
  }
};
}  // namespace

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<GroupBoxNative>()) {}

// --- TLabel -------------------------------------------------------------------------

namespace {
// QLabel has no click signal of its own, so this subclass reports clicks and font changes through
// two callbacks. Either may be empty.
class ClickLabel : public QLabel {
 public:
  std::function<void()> clicked;
  std::function<void()> fontChanged;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // position test makes dragging off the label cancel the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked) clicked();
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange && fontChanged) fontChanged();
  }
};

struct LabelNative : TControl::Native {
  LabelNative() : Native(new ClickLabel) {
    auto* l = static_cast<ClickLabel*>(widget.data());
    l->clicked = [this] { Fire(control->OnClick, control); };
    // A font change can also come down from a parent widget, without SetFont on this label, and
    // the text then needs a new size.
    l->fontChanged = [this] { autoSize(); };
  }
  void applyCaption() override {
    static_cast<QLabel*>(widget.data())->setText(withoutAccelChars(caption));
    autoSize();
  }
  void autoSize() {
    // The cast needs control to be a TLabel, which holds because only TLabel's constructor makes a
    // LabelNative.
    if (widget && static_cast<TLabel*>(control)->AutoSize) widget->resize(widget->sizeHint());
  }
};
}  // namespace

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, std::make_unique<LabelNative>()) {}

// --- TListBox -----------------------------------------------------------------------

namespace {
struct ListBoxNative : TControl::Native {
  ListBoxNative() : Native(new QListWidget) {
    auto* l = list();
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection signal covers mouse and keyboard alike. It also fires for changes made by
    // code, which the programmatic flag filters out.
    QObject::connect(l, &QListWidget::itemSelectionChanged, [this] {
      if (!programmatic) Fire(control->OnClick, control);
    });
  }
  QListWidget* list() const { return static_cast<QListWidget*>(widget.data()); }
  int itemHeight = 13;
  // Set while the program itself changes the list: only the user's changes
  // of the selection are clicks.
  bool programmatic = false;
};

// Qt emits the selection signal while the changing call is still running, so a flag held for the
// scope is enough. The earlier value is restored rather than false, so an inner guard does not end
// an outer one.
class ProgrammaticChange {
 public:
  explicit ProgrammaticChange(ListBoxNative& n) : n_(n), old_(n.programmatic) { n_.programmatic = true; }
  ~ProgrammaticChange() { n_.programmatic = old_; }

 private:
  ListBoxNative& n_;
  bool old_;
};
}  // namespace

// Presents the Qt list as TStrings without keeping a copy of the texts. The reference to the
// Native stays valid because TListBox destroys items_ before its base class destroys the Native.
// With the widget gone the list counts as empty.
struct TListBox::ItemList : TStrings {
  explicit ItemList(ListBoxNative& n) : n(n) {}
  ListBoxNative& n;
  QListWidgetItem* makeItem(const std::string& s) const {
    auto* item = new QListWidgetItem(Q(s));
    item->setSizeHint(QSize(-1, n.itemHeight));
    return item;
  }
  int Count() const override { return n.list() ? n.list()->count() : 0; }
  std::string Get(int index) const override {
    // Qt's item() returns null for an index outside the list, so one test covers both a bad index
    // and a missing widget.
    QListWidgetItem* item = n.list() ? n.list()->item(index) : nullptr;
    if (!item) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    return S(item->text());
  }
  void Put(int index, const std::string& s) override {
    QListWidgetItem* item = n.list() ? n.list()->item(index) : nullptr;
    if (!item) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    // Changing the text leaves the selection as it is, so no guard is needed here.
    item->setText(Q(s));
  }
  void Insert(int index, const std::string& s) override {
    if (!n.list()) return;
    ProgrammaticChange guard(n);
    // An index out of range is moved to the nearest end instead of raising an error: in a list of
    // three, 9 appends and -1 inserts at the front.
    n.list()->insertItem(std::clamp(index, 0, Count()), makeItem(s));
  }
  void Delete(int index) override {
    if (!n.list() || index < 0 || index >= Count())
      throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    ProgrammaticChange guard(n);
    // takeItem hands the item over to the caller, who has to delete it. Removing the selected row
    // changes the selection, hence the guard.
    delete n.list()->takeItem(index);
  }
  void Clear() override {
    if (!n.list()) return;
    ProgrammaticChange guard(n);
    n.list()->clear();
  }
  void SetLines(const std::vector<std::string>& lines) override {
    if (!n.list()) return;
    ProgrammaticChange guard(n);
    n.list()->clear();
    for (const auto& line : lines) n.list()->addItem(makeItem(line));
  }
};

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<ListBoxNative>()) {
  // Only possible after the base constructor has stored the Native. The casts to ListBoxNative in
  // this class rely on the type passed there.
  items_ = std::make_unique<ItemList>(static_cast<ListBoxNative&>(native()));
}

TListBox::~TListBox() = default;

TStrings& TListBox::Items() { return *items_; }

int TListBox::ItemIndex() const {
  auto& n = static_cast<ListBoxNative&>(native());
  if (!n.list()) return -1;
  // Asks for the selection, not for Qt's current row, because a row can be current without being
  // selected.
  const QList<QListWidgetItem*> selected = n.list()->selectedItems();
  return selected.isEmpty() ? -1 : n.list()->row(selected.front());
}

void TListBox::SetItemIndex(int index) {
  auto& n = static_cast<ListBoxNative&>(native());
  if (!n.list()) return;
  ProgrammaticChange guard(n);
  if (index >= 0 && index < n.list()->count()) {
    n.list()->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  } else {
    // Clearing the selection leaves Qt's current row in place, so that is reset as well. Any index
    // out of range, such as -1, ends here and means no selection.
    n.list()->clearSelection();
    n.list()->setCurrentRow(-1);
  }
}

bool TListBox::Selected(int index) const {
  auto& n = static_cast<ListBoxNative&>(native());
  QListWidgetItem* item = n.list() ? n.list()->item(index) : nullptr;
  return item && item->isSelected();
}

int TListBox::ItemHeight() const { return static_cast<ListBoxNative&>(native()).itemHeight; }

void TListBox::SetItemHeight(int height) {
  auto& n = static_cast<ListBoxNative&>(native());
  n.itemHeight = height;
  if (!n.list()) return;
  for (int i = 0; i < n.list()->count(); ++i) n.list()->item(i)->setSizeHint(QSize(-1, height));
}

// --- TPageControl, TTabSheet ----------------------------------------------------------

namespace {
// The pages' inside as the layout was drawn: 8 pixels narrower than the page
// control and 27 lower, below the tabs. The desktop's own tab frame would
// leave a different size (Qt's Fusion: 4 pixels narrower), and the controls
// placed on the pages were drawn for this one.
class PageAreaStyle : public QProxyStyle {
 public:
  QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
    QRect r = QProxyStyle::subElementRect(element, option, widget);
    if (element != SE_TabWidgetTabContents || !option) return r;
    const QRect all = option->rect;
    // Usually the control's height less 27, but never past its lower edge. At a height of 200 with
    // the pages starting at 22 this is min(173, 178) = 173; starting at 30 it is min(173, 170) =
    // 170. A width of 308 leaves 300.
    const int height = std::max(0, std::min(all.height() - 27, all.bottom() + 1 - r.top()));
    return QRect(all.left() + 4, r.top(), std::max(0, all.width() - 8), height);
  }
  // The tabs were drawn with little room beside their captions: with the
  // desktop's wider room the last of five Japanese captions no longer fits
  // the 308-pixel window, and its tab is cut behind scroll arrows.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 14;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

struct PageControlNative : TControl::Native {
  PageControlNative() : Native(new QTabWidget) {
    // One style object serves both widgets: the tab widget asks it for the page area, the tab bar
    // for the room beside the captions.
    auto* style = new PageAreaStyle;
    style->setParent(tabs());  // a widget does not own the style it is given
    tabs()->setStyle(style);
    tabs()->tabBar()->setStyle(style);  // a style is not passed on to children
  }
  QTabWidget* tabs() const { return static_cast<QTabWidget*>(widget.data()); }
};

struct TabSheetNative : TControl::Native {
  TabSheetNative() : Native(new QWidget) {}
  // The page control places its pages itself.
  void attach(TWinControl*) override {}
  void applyCaption() override {
    auto* sheet = static_cast<TTabSheet*>(control);
    TPageControl* pc = sheet->PageControl();
    // Before the sheet joins a page control there is no tab to label. The caption stays stored,
    // and SetPageControl passes it to addTab.
    if (!pc || !widget) return;
    QTabWidget* tabs = static_cast<PageControlNative&>(pc->native()).tabs();
    if (!tabs) return;
    const int i = tabs->indexOf(widget);
    if (i >= 0) tabs->setTabText(i, Q(caption));
  }
};
}  // namespace

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<TabSheetNative>()) {}

TTabSheet::~TTabSheet() {
  // Only the list of pages is corrected here. Qt drops the tab itself when the base destructor
  // deletes the page's widget.
  if (pageControl_) {
    auto& pages = pageControl_->pages_;
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
    pageControl_ = nullptr;
  }
}

// A parent that is not a page control gives a null cast, which takes the sheet out of its old page
// control before it gets the new parent. For a page control SetPageControl has already set the
// parent, and the last call returns at once.
void TTabSheet::SetParent(TWinControl* parent) {
  auto* pc = dynamic_cast<TPageControl*>(parent);
  SetPageControl(pc);
  TWinControl::SetParent(parent);
}

void TTabSheet::SetPageControl(TPageControl* pageControl) {
  if (pageControl == pageControl_) return;
  QWidget* page = native().widget;
  if (pageControl_) {
    auto& pages = pageControl_->pages_;
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
    // removeTab does not delete the page widget, so the sheet can move to another page control
    // with its contents.
    if (QTabWidget* tabs = static_cast<PageControlNative&>(pageControl_->native()).tabs(); tabs && page)
      tabs->removeTab(tabs->indexOf(page));
  }
  pageControl_ = pageControl;
  if (pageControl_) {
    // Both the list and the tab widget append, so the two keep the same order and PageIndex
    // matches the tab's position.
    pageControl_->pages_.push_back(this);
    if (QTabWidget* tabs = static_cast<PageControlNative&>(pageControl_->native()).tabs(); tabs && page)
      tabs->addTab(page, Q(Caption()));
  }
  // Parent and children list must agree with pageControl_. The base version is called because the
  // work on the pages is already done.
  if (Parent() != pageControl) TWinControl::SetParent(pageControl);
}

int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  const auto& pages = pageControl_->pages_;
  auto it = std::find(pages.begin(), pages.end(), this);
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<PageControlNative>()) {}

TPageControl::~TPageControl() {
  // The sheets may outlive this control. Their destructors would otherwise reach into a list of
  // pages that no longer exists.
  for (TTabSheet* sheet : pages_) sheet->pageControl_ = nullptr;
}

int TPageControl::PageCount() const { return static_cast<int>(pages_.size()); }

TTabSheet* TPageControl::Pages(int index) const {
  return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

TTabSheet* TPageControl::ActivePage() const {
  QTabWidget* tabs = static_cast<PageControlNative&>(native()).tabs();
  if (!tabs) return nullptr;
  // Qt knows only the widget in front, so the sheet that owns it is searched for.
  for (TTabSheet* sheet : pages_)
    if (sheet->native().widget == tabs->currentWidget()) return sheet;
  return nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
  QTabWidget* tabs = static_cast<PageControlNative&>(native()).tabs();
  // A sheet of another page control is ignored.
  if (tabs && page && page->PageControl() == this) tabs->setCurrentWidget(page->native().widget);
}

// --- TTrackBar ----------------------------------------------------------------------

namespace {
// The range and position kept here are what the getters return; the slider only displays them.
// Changes by the program go from the fields to the slider through apply, and changes by the user
// come back through valueChanged.
struct TrackBarNative : TControl::Native {
  TrackBarNative() : Native(new QSlider(Qt::Horizontal)) {
    QObject::connect(slider(), &QSlider::valueChanged, [this](int value) {
      // While apply runs, setRange may itself push the value into the new range and emit the
      // signal. Such echoes must not overwrite position or count as a move by the user.
      if (applying || value == position) return;
      // The user moved it: every scroll step is a change.
      position = value;
      Fire(static_cast<TTrackBar*>(control)->OnChange, control);
    });
    // The fields below already have their initial values here, so this replaces Qt's default range
    // with 0 to 10.
    apply();
  }
  QSlider* slider() const { return static_cast<QSlider*>(widget.data()); }

  int min = 0;
  int max = 10;
  int position = 0;
  int frequency = 1;
  TTickStyle tickStyle = TTickStyle::tsAuto;
  TTickMark tickMarks = TTickMark::tmBottomRight;
  bool applying = false;

  void apply() {
    QSlider* s = slider();
    if (!s) return;
    applying = true;
    s->setRange(min, max);
    s->setValue(position);
    applying = false;
    applyTicks();
  }
  void applyTicks() {
    QSlider* s = slider();
    if (!s) return;
    if (tickStyle == TTickStyle::tsNone) {
      s->setTickPosition(QSlider::NoTicks);
      return;
    }
    s->setTickPosition(tickMarks == TTickMark::tmBoth      ? QSlider::TicksBothSides
                       : tickMarks == TTickMark::tmTopLeft ? QSlider::TicksAbove
                                                           : QSlider::TicksBelow);
    if (tickStyle == TTickStyle::tsManual) {
      // Marks at the two ends only.
      const long long span = static_cast<long long>(max) - min;
      s->setTickInterval(span > 0 ? static_cast<int>(std::min<long long>(span, INT32_MAX)) : 1);
    } else {
      // An interval of 0 would let Qt choose its own spacing, so at least 1 is passed.
      s->setTickInterval(std::max(1, frequency));
    }
  }
};
}  // namespace

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<TrackBarNative>()) {}
TTrackBar::~TTrackBar() = default;

int TTrackBar::Min() const { return static_cast<TrackBarNative&>(native()).min; }
int TTrackBar::Max() const { return static_cast<TrackBarNative&>(native()).max; }
int TTrackBar::Position() const { return static_cast<TrackBarNative&>(native()).position; }

// A maximum below the minimum is raised to it, which keeps min <= max as std::clamp requires here
// and in SetPosition. The position is pulled into the new range: at 8 in 0 to 10, a change to 0 to
// 5 gives 5 and one OnChange. Fields and slider are settled before the handler runs.
void TTrackBar::SetRange(int min, int max) {
  auto& n = static_cast<TrackBarNative&>(native());
  if (max < min) max = min;
  n.min = min;
  n.max = max;
  const int moved = std::clamp(n.position, min, max);
  const bool changed = moved != n.position;
  n.position = moved;
  n.apply();
  // Called directly: an error of the handler reaches whoever changed the range.
  if (changed && OnChange) {
    const TNotifyEvent handler = OnChange;
    handler(this);
  }
}

// The other end gives way when passed: SetMin(20) on 0 to 10 gives 20 to 20, and SetMax(-5) gives
// -5 to -5.
void TTrackBar::SetMin(int v) { SetRange(v, std::max(v, Max())); }
void TTrackBar::SetMax(int v) { SetRange(std::min(v, Min()), v); }

void TTrackBar::SetPosition(int v) {
  auto& n = static_cast<TrackBarNative&>(native());
  v = std::clamp(v, n.min, n.max);
  // Compared after clamping, so asking for 15 while already at a maximum of 10 changes nothing and
  // does not call OnChange.
  if (v == n.position) return;
  n.position = v;
  n.apply();
  if (OnChange) {
    const TNotifyEvent handler = OnChange;
    handler(this);
  }
}

void TTrackBar::SetOrientation(TTrackBarOrientation o) {
  QSlider* s = static_cast<TrackBarNative&>(native()).slider();
  if (!s) return;
  // Both inversions are also cleared again when the slider is turned back to horizontal.
  const bool vertical = o == TTrackBarOrientation::trVertical;
  s->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
  // A vertical slider has its lowest value at the top; the arrow keys and the
  // wheel move the thumb the way they point.
  s->setInvertedAppearance(vertical);
  s->setInvertedControls(vertical);
}

void TTrackBar::SetFrequency(int f) {
  auto& n = static_cast<TrackBarNative&>(native());
  // Kept as given; applyTicks raises it to 1 where needed and uses it only when the style is
  // neither tsNone nor tsManual.
  n.frequency = f;
  n.applyTicks();
}

void TTrackBar::SetLineSize(int step) {
  // The step is held by the Qt slider alone, not in TrackBarNative.
  if (QSlider* s = static_cast<TrackBarNative&>(native()).slider()) s->setSingleStep(step);
}

void TTrackBar::SetPageSize(int step) {
  if (QSlider* s = static_cast<TrackBarNative&>(native()).slider()) s->setPageStep(step);
}

void TTrackBar::SetTickMarks(TTickMark marks) {
  auto& n = static_cast<TrackBarNative&>(native());
  // Remembered even while the style is tsNone, so the chosen side appears once the marks are
  // switched on.
  n.tickMarks = marks;
  n.applyTicks();
}

void TTrackBar::SetTickStyle(TTickStyle style) {
  auto& n = static_cast<TrackBarNative&>(native());
  n.tickStyle = style;
  n.applyTicks();
}
