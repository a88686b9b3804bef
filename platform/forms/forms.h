#pragma once
// The window framework the reader window is built from: the application object,
// forms, the controls of the layout, menus, icons, image lists and timers, over
// Qt 6 Widgets. Geometry is absolute, in pixels, relative to the parent's client
// area, as the layout gives it. Texts are UTF-8.
//
// Every object here belongs to the GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/threads.h"
#include "platform/win/winapi.h"

class TWinControl;
class TForm;
namespace platform::forms {
class FormWindow;
}
class TImageList;
class TTabSheet;
class TPageControl;

// --- Graphics -----------------------------------------------------------------

using TColor = std::uint32_t;  // 0x00BBGGRR, or a system colour below
constexpr TColor clBlack = 0x000000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBtnFace = 0xFF00000F;     // the desktop's button face
constexpr TColor clWindowText = 0xFF000008;  // the desktop's window text

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

constexpr int DEFAULT_CHARSET = 1;
constexpr int SHIFTJIS_CHARSET = 128;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // pixels
  TColor Color = clWindowText;
  unsigned Style = 0;  // TFontStyle bits
  int Charset = DEFAULT_CHARSET;
};

// An icon image. Handle() is 0 while the icon is empty. OnChange fires when the
// image changes (LoadFromXpm, Assign, ReleaseHandle).
class TIcon : public TObject {
 public:
  TIcon();
  ~TIcon() override;
  // Loads the image from XPM data (the program's own icons are compiled in).
  void LoadFromXpm(const char* const* xpm);
  // Copies the image of `source`; an empty source empties this icon.
  void Assign(const TIcon* source);
  // Lets the image go: the icon is empty afterwards.
  void ReleaseHandle();
  bool Empty() const { return handle_ == nullptr; }
  HICON Handle() const { return handle_; }
  int Width() const;
  int Height() const;
  TNotifyEvent OnChange;

 private:
  HICON handle_ = nullptr;
};

// Images of one size, by index.
class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;
  int Width = 16;
  int Height = 16;
  // Appends an image from XPM data; returns its index.
  int AddXpm(const char* const* xpm);
  int Count() const { return static_cast<int>(images_.size()); }
  // The image at `index` as an icon handle, or null.
  HICON Image(int index) const;

 private:
  std::vector<HICON> images_;
};

// --- Menus --------------------------------------------------------------------

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;
  std::string Caption;  // "-" makes the item a separator line
  int ImageIndex = -1;
  bool Checked = false;
  bool Enabled = true;
  TNotifyEvent OnClick;
  // What a click on the item does: calls OnClick when assigned.
  virtual void Click();
};

enum class TMenuAutoFlag { maAutomatic, maManual };

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;
  // Appends an item (the menu does not own it; its owner frees it).
  void Add(TMenuItem* item);
  const std::vector<TMenuItem*>& Items() const { return items_; }
  // The image list the items' ImageIndex refers to; may be null.
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* images);
  // maManual: captions are shown exactly as written, no access keys added.
  TMenuAutoFlag AutoHotkeys = TMenuAutoFlag::maAutomatic;
  // Shows the menu at the screen position and returns when it closes (the
  // chosen item's OnClick has run by then).
  void Popup(int X, int Y);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::vector<TMenuItem*> items_;
  TImageList* images_ = nullptr;
};

// --- Controls -----------------------------------------------------------------

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A visible control. Every control is a window of its own; Handle() names it.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int v);
  void SetTop(int v);
  void SetBounds(int left, int top, int width, int height);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  virtual void SetVisible(bool visible);
  std::string Hint() const;
  void SetHint(const std::string& hint);
  bool ShowHint() const;
  void SetShowHint(bool show);
  const TFont& Font() const;
  void SetFont(const TFont& font);
  TColor Color() const;
  void SetColor(TColor color);
  TAlign Align() const;
  void SetAlign(TAlign align);
  int TabOrder() const;
  void SetTabOrder(int order);

  TNotifyEvent OnClick;

  // The control's window (made on demand).
  HWND Handle();
  bool HandleAllocated() const;

  // Inside the platform: the native object behind the control.
  void* NativeWidget() const;
  struct Native;
  Native& native() const { return *native_; }

 protected:
  // Controls of a kind make their own native object.
  TControl(TComponent* AOwner, std::unique_ptr<Native> native);

 private:
  std::unique_ptr<Native> native_;
  TWinControl* parent_ = nullptr;
};

// A control that can hold other controls.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);

 protected:
  TWinControl(TComponent* AOwner, std::unique_ptr<Native> native);
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* AOwner);
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  bool AutoSize = true;
};

