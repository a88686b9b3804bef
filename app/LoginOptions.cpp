#include "app/LoginOptions.h"

#include "platform/files/autostart.h"
#include "platform/files/executable.h"
#include "platform/forms/check_box.h"
#include "platform/forms/forms.h"

void MakeStartAtLoginOption(TComponent* owner, TWinControl* page) {
  auto* box = new TCheckBox(owner);
  box->Name = "StartAtLogin";
  box->ReadState();
  box->SetParent(page);
  box->SetBounds(8, 4, 284, 22);
  box->SetCaption("ログイン時に起動");
  box->SetTabOrder(0);
  // What the desktop will do is what the entry says, not a setting of ours.
  box->SetChecked(platform::StartsAtLogin());
  box->OnClick = [box](TObject*) {
    const std::string error = platform::SetStartAtLogin(box->Checked(), platform::ExecutablePath());
    box->SetChecked(platform::StartsAtLogin());
    if (!error.empty()) Application->ShowMessage("ログイン時の起動を設定できません（" + error + "）");
  };
}
