/*
 * Keeps a process-wide table from class id to factory and creates objects through it. A thread
 * must call CoInitializeEx before CoCreateInstance, which looks the class up under the table's
 * lock and runs its factory after letting go. Failures travel as HRESULTs until OleCheck turns one
 * into an exception.
 */
#include "platform/com/com.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return StringFromCLSID(a) < StringFromCLSID(b); }
};

struct ClassTable {
  std::mutex lock;
  std::map<GUID, ClassFactory, GuidLess> classes;
};

ClassTable& table() {
  static ClassTable t;
  return t;
}

thread_local bool comInitialized = false;
}  // namespace

std::string StringFromCLSID(const GUID& g) {
  // 38 characters and the terminating null.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

HRESULT CoInitializeEx(void*, DWORD) {
  if (comInitialized) return S_FALSE;
  comInitialized = true;
  return S_OK;
}

void CoUninitialize() { comInitialized = false; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!comInitialized) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (clsContext == 0) return E_INVALIDARG;
  ClassFactory factory;
  {
    std::lock_guard guard(table().lock);
    auto it = table().classes.find(clsid);
    // An empty factory counts as unregistered: ClassRegistration's destructor leaves one behind
    // when the class had none before.
    if (it == table().classes.end() || !it->second) return REGDB_E_CLASSNOTREG;
    // Copied so that the factory runs unlocked: the mutex is not recursive, and a factory that
    // creates another object would deadlock on it.
    factory = it->second;
  }
  try {
    return factory(riid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

void CoRegisterClassForProcess(const CLSID& clsid, ClassFactory factory) {
  std::lock_guard guard(table().lock);
  table().classes[clsid] = std::move(factory);
}

ClassRegistration::ClassRegistration(const CLSID& clsid, ClassFactory factory) : clsid_(clsid) {
  std::lock_guard guard(table().lock);
  auto& slot = table().classes[clsid];
  previous_ = std::move(slot);
  slot = std::move(factory);
}

// Overlapping registrations of one class must end in reverse order; otherwise the last to go puts
// back a factory whose own registration has ended.
ClassRegistration::~ClassRegistration() {
  std::lock_guard guard(table().lock);
  table().classes[clsid_] = std::move(previous_);
}

namespace {
std::string oleMessage(HRESULT code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "OLE error %08X", static_cast<unsigned>(code));
  return buf;
}
}  // namespace

EOleSysError::EOleSysError(HRESULT code) : Exception(oleMessage(code)), ErrorCode(code) {}

HRESULT OleCheck(HRESULT hr) {
  if (FAILED(hr)) throw EOleSysError(hr);
  return hr;
}
