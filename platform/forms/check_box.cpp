/*
 * Puts a Qt check box behind the form control. A user's click goes through Fire to OnClick, while
 * the tick is kept only in the Qt widget, which Checked and SetChecked read and write.
 */
#include "platform/forms/check_box.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include "platform/forms/native.h"

using namespace platform::forms;

namespace {
struct CheckBoxNative : TControl::Native {
  CheckBoxNative() : Native(new QCheckBox) {
    auto* box = static_cast<QCheckBox*>(widget.data());
    // Qt emits clicked after the tick has flipped, so OnClick reads the new state.
    QObject::connect(box, &QCheckBox::clicked, [this] { Fire(control->OnClick, control); });
  }
  void applyCaption() override { static_cast<QCheckBox*>(widget.data())->setText(Q(caption)); }
};

QCheckBox* box(const TCheckBox& c) { return static_cast<QCheckBox*>(c.native().widget.data()); }
}  // namespace

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<CheckBoxNative>()) {}

bool TCheckBox::Checked() const { return box(*this) && box(*this)->isChecked(); }

void TCheckBox::SetChecked(bool checked) {
  if (!box(*this)) return;
  const QSignalBlocker quiet(box(*this));
  box(*this)->setChecked(checked);
}
