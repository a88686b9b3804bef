#include "platform/vcl/classes.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/text/line_text.h"
#include "platform/text/text_file.h"
#include "platform/text/utf8.h"

TComponent::TComponent(TComponent* AOwner) {
  if (!AOwner) return;
  // A component made while its owner's layout is read is part of that layout:
  // it is loading too, until the loader calls its Loaded.
  if (AOwner->Loading()) state_ |= csLoading | csReading;
  AOwner->insertComponent(this);
}

TComponent::~TComponent() {
  Destroying_();
  // Everyone that asked for a notice hears of this component's removal.
  while (!freeNotifies_.empty()) {
    TComponent* c = freeNotifies_.back();
    freeNotifies_.pop_back();
    c->RemoveFreeNotification(this);
    c->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->removeComponent(this);
}

void TComponent::DestroyComponents() {
  state_ |= csDestroying;
  while (!components_.empty()) {
    TComponent* c = components_.back();
    delete c;  // its destructor removes it from components_
  }
}

void TComponent::Destroying_() { state_ |= csDestroying; }

void TComponent::SetDesigning(bool designing) {
  if (designing)
    state_ |= csDesigning;
  else
    state_ &= ~csDesigning;
  for (TComponent* c : components_) c->SetDesigning(designing);
}

void TComponent::ReadState() { state_ |= csLoading | csReading; }

void TComponent::Loaded() { state_ &= ~(csLoading | csReading); }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent) {
    auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent);
    if (it != freeNotifies_.end()) freeNotifies_.erase(it);
  }
  // Copy: a notice may destroy or add components.
  const std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned)
    if (c != AComponent) c->Notification(AComponent, Operation);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(AComponent->freeNotifies_.begin(), AComponent->freeNotifies_.end(), this) ==
      AComponent->freeNotifies_.end())
    AComponent->freeNotifies_.push_back(this);
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end())
    freeNotifies_.push_back(AComponent);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  auto& mine = freeNotifies_;
  mine.erase(std::remove(mine.begin(), mine.end(), AComponent), mine.end());
  if (AComponent) {
    auto& theirs = AComponent->freeNotifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
  }
}

void TComponent::insertComponent(TComponent* c) {
  components_.push_back(c);
  c->owner_ = this;
  // A component made inside a designer is hosted by the designer too.
  if (Designing()) c->SetDesigning(true);
  Notification(c, TOperation::opInsert);
}

void TComponent::removeComponent(TComponent* c) {
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
  c->owner_ = nullptr;
  // The owner and every sibling hear of the removal.
  Notification(c, TOperation::opRemove);
}

namespace {
TExceptionReporter& reporter() {
  static TExceptionReporter r;
  return r;
}
}  // namespace

void HandleApplicationException(TObject* Sender) {
  try {
    throw;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (reporter())
      reporter()(Sender, e);
    else
      std::fprintf(stderr, "%s\n", platform::text::PrintableText(e.what()).c_str());
  } catch (...) {
    const Exception unknown("Unknown error");
    if (reporter())
      reporter()(Sender, unknown);
    else
      std::fprintf(stderr, "%s\n", unknown.what());
  }
}

TExceptionReporter SetApplicationExceptionReporter(TExceptionReporter r) {
  return std::exchange(reporter(), std::move(r));
}

void TStrings::SetLines(const std::vector<std::string>& lines) {
  Clear();
  for (const auto& line : lines) Insert(Count(), line);
}

int TStrings::Add(const std::string& s) {
  Insert(Count(), s);
  return Count() - 1;
}

void TStrings::Assign(const TStrings& other) {
  if (&other == this) return;
  // A plain list takes a reference to a held text, or else the copy itself
  // instead of a copy of it: the text handed to the speech component may be
  // many megabytes.
  if (auto* list = dynamic_cast<TStringList*>(this)) {
    if (SharedText held = other.HeldText())
      list->SetJoined(std::move(held), other.Count());
    else
      list->SetLines(other.Lines());
  } else {
    SetLines(other.Lines());
  }
}

std::vector<std::string> TStrings::Lines() const {
  std::vector<std::string> lines;
  const int n = Count();
  lines.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) lines.push_back(Get(i));
  return lines;
}

int TStrings::IndexOf(const std::string& s) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (Get(i) == s) return i;
  return -1;
}

std::string TStrings::Text() const {
  if (SharedText held = HeldText()) return *held;
  std::string out;
  // A plain string list is joined in one allocation: Speak on a text of many
  // megabytes must return at once.
  if (const auto* list = dynamic_cast<const TStringList*>(this)) {
    std::size_t size = 0;
    for (const auto& line : list->Items()) size += line.size() + 2;
    out.reserve(size);
    for (const auto& line : list->Items()) {
      out += line;
      out += "\r\n";
    }
    return out;
  }
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    out += Get(i);
    out += "\r\n";
  }
  return out;
}

SharedText TStrings::Joined() const {
  if (SharedText held = HeldText()) return held;
  return ShareText(Text());
}

void TStrings::SetText(const std::string& text) { SetLines(SplitLineText(*MakeLineText(text).text)); }

void TStrings::LoadFromFile(const std::string& fileName) { SetText(ReadTextFile(fileName)); }

void TStringList::Insert(int index, const std::string& s) {
  std::vector<std::string>& items = Own();
  items.insert(items.begin() + std::clamp(index, 0, static_cast<int>(items.size())), s);
}

void TStringList::Delete(int index) {
  std::vector<std::string>& items = Own();
  items.erase(items.begin() + index);
}

void TStringList::Clear() {
  joined_.reset();
  items_.clear();
  split_ = true;
}

void TStringList::SetJoined(SharedText text, int count) {
  items_.clear();
  joined_ = std::move(text);
  joinedCount_ = joined_ ? count : 0;
  split_ = !joined_;
}

const std::vector<std::string>& TStringList::Items() const {
  if (!split_) {
    items_ = SplitLineText(*joined_);
    split_ = true;
  }
  return items_;
}

SharedText TStringList::Joined() const {
  if (!joined_) {
    joined_ = ShareText(Text());
    joinedCount_ = static_cast<int>(items_.size());
  }
  return joined_;
}

std::vector<std::string>& TStringList::Own() {
  Items();
  joined_.reset();
  return items_;
}
