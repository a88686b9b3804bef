/*
 * Exercises the COM layer through FooBar, one small object behind two interfaces: reference
 * counts, identity, creation by class id and the turning of failed results into exceptions. FooBar
 * raises liveObjects when it is built and lowers it when it is destroyed, so the count shows
 * whether the last reference has gone. The tests share that count and compare it with fixed
 * numbers, so each must drop its objects before it ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"

namespace {

struct IFoo : IUnknown {
  static constexpr IID iid = MakeGUID("{11111111-2222-3333-4444-555555555555}");
  virtual int Foo() = 0;

 protected:
  ~IFoo() = default;
};
struct IBar : IUnknown {
  static constexpr IID iid = MakeGUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  virtual int Bar() = 0;

 protected:
  ~IBar() = default;
};

int liveObjects = 0;

class FooBar final : public TInterfacedObject<IFoo, IBar> {
 public:
  FooBar() { ++liveObjects; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }

 private:
  // Private, so a FooBar on the stack or a delete from outside does not compile; its life ends
  // through its reference count.
  ~FooBar() override { --liveObjects; }
};

constexpr CLSID CLSID_FooBar = MakeGUID("{0F0F0F0F-1234-5678-9ABC-DEF012345678}");

TEST(Com, StringFromCLSIDIsTheRegistryForm) {
  constexpr GUID g = MakeGUID("{d67c0280-c743-11cd-80e5-00aa003e4b50}");
  EXPECT_EQ(StringFromCLSID(g), "{D67C0280-C743-11CD-80E5-00AA003E4B50}");
  EXPECT_EQ(StringFromCLSID(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  // 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(StringFromCLSID(g).size(), 38u);
}

TEST(Com, QueryInterfaceCountsAndGivesOneIdentity) {
  {
    ComPtr<IFoo> foo = MakeComObject<FooBar>();
    ASSERT_EQ(liveObjects, 1);
    ComPtr<IBar> bar = foo.as<IBar>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->Bar(), 2);
    // COM identity holds for IUnknown only: the IFoo and IBar pointers of one object may differ.
    EXPECT_EQ(foo.as<IUnknown>().get(), bar.as<IUnknown>().get());

    // Starts non-null, so the check for nullptr proves that the failed call cleared it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(foo->QueryInterface(MakeGUID("{99999999-9999-9999-9999-999999999999}"), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(foo->QueryInterface(IFoo::iid, nullptr), E_POINTER);
  }
  EXPECT_EQ(liveObjects, 0);
}

TEST(Com, ComPtrCopyMoveAndPutKeepTheCountRight) {
  ComPtr<IFoo> a = MakeComObject<FooBar>();
  ComPtr<IFoo> b = a;
  ComPtr<IFoo> c = std::move(b);
  EXPECT_FALSE(b);
  a.reset();
  // The move left b empty and a is reset, so c alone keeps the object alive.
  EXPECT_EQ(liveObjects, 1);
  // put() releases what it held before handing out the slot.
  ComPtr<IFoo> other = MakeComObject<FooBar>();
  EXPECT_EQ(liveObjects, 2);
  other.As(c);
  // c let go of the first object to take a second reference to other's.
  EXPECT_EQ(liveObjects, 1);
  c = nullptr;
  other = nullptr;
  EXPECT_EQ(liveObjects, 0);
}

TEST(Com, CoCreateInstanceUsesTheClassTable) {
  ComPtr<IBar> bar;
  EXPECT_EQ(CoCreateInstance(CLSID_FooBar, nullptr, 7, IBar::iid, bar.put_void()), REGDB_E_CLASSNOTREG);
  {
    ClassRegistration reg(CLSID_FooBar, FactoryOf<FooBar>());
    ASSERT_EQ(CoCreateInstance(CLSID_FooBar, nullptr, 7, IBar::iid, bar.put_void()), S_OK);
    EXPECT_EQ(bar->Bar(), 2);
    // A non-null outer object asks for aggregation, which the factory refuses.
    ComPtr<IUnknown> outer = bar.as<IUnknown>();
    ComPtr<IFoo> foo;
    EXPECT_EQ(CoCreateInstance(CLSID_FooBar, outer.get(), 7, IFoo::iid, foo.put_void()), CLASS_E_NOAGGREGATION);
  }
  bar = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FooBar, nullptr, 7, IBar::iid, bar.put_void()), REGDB_E_CLASSNOTREG);
}

TEST(Com, CoCreateInstanceNeedsCoInitializeOnTheThread) {
  ClassRegistration reg(CLSID_FooBar, FactoryOf<FooBar>());
  HRESULT before = S_OK, after = E_FAIL;
  // COM is initialized per thread, so a new thread starts without it. The join comes before the
  // results are read.
  std::thread([&] {
    ComPtr<IFoo> foo;
    before = CoCreateInstance(CLSID_FooBar, nullptr, 7, IFoo::iid, foo.put_void());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    after = CoCreateInstance(CLSID_FooBar, nullptr, 7, IFoo::iid, foo.put_void());
  }).join();
  EXPECT_EQ(before, CO_E_NOTINITIALIZED);
  EXPECT_EQ(after, S_OK);
}

TEST(Com, OleCheckRaisesForFailuresOnly) {
  // S_FALSE is a success code, so it is passed through.
  EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
  try {
    OleCheck(E_NOINTERFACE);
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode, E_NOINTERFACE);
    EXPECT_NE(e.Message.find("80004002"), std::string::npos);
  }
}

}  // namespace
