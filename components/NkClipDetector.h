#pragma once
// TNkClipDetector: reports every change of the clipboard's content through
// OnClipChange. While a handler is assigned it is a member of the clipboard
// viewer chain with a private window of its own, and passes the chain's
// messages on to the next member.

#include "platform/vcl/classes.h"
#include "platform/win/winapi.h"

class TNkClipDetector : public TComponent {
 public:
  explicit TNkClipDetector(TComponent* AOwner);
  ~TNkClipDetector() override;

  // True: the content that is on the clipboard when the detector joins the
  // chain is not reported; every later change is.
  bool IgnoreFirst() const { return FIgnoreFirst; }
  void SetIgnoreFirst(bool value) { FIgnoreFirst = value; }

  const TNotifyEvent& OnClipChange() const { return FOnClipChange; }
  // Assigning a handler joins the chain (unless already a member); assigning
  // none leaves it. Raises EOutOfResources when no private window can be made.
  void SetOnClipChange(TNotifyEvent value);

 protected:
  virtual void DoClipChange();

 private:
  void WndProc(TMessage& Message);

  HWND NextViewer = nullptr;
  TNotifyEvent FOnClipChange;
  bool JoiningChain = false;
  bool FIgnoreFirst = true;
  HWND WindowHandle = nullptr;
};
