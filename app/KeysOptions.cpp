// The keys of the reader's actions, set in the window: a button on the fifth
// page opens a small dialog with one row per action (the key, pressed to set
// it; clear; back to the default). A key set there is taken from the desktop
// at once. While a key box has the keyboard, the keys are let go, so that
// pressing one of them there sets it instead of running its action.
#include "app/KeysOptions.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/keys/desktop_shortcuts.h"
#include "platform/keys/global_keys.h"

namespace {

template <class T>
T* Place(TComponent* owner, TWinControl* parent, int left, int top, int width, int height) {
  T* c = new T(owner);
  c->ReadState();
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

TFont PageFont() {
  TFont f;
  f.Name = "IPAPGothic";
  f.Height = 12;
  f.Charset = SHIFTJIS_CHARSET;
  return f;
}

using platform::keys::KeySupport;

// Where the keys cannot be had in this session, the way that is left.
const char* const NoGlobalKeysNote = "このデスクトップでは、ここで設定したキーは使えません。";
// Where they are taken through X but the desktop is a Wayland one.
const char* const XWaylandKeysNote =
    "Wayland のデスクトップでは、ここで設定したキーは\n"
    "X のプログラムのウィンドウが前面にあるときだけ働きます。";

// Whether the keys set here work everywhere on this desktop: where they do
// not, the dialog shows the commands to give the desktop's own shortcuts.
bool KeysWorkEverywhere() {
  const KeySupport support = platform::keys::GlobalKeySupport();
  return support == KeySupport::kX11 || support == KeySupport::kPortal;
}

// The program's actions as the desktop's shortcuts would run them.
std::vector<platform::keys::DesktopShortcut> ActionShortcuts() {
  std::vector<platform::keys::DesktopShortcut> shortcuts;
  for (std::size_t i = 0; i < ReaderActionCount; ++i)
    shortcuts.push_back({.id = ReaderActionNames[i],
                         .name = std::string("Quilltalk: ") + ReaderActionCaptions[i],
                         .arguments = std::string("--") + ReaderActionNames[i],
                         .key = platform::keys::NormalKeyText(ReaderSettings.Keys[i]).value_or("")});
  return shortcuts;
}

std::string CommandsText() {
  std::string text = "どこでも使うには、デスクトップのショートカット設定で\n次のコマンドをキーに割り当ててください。";
  for (std::size_t i = 0; i < ReaderActionCount; ++i)
    text += "\n" + platform::keys::DesktopShortcutCommand(std::string("--") + ReaderActionNames[i]);
  return text;
}

}  // namespace

TKeysDialog::TKeysDialog(TForm1* reader) : TForm(reader), FReader(reader) {
  LoadLayout([this] { ReadLayout(); });
}

void TKeysDialog::SetKey(std::size_t i, const std::string& text) {
  const std::optional<std::string> key = platform::keys::NormalKeyText(text);
  std::string refusal;
  if (!key) {
    refusal = "このキーは使えません。";
  } else if (!key->empty() && !platform::keys::HasCommandModifier(*key)) {
    refusal = "Ctrl、Alt または Super と組み合わせたキーにしてください。";
  } else if (!key->empty()) {
    for (std::size_t j = 0; j < ReaderActionCount; ++j)
      if (j != i && platform::keys::NormalKeyText(ReaderSettings.Keys[j]) == key)
        refusal = std::string("そのキーはすでに「") + ReaderActionCaptions[j] + "」に使われています。";
  }
  if (!refusal.empty()) {
    Keys[i]->SetKeyText(ReaderSettings.Keys[i]);
    Note->SetCaption(refusal);
    return;
  }
  ReaderSettings.Keys[i] = *key;
  Keys[i]->SetKeyText(*key);
  FReader->TakeReaderKeys(false);
  Refresh();
  // Shortcuts the user gave the desktop follow the keys set here.
  if (DesktopShortcuts && platform::keys::HasDesktopShortcuts()) AddDesktopShortcuts();
}

void TKeysDialog::AddDesktopShortcuts() {
  const platform::keys::DesktopShortcutsWritten written = platform::keys::WriteDesktopShortcuts(ActionShortcuts());
  Refresh();
  if (!written.written) {
    Note->SetCaption("GNOME のショートカットに登録できませんでした。");
    return;
  }
  std::string note = "GNOME のショートカットに登録しました。";
  if (!written.keysLeftOut.empty()) {
    std::string keys;
    for (const std::string& k : written.keysLeftOut) keys += (keys.empty() ? "" : "、") + k;
    note += "\nほかのショートカットが使っているキー (" + keys + ") は\nキーなしで登録しました。";
  }
  Note->SetCaption(note);
}

void TKeysDialog::RemoveDesktopShortcuts() {
  const bool removed = platform::keys::RemoveDesktopShortcuts();
  Refresh();
  Note->SetCaption(removed ? "GNOME のショートカットから削除しました。" : "GNOME のショートカットから削除できませんでした。");
}

void TKeysDialog::Refresh() {
  for (std::size_t i = 0; i < ReaderActionCount; ++i) Keys[i]->SetKeyText(ReaderSettings.Keys[i]);
  switch (platform::keys::GlobalKeySupport()) {
    case KeySupport::kNone:
      Note->SetCaption(NoGlobalKeysNote);
      break;
    case KeySupport::kPortal:
      Note->SetCaption("キーはデスクトップに登録されます。\nデスクトップが別のキーを選ぶこともあります。");
      break;
    case KeySupport::kXWayland:
      Note->SetCaption(XWaylandKeysNote + (FReader->KeysProblem().empty() ? "" : "\n" + FReader->KeysProblem()));
      break;
    case KeySupport::kX11:
      Note->SetCaption(FReader->KeysProblem());
      break;
  }
  if (Commands) Commands->SetCaption(CommandsText());
  if (RemoveShortcuts) RemoveShortcuts->SetEnabled(platform::keys::HasDesktopShortcuts());
}

void TKeysDialog::ReadLayout() {
  Name = "KeysDialog";
  SetCaption("キーの設定");
  SetClientSize(400, 210);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(biSystemMenu);
  SetFont(PageFont());
  OnClose = [this](TObject*, TCloseAction&) { FReader->TakeReaderKeys(false); };
  for (std::size_t i = 0; i < ReaderActionCount; ++i) {
    const int top = 10 + static_cast<int>(i) * 30;
    Place<TLabel>(this, this, 8, top + 4, 170, 16)->SetCaption(ReaderActionCaptions[i]);
    THotKey* key = Keys[i] = Place<THotKey>(this, this, 180, top, 110, 24);
    key->OnEnter = [](TObject*) { platform::keys::ReleaseGlobalKeys(); };
    key->OnExit = [this](TObject*) { FReader->TakeReaderKeys(false); };
    key->OnChange = [this, i](TObject*) { SetKey(i, Keys[i]->KeyText()); };
    TButton* clear = Place<TButton>(this, this, 296, top, 46, 24);
    clear->SetCaption("クリア");
    clear->OnClick = [this, i](TObject*) { SetKey(i, ""); };
    TButton* reset = Place<TButton>(this, this, 346, top, 46, 24);
    reset->SetCaption("既定");
    reset->OnClick = [this, i](TObject*) { SetKey(i, DefaultReaderKeys[i]); };
  }
  Note = Place<TLabel>(this, this, 8, 132, 384, 44);
  Note->SetFont([] {
    TFont f = PageFont();
    f.Color = clRed;
    return f;
  }());
  int bottom = 180;
  if (!KeysWorkEverywhere()) {
    // The commands, for the desktop's own shortcut settings; on GNOME the
    // dialog writes them there itself when the user asks.
    Commands = Place<TLabel>(this, this, 8, 180, 384, 96);
    Commands->Name = "Commands";
    bottom = 284;
    SetClientSize(400, 314);
    if (platform::keys::DesktopShortcutsOffered()) {
      DesktopShortcuts = Place<TButton>(this, this, 8, bottom, 140, 24);
      DesktopShortcuts->Name = "DesktopShortcuts";
      DesktopShortcuts->SetCaption("GNOME に登録");
      DesktopShortcuts->OnClick = [this](TObject*) { AddDesktopShortcuts(); };
      RemoveShortcuts = Place<TButton>(this, this, 154, bottom, 140, 24);
      RemoveShortcuts->Name = "RemoveShortcuts";
      RemoveShortcuts->SetCaption("GNOME から削除");
      RemoveShortcuts->OnClick = [this](TObject*) { RemoveDesktopShortcuts(); };
    }
  }
  TButton* close = Place<TButton>(this, this, 316, bottom, 76, 24);
  close->SetCaption("閉じる");
  close->OnClick = [this](TObject*) { Close(); };
}

void TForm1::MakeKeysOptions() {
  KeysButton = Place<TButton>(this, TabSheet5, 8, 124, 120, 25);
  KeysButton->Name = "KeysButton";
  KeysButton->SetCaption("キーの設定…");
  KeysButton->SetFont(PageFont());
  KeysButton->OnClick = [this](TObject* s) { KeysButtonClick(s); };
  KeysNote = Place<TLabel>(this, TabSheet5, 8, 156, 290, 28);
  KeysNote->Name = "KeysNote";
  KeysNote->SetFont(PageFont());
}

void TForm1::ShowKeysNote() {
  if (!KeysNote) return;
  if (platform::keys::GlobalKeySupport() == KeySupport::kNone)
    KeysNote->SetCaption("このデスクトップではキーはデスクトップの設定で");
  else if (platform::keys::GlobalKeySupport() == KeySupport::kXWayland)
    KeysNote->SetCaption("キーは X のウィンドウでだけ働きます");
  else if (!FKeysProblem.empty())
    KeysNote->SetCaption("使えないキーがあります");
  else
    KeysNote->SetCaption("");
}

void TForm1::KeysButtonClick(TObject* Sender) {
  if (!FKeysDialog) {
    FKeysDialog = new TKeysDialog(this);
    FKeysDialog->SetLeft(Left() + 20);
    FKeysDialog->SetTop(Top() + 40);
  }
  FKeysDialog->Refresh();
  FKeysDialog->Show();
}