class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* AOwner);
  ~TListBox() override;
  TStrings& Items();
  // -1 when nothing is selected. Setting it selects without calling OnClick;
  // an index outside the list selects nothing.
  int ItemIndex() const;
  void SetItemIndex(int index);
  bool Selected(int index) const;
  int ItemHeight() const;
  void SetItemHeight(int height);
  // OnClick (inherited) fires for every change of the selection by the user,
  // with the mouse or the keyboard.

 private:
  struct ItemList;
  std::unique_ptr<ItemList> items_;
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line text box. Positions in it (SelStart, SelLength) count its text
// as UTF-16 code units, so a character beyond U+FFFF counts two, and each line
// break counts one.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;
  TStrings& Lines();
  void SetScrollBars(TScrollStyle style);

  // The selection: where it starts (the caret, when nothing is selected) and
  // how long it is. Setting SelStart empties the selection there; setting
  // SelLength selects that many from SelStart, with the caret at its end. Both
  // are kept inside the text. The memo's own events are not called for them.
  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);
  // The selected text; a line break in it reads as CR LF.
  std::string SelText() const;
  // Scrolls the memo so that the selection (at least its end) is in view.
  void ScrollCaret();

  // The user changed the text (typing, pasting, cutting, undo). Changes the
  // program makes through Lines() do not call it.
  TNotifyEvent OnChange;
  // The user moved the caret or changed the selection, with the mouse or the
  // keyboard (typing moves the caret too).
  TNotifyEvent OnSelectionChange;

 private:
  struct LineList;
  std::unique_ptr<LineList> lines_;
};

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  TPageControl* PageControl() const { return pageControl_; }
  // Adds the sheet as the last page of `pageControl` (null: takes it off its
  // page control).
  void SetPageControl(TPageControl* pageControl);
  // A page control as the parent makes the sheet its last page.
  void SetParent(TWinControl* parent) override;
  int PageIndex() const;

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
};

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  int PageCount() const;
  TTabSheet* Pages(int index) const;
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);

 private:
  friend class TTabSheet;
  std::vector<TTabSheet*> pages_;
};

enum class TTrackBarOrientation { trHorizontal, trVertical };
enum class TTickMark { tmBottomRight, tmTopLeft, tmBoth };
enum class TTickStyle { tsNone, tsAuto, tsManual };

// A slider. Whenever its position changes (the user moved it, or the position
// or the range was set), OnChange is called; a range change that keeps the
// position inside the new range does not move it and calls nothing, one that
// leaves it outside moves it to the nearer end, which calls OnChange.
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  ~TTrackBar() override;
  int Min() const;
  int Max() const;
  int Position() const;
  // A minimum above the maximum raises the maximum with it; a maximum below
  // the minimum lowers the minimum with it.
  void SetMin(int v);
  void SetMax(int v);
  // Sets both ends at once, whatever the previous range; a maximum below the
  // minimum is taken as the minimum.
  void SetRange(int min, int max);
  void SetPosition(int v);
  void SetOrientation(TTrackBarOrientation o);
  void SetFrequency(int f);
  void SetLineSize(int step);  // arrow keys
  void SetPageSize(int step);
  void SetTickMarks(TTickMark marks);
  void SetTickStyle(TTickStyle style);
  TNotifyEvent OnChange;
};

// A box that takes one key combination as the user presses it: a click in
// it, then the keys. Its text is the toolkit's portable key text
// ("Ctrl+Alt+R"), empty for none.
class THotKey : public TWinControl {
 public:
  explicit THotKey(TComponent* AOwner);
  std::string KeyText() const;
  // Shows `text` (empty: none); calls nothing.
  void SetKeyText(const std::string& text);
  // The user pressed a key combination, which the box now shows; the box then
  // gives up the keyboard.
  TNotifyEvent OnChange;
  // The box took the keyboard (the keys pressed now are the box's), and gave
  // it up again.
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
};

// --- Forms --------------------------------------------------------------------

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

// A top-level window. Its desktop events (close button, minimise, activation,
// dropped files) arrive as messages (WM_SYSCOMMAND, WM_ACTIVATE, WM_DROPFILES)
// through the window's current procedure (GetWindowLongA(Handle(),
// GWL_WNDPROC)), which is the form's WndProc until something replaces it.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnActivate;
  TCloseEvent OnClose;

  TIcon* Icon() const { return icon_.get(); }
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  void SetBorderStyle(TFormBorderStyle style);
  void SetBorderIcons(unsigned icons);  // TBorderIcon bits

  // Shows (OnShow runs first) or hides the window. While the form's layout is
  // loading, the value is only remembered and applied after OnCreate.
  void SetVisible(bool visible) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Asks OnClose; unless the action is caNone, hides the window, and when this
  // is the application's main form, terminates the application.
  void Close();

 protected:
  // Builds the form from its layout: `readLayout` creates the components
  // (owner: this form) and sets their properties while every component is in
  // the loading state; then each component's Loaded runs in creation order,
  // then OnCreate, then, when the layout made the form visible, the form is
  // shown. Call it from the derived form's constructor.
  void LoadLayout(const std::function<void()>& readLayout);

  // The form's own window procedure. WM_SYSCOMMAND goes to WMSysCommand,
  // WM_ACTIVATE to OnActivate; everything else to DefaultHandler.
  virtual void WndProc(TMessage& Message);
  virtual void WMSysCommand(TMessage& Message);
  // The default handling of a message (minimise, close, ...).
  void DefaultHandler(TMessage& Message);

 private:
  friend class platform::forms::FormWindow;
  // The window became the active one, or stopped being it: WM_ACTIVATE.
  void setActive(bool active);
  // The desktop minimised the window: the procedure decides what happens.
  void desktopMinimized();
  void minimize();
  void applyWindowFlags();

  std::unique_ptr<TIcon> icon_;
  bool visibleAfterLoad_ = false;
  bool active_ = false;
  bool minimizing_ = false;
  bool minimizeDone_ = false;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  unsigned borderIcons_ = biSystemMenu | biMinimize | biMaximize;
};

