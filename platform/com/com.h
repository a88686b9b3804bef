#pragma once
// A small COM: GUIDs, HRESULTs, counted interfaces, one owning smart pointer and
// an in-process class table that the speech engines and audio destinations
// register in. Plain C++; no desktop library behind it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/vcl/sysutils.h"

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using QWORD = std::uint64_t;
using LANGID = std::uint16_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

namespace com_detail {
constexpr std::uint32_t hexDigit(char c) {
  return (c >= '0' && c <= '9')   ? std::uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? std::uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? std::uint32_t(c - 'A' + 10)
                                  : throw "not a hex digit";
}
constexpr std::uint32_t hexValue(const char* s, int digits) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + hexDigit(s[i]);
  return v;
}
}  // namespace com_detail

// A GUID from its registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", at
// compile time: MakeGUID("{D67C0280-C743-11CD-80E5-00AA003E4B50}").
constexpr GUID MakeGUID(const char (&s)[39]) {
  using com_detail::hexValue;
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
    throw "malformed GUID";
  GUID g;
  g.Data1 = hexValue(s + 1, 8);
  g.Data2 = static_cast<std::uint16_t>(hexValue(s + 10, 4));
  g.Data3 = static_cast<std::uint16_t>(hexValue(s + 15, 4));
  g.Data4[0] = static_cast<std::uint8_t>(hexValue(s + 20, 2));
  g.Data4[1] = static_cast<std::uint8_t>(hexValue(s + 22, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(hexValue(s + 25 + 2 * i, 2));
  return g;
}

constexpr GUID GUID_NULL{};

// The registry form of a GUID: 38 characters, braces, upper-case hex.
std::string StringFromCLSID(const GUID& guid);

// Every interface derives from IUnknown and names its IID as `iid`.
// Objects are deleted only by their own reference count.
struct IUnknown {
  static constexpr IID iid = MakeGUID("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The reference-counted object base: implements IUnknown once for every
// interface in `Interfaces`. QueryInterface nulls its out-pointer on failure,
// adds a reference on success, and gives the same pointer for IUnknown every time.
template <class... Interfaces>
class TInterfacedObject : public Interfaces... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IUnknown::iid) {
      *ppv = identity();
    } else {
      (void)((riid == Interfaces::iid ? (*ppv = static_cast<Interfaces*>(this), true) : false) || ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }
  ULONG RefCount() const { return refCount_; }

 protected:
  TInterfacedObject() = default;
  virtual ~TInterfacedObject() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  IUnknown* identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }
  std::atomic<ULONG> refCount_{0};
};

// The one owning smart pointer for counted interfaces. Copy adds a reference,
// move transfers it, reset()/destruction release it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.get())) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Adopts a reference that the caller already owns (no AddRef).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Gives up ownership without releasing.
  T* Detach() { return std::exchange(p_, nullptr); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out-parameters: releases what is held, then hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface for I; an empty pointer when the object does not offer it.
  template <class I>
  ComPtr<I> as() const {
    ComPtr<I> r;
    if (p_) p_->QueryInterface(I::iid, r.put_void());
    return r;
  }
  template <class I>
  HRESULT As(ComPtr<I>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(I::iid, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.get() == b.get();
}

// Creates a counted object and hands out its first reference.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// --- COM library --------------------------------------------------------------

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// Marks the calling thread as one that may create objects. S_OK the first
// time on a thread, S_FALSE after that.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

// Creates an object of a registered class and asks it for riid. Fails with
// CO_E_NOTINITIALIZED on a thread that has not called CoInitializeEx, with
// REGDB_E_CLASSNOTREG for an unknown class, CLASS_E_NOAGGREGATION for an outer
// object, and with whatever the class's factory returns otherwise.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);

// The class table. A factory creates a fresh object and queries it for riid.
using ClassFactory = std::function<HRESULT(REFIID riid, void** ppv)>;

// Registers (or replaces) a class for as long as the object lives; the class
// that was registered before comes back when it is destroyed. Tests use it to
// put a recording engine under the engine enumerator's class.
class ClassRegistration {
 public:
  ClassRegistration(const CLSID& clsid, ClassFactory factory);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

 private:
  CLSID clsid_;
  ClassFactory previous_;
};

// Registers a class for the whole run (the platform's own engines).
void CoRegisterClassForProcess(const CLSID& clsid, ClassFactory factory);

// A factory for a class whose objects are made by `new T()`.
template <class T>
ClassFactory FactoryOf() {
  return [](REFIID riid, void** ppv) -> HRESULT {
    auto object = MakeComObject<T>();
    return object->QueryInterface(riid, ppv);
  };
}

// The OLE error exception: a failing call that had to succeed.
class EOleSysError : public Exception {
 public:
  explicit EOleSysError(HRESULT code);
  HRESULT ErrorCode;
};

// Raises EOleSysError when hr is a failure; returns hr otherwise.
HRESULT OleCheck(HRESULT hr);
