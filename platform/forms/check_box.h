#pragma once
// A check box: a caption with a box the user ticks or clears.

#include "platform/forms/forms.h"

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* AOwner);
  bool Checked() const;
  // Ticks or clears the box without calling OnClick.
  void SetChecked(bool checked);
  // OnClick (inherited) runs after the user has ticked or cleared the box.
};