// --- The application ----------------------------------------------------------

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Starts the GUI: the desktop connection, the hidden application window, COM
  // for this thread.
  void Initialize();
  std::string Title() const;
  // The text of the application's hidden window and the caption of its
  // message boxes.
  void SetTitle(const std::string& title);

  // Creates a form owned by the application. `Reference` is set before the
  // form's construction begins, so the form's creation code can use it. The
  // first form created becomes the main form.
  // The first form becomes the main form as soon as its construction begins,
  // so that a close during its creation (an error shown while it is made)
  // already ends the application.
  template <class T>
  void CreateForm(T*& Reference) {
    void* memory = ::operator new(sizeof(T));
    Reference = static_cast<T*>(memory);
    const bool first = !mainForm_;
    nextIsMainForm_ = first;
    try {
      new (memory) T(this);
    } catch (...) {
      nextIsMainForm_ = false;
      if (first) mainForm_ = nullptr;
      Reference = nullptr;
      ::operator delete(memory);
      throw;
    }
    nextIsMainForm_ = false;
    formCreated(Reference);
  }

  TForm* MainForm() const { return mainForm_; }
  bool ShowMainForm = true;
  // Runs the message loop until Terminate; returns at once when Terminate was
  // asked before.
  void Run();
  // Asks the message loop to end.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Dispatches every waiting message.
  void ProcessMessages();
  // Shows the exception being handled (call inside a catch block) in a message
  // box titled with the application's title, its text ending with a full stop.
  void HandleException(TObject* Sender);
  // Shows `text` in a message box titled with the application's title.
  void ShowMessage(const std::string& text);
  // The full path of the running executable.
  std::string ExeName() const;
  // The hidden application window: a real unmapped top-level X window of class
  // "TApplication" whose title is the application's title.
  HWND Handle();
  TIcon* Icon() const { return icon_.get(); }

 private:
  friend class TForm;
  void formCreated(TForm* form);
  // Called by every form's constructor: the form that CreateForm makes first
  // is the main form from then on.
  void formConstructing(TForm* form);
  void showError(const std::string& message);
  struct Native;
  std::unique_ptr<Native> native_;
  std::unique_ptr<TIcon> icon_;
  TForm* mainForm_ = nullptr;
  bool nextIsMainForm_ = false;
  bool terminated_ = false;
  std::string title_;
  HWND handle_ = nullptr;
};

// The one application object.
extern TApplication* Application;

// --- Runtime services ----------------------------------------------------------

// The command line: ParamStr(0) is the executable's path, 1.. the parameters.
int ParamCount();
std::string ParamStr(int index);

// The key state of the program's own input: negative (high bit set) while the
// key is down. VK_MENU is Alt.
constexpr int VK_MENU = 0x12;
std::int16_t GetKeyState(int virtualKey);

// Shell: opens a web address or a "mailto:" address with the desktop's URL
// opener (never through a shell). Returns a value above 32 on success.
constexpr int SW_SHOW = 5;
std::intptr_t ShellExecuteA(HWND owner, const char* operation, const char* file, const char* parameters,
                            const char* directory, int showCommand);
HWND GetDesktopWindow();

namespace platform::forms {
// The message box the application shows its errors and messages in: a modal
// box with `title` and `text` that returns when the user closes it. Tests
// replace it with a recorder. Returns the previous one; null restores the
// desktop's box.
using MessageBoxFunction = std::function<void(const std::string& title, const std::string& text, bool error)>;
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction show);

// What ShellExecuteA hands a web address, a "mailto:" address or a file to:
// the desktop's URL opener unless replaced (tests record the URL). Returns
// whether the opener took it. Returns the previous one; null restores the
// desktop's opener.
using UrlOpener = std::function<bool(const std::string& url)>;
UrlOpener SetUrlOpener(UrlOpener open);

// Makes ParamCount and ParamStr(1..) answer `parameters` (the program's own
// path not included) instead of the process's command line, for the lifetime of
// the object. For tests; scopes nest.
class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(std::vector<std::string> parameters);
  ~ScopedCommandLine();
  ScopedCommandLine(const ScopedCommandLine&) = delete;
  ScopedCommandLine& operator=(const ScopedCommandLine&) = delete;

 private:
  const std::vector<std::string>* previous_;
  std::vector<std::string> parameters_;
};
}  // namespace platform::forms
