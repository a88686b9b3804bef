#pragma once
// The component base: ownership, removal notices, the loading and design
// states, string lists and event slots. Plain C++.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/shared_text.h"
#include "platform/vcl/sysutils.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event slot: a bound method (an object and one of its methods). Empty when
// unassigned; callers test it before calling.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TOperation { opInsert, opRemove };

// Component states (a set of flags).
enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csDesigning = 1u << 2,
  csDestroying = 1u << 3,
};

class TComponent : public TObject {
 public:
  // The owner (may be null) frees this component when it is destroyed. A
  // component made while its owner is loading starts in the loading state.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }

  std::string Name;

  unsigned ComponentState() const { return state_; }
  bool Loading() const { return state_ & csLoading; }
  bool Designing() const { return state_ & csDesigning; }
  bool Destroying() const { return state_ & csDestroying; }

  // Design mode: the component is hosted by a layout designer and touches
  // nothing of the desktop. Set on a component and all it owns; a component
  // made with a designing owner is designing from its construction on.
  void SetDesigning(bool designing);

  // The layout loader calls ReadState before it fills a component's
  // properties (it sets csLoading and csReading) and Loaded when the whole
  // layout has been read (it clears csLoading).
  virtual void ReadState();
  virtual void Loaded();

  // Removal notices: AComponent is being inserted or removed. The base passes
  // a removal on to every owned component and forgets AComponent as a
  // subscriber.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Ask AComponent to send this component a removal notice when it goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Frees the owned components, last created first. The destructor does it
  // too; a class whose owned components need the derived object alive while
  // they go (a form and its controls) calls it first in its own destructor.
  void DestroyComponents();

 protected:
  // Marks the start of destruction; called first by derived destructors that
  // must act before the base tears down (optional).
  void Destroying_();

 private:
  void insertComponent(TComponent* c);
  void removeComponent(TComponent* c);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  unsigned state_ = 0;
};

// The application's error report: called from inside a catch block with the
// object whose handler failed, it shows the exception being handled (the
// application object installs the message box; without one the message goes to
// standard error). Components that catch a failure of an event handler they
// called hand it on through this.
void HandleApplicationException(TObject* Sender);
using TExceptionReporter = std::function<void(TObject* Sender, const std::exception& E)>;
// Installs the report; returns the previous one.
TExceptionReporter SetApplicationExceptionReporter(TExceptionReporter reporter);

// An index outside a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A list of 8-bit texts. TStringList keeps its own lines; controls (a memo's
// lines, a list box's items) implement it over their widgets.
class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s) = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  // Replaces all lines at once (one update of a control).
  virtual void SetLines(const std::vector<std::string>& lines);

  int Add(const std::string& s);
  std::string operator[](int index) const { return Get(index); }
  // Copies the lines of `other`; a list that holds its lines as one shared
  // text (HeldText) gives a string list a reference to it instead.
  void Assign(const TStrings& other);
  virtual std::vector<std::string> Lines() const;
  // The first index of s (exact comparison), or -1.
  int IndexOf(const std::string& s) const;
  // Every line followed by CR LF, the last one too; empty for no lines.
  std::string Text() const;
  // Text() as a shared text: the one the list holds, or a new one.
  virtual SharedText Joined() const;
  // The lines as Text() gives them, when the list already holds them that way
  // (a big text is handed on without being copied); null otherwise.
  virtual SharedText HeldText() const { return nullptr; }
  // Splits at CR, LF and CR LF; the previous lines are lost.
  virtual void SetText(const std::string& text);
  // Reads the file as text in whatever encoding it has (ReadTextFile) and
  // splits it as SetText does; the lines are replaced only when the whole file
  // was read. Raises EInOutError with the file name and the reason when it
  // cannot be read or is no text.
  virtual void LoadFromFile(const std::string& fileName);
};

// A list of lines. It keeps them either one by one or, when it was given a
// shared text (Assign from a list that holds one, SetJoined), as that text,
// split into lines only when a single line is asked for or changed.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  int Count() const override { return joined_ && !split_ ? joinedCount_ : static_cast<int>(items_.size()); }
  std::string Get(int index) const override { return Items().at(static_cast<std::size_t>(index)); }
  void Put(int index, const std::string& s) override { Own().at(static_cast<std::size_t>(index)) = s; }
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  void SetLines(const std::vector<std::string>& lines) override { Own() = lines; }
  void SetLines(std::vector<std::string>&& lines) { Own() = std::move(lines); }
  // Takes `text` (lines each followed by CR LF, as Text() gives them) and its
  // number of lines as the list's lines.
  void SetJoined(SharedText text, int count);
  SharedText HeldText() const override { return joined_; }
  // Made once and kept until the lines change.
  SharedText Joined() const override;
  const std::vector<std::string>& Items() const;

 private:
  // The lines one by one, to be changed: the shared text is let go.
  std::vector<std::string>& Own();

  mutable std::vector<std::string> items_;
  mutable SharedText joined_;  // the lines as one text, when the list was given one or made it
  mutable int joinedCount_ = 0;
  mutable bool split_ = true;  // items_ holds the lines (always, without a shared text)
};
