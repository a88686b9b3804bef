// The hot key box: Qt's key sequence editor, cut to one key combination.
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequenceEdit>

#include "platform/forms/forms.h"
#include "platform/forms/native.h"

using platform::forms::Fire;
using platform::forms::Q;
using platform::forms::S;

namespace {

// Turns Qt's key sequence editor into a one-combination box. Key and focus events enter the editor
// subclass, and the native object's callbacks turn them into the control's OnEnter, OnChange and
// OnExit. A flag shared with the text setter keeps the program's own changes silent.
class OneKeyEdit : public QKeySequenceEdit {
 public:
  std::function<void()> entered, left;

 protected:
  void focusInEvent(QFocusEvent* e) override {
    QKeySequenceEdit::focusInEvent(e);
    if (entered) entered();
  }
  // One combination is the whole key: the editor would wait a second for
  // more before it tells.
  void keyPressEvent(QKeyEvent* e) override {
    QKeySequenceEdit::keyPressEvent(e);
    // Ctrl pressed alone leaves the sequence empty, so the box keeps the keyboard until a whole
    // combination such as Ctrl+R arrives.
    if (!keySequence().isEmpty()) clearFocus();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QKeySequenceEdit::focusOutEvent(e);
    if (left) left();
  }
};

struct HotKeyNative : TControl::Native {
  HotKeyNative() : Native(new OneKeyEdit) {
    auto* edit = static_cast<OneKeyEdit*>(widget.data());
    edit->entered = [this] { Fire(static_cast<THotKey*>(control)->OnEnter, control); };
    edit->left = [this] { Fire(static_cast<THotKey*>(control)->OnExit, control); };
    QObject::connect(edit, &QKeySequenceEdit::keySequenceChanged, edit, [this, edit](const QKeySequence& keys) {
      if (setting || keys.isEmpty()) return;
      // The first combination is the key.
      setting = true;
      // Setting the sequence can emit this same signal again, which the flag stops; "Ctrl+K,
      // Ctrl+C" becomes "Ctrl+K" before OnChange reads it.
      edit->setKeySequence(QKeySequence(keys[0]));
      setting = false;
      Fire(static_cast<THotKey*>(control)->OnChange, control);
      edit->clearFocus();
    });
  }
  // True while code, not the user, sets the sequence.
  bool setting = false;
};

}  // namespace

THotKey::THotKey(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<HotKeyNative>()) {}

// Portable text, the format SetKeyText parses; empty once the widget is gone.
std::string THotKey::KeyText() const {
  const auto* edit = static_cast<const QKeySequenceEdit*>(native().widget.data());
  return edit ? S(edit->keySequence().toString(QKeySequence::PortableText)) : std::string();
}

void THotKey::SetKeyText(const std::string& text) {
  auto& n = static_cast<HotKeyNative&>(native());
  auto* edit = static_cast<QKeySequenceEdit*>(n.widget.data());
  if (!edit) return;
  n.setting = true;
  edit->setKeySequence(QKeySequence::fromString(Q(text), QKeySequence::PortableText));
  n.setting = false;
}
