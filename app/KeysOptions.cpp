// The keys of the reader's actions, set in the window: a button on the fifth
// page opens a small dialog with one row per action (the key, pressed to set
// it; clear; back to the default). A key set there is taken from the desktop
// at once. While a key box has the keyboard, the keys are let go, so that
// pressing one of them there sets it instead of running its action.
#include "app/KeysOptions.h"

#include <optional>
#include <string>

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

// Where the keys cannot be had in this session, the way that is left.
const char* const NoGlobalKeysNote =
    "このデスクトップでは、ここで設定したキーは使えません。\n"
    "デスクトップのショートカット設定で「quilltalk --read-selection」\n"
    "などのコマンドをキーに割り当ててください。";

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
}

void TKeysDialog::Refresh() {
  for (std::size_t i = 0; i < ReaderActionCount; ++i) Keys[i]->SetKeyText(ReaderSettings.Keys[i]);
  if (platform::keys::GlobalKeySupport() == platform::keys::KeySupport::kNone)
    Note->SetCaption(NoGlobalKeysNote);
  else if (platform::keys::GlobalKeySupport() == platform::keys::KeySupport::kPortal)
    Note->SetCaption("キーはデスクトップに登録されます。\nデスクトップが別のキーを選ぶこともあります。");
  else
    Note->SetCaption(FReader->KeysProblem());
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
  TButton* close = Place<TButton>(this, this, 316, 180, 76, 24);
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
  if (platform::keys::GlobalKeySupport() == platform::keys::KeySupport::kNone)
    KeysNote->SetCaption("このデスクトップではキーはデスクトップの設定で");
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
