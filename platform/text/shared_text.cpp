#include "platform/text/shared_text.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// The shared texts that are alive, by the address of their bytes. A text
// leaves the table when its last holder lets it go.
struct Registry {
  std::mutex mutex;
  std::map<const char*, std::weak_ptr<const std::string>> texts;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: texts may outlive static destruction
  return *r;
}

}  // namespace

SharedText ShareText(std::string text) {
  auto* owned = new std::string(std::move(text));
  const char* key = owned->data();
  SharedText shared(owned, [key](const std::string* s) {
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      r.texts.erase(key);
    }
    delete s;
  });
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.texts[key] = shared;
  return shared;
}

SharedText FindSharedText(const char* data, std::size_t size) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.texts.find(data);
  if (it == r.texts.end()) return nullptr;
  SharedText text = it->second.lock();
  return text && text->size() == size ? text : nullptr;
}
