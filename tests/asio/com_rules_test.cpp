// The COM rules, through the exports of the built library as a host reaches
// them, and at class level where the object model itself is the subject.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asioapi/iasio.h"
#include "asio_test_support.h"
#include "com_unknown.h"
#include "driver_ids.h"
#include "driver_exports.h"

namespace {

using asiotest::DriverExports;
using asiotest::Units;

// {6A1C2E55-0B7D-4C8E-9F10-2B3C4D5E6F70}: an id nobody implements.
const GUID kOtherId = {0x6A1C2E55, 0x0B7D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};

// Members are built in declaration order: the unit exists before it is installed, and the library
// is loaded last. They are destroyed in reverse, so the library goes before the unit is
// uninstalled.
class ComRules : public ::testing::Test {
protected:
    ComRules() : m_unit(Units("1:")), m_install(m_unit), m_lib(MX_DRIVER_LIBRARY_64) {}

    // Uses EXPECT because gtest's ASSERT cannot appear in a function that returns a value. On
    // failure this can return null, so each caller asserts the pointer itself.
    IClassFactory* Factory() {
        void* p = nullptr;
        EXPECT_EQ(m_lib.GetClassObject(kDriverClassId, IID_IClassFactory, &p), S_OK);
        return static_cast<IClassFactory*>(p);
    }

    vu::VirtualUnit m_unit;
    vu::ScopedInstall m_install;
    DriverExports m_lib;
};

TEST_F(ComRules, LibraryExportsTheFiveFunctionsAndNothingOfTheDriver) {
    ASSERT_TRUE(m_lib.Loaded());
    // A lookup by this symbol name must find nothing: the library must not export driver
    // internals.
    EXPECT_EQ(m_lib.Symbol("_ZN8AsioOursC1EP8IUnknown"), nullptr);
    EXPECT_EQ(m_lib.RegisterServer(), S_OK);
    EXPECT_EQ(m_lib.UnregisterServer(), S_OK);
    // A thread-attach notification must succeed without needing anything from the caller.
    EXPECT_EQ(m_lib.EntryPoint(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
}

TEST_F(ComRules, GetClassObjectAnswersByClassAndInterface) {
    ASSERT_TRUE(m_lib.Loaded());
    struct Case {
        const char* name;
        const GUID* clsid;
        const GUID* iid;
        HRESULT expected;
    };
    // The last row shows that the interface is checked before the class: an unknown class asked
    // for an unknown interface gets E_NOINTERFACE, not CLASS_E_CLASSNOTAVAILABLE.
    static const Case kCases[] = {
        {"driver class, IClassFactory", &kDriverClassId, &IID_IClassFactory, S_OK},
        {"driver class, IUnknown", &kDriverClassId, &IID_IUnknown, S_OK},
        {"driver class, its own id as interface", &kDriverClassId, &kDriverClassId, E_NOINTERFACE},
        {"driver class, another interface", &kDriverClassId, &kOtherId, E_NOINTERFACE},
        {"another class, IClassFactory", &kOtherId, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"another class, another interface", &kOtherId, &kOtherId, E_NOINTERFACE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The sentinel is a non-null marker, so the test can show that failed calls do not write
        // the out-parameter at all.
        void* sentinel = reinterpret_cast<void*>(0x1234);
        void* p = sentinel;
        EXPECT_EQ(m_lib.GetClassObject(*c.clsid, *c.iid, &p), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(p, nullptr);
            IClassFactory* factory = static_cast<IClassFactory*>(p);
            // One reference, the caller's.
            EXPECT_EQ(factory->AddRef(), 2u);
            // The two releases return the factory to the caller's single reference and then drop
            // it, leaving nothing alive for later rows.
            EXPECT_EQ(factory->Release(), 1u);
            EXPECT_EQ(factory->Release(), 0u);
        } else {
            EXPECT_EQ(p, sentinel) << "the out-parameter must stay untouched";
        }
    }
    // A null out-parameter is refused before anything is created.
    EXPECT_EQ(m_lib.GetClassObject(kDriverClassId, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ComRules, FactoryAnswersItsInterfacesOnly) {
    ASSERT_TRUE(m_lib.Loaded());
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory->QueryInterface(kOtherId, &p), E_NOINTERFACE);
    // Unlike GetClassObject, a failed QueryInterface on the factory nulls the out-parameter.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    for (const GUID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
        EXPECT_EQ(factory->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, factory);
        // Each successful QueryInterface added a reference, so releasing it brings the count back
        // to the one Factory() returned.
        EXPECT_EQ(factory->Release(), 1u);
    }
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ComRules, CreateInstanceGivesIasioWithOneReference) {
    ASSERT_TRUE(m_lib.Loaded());
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* p = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kDriverClassId, &p), S_OK);
    // Releasing the factory right away shows that the object's lifetime does not depend on the
    // factory.
    factory->Release();
    IASIO* asio = static_cast<IASIO*>(p);
    ASSERT_NE(asio, nullptr);
    // A live object alone keeps the library loaded.
    EXPECT_EQ(m_lib.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(asio->AddRef(), 2u);
    EXPECT_EQ(asio->Release(), 1u);

    // A host's opening calls, through the library's vtable.
    EXPECT_EQ(asio->init(nullptr), ASIOTrue);
    char name[32];
    // The buffer is prefilled with 'x' so the comparison proves that getDriverName wrote the
    // terminating zero.
    std::memset(name, 'x', sizeof name);
    asio->getDriverName(name);
    EXPECT_STREQ(name, "Calvera");
    EXPECT_EQ(asio->getDriverVersion(), 1);
    EXPECT_EQ(asio->outputReady(), ASE_OK);
    EXPECT_EQ(asio->future(kAsioCanTimeInfo, nullptr), ASE_NotPresent);

    // Asking for the driver interface again, and for IUnknown.
    void* again = nullptr;
    EXPECT_EQ(asio->QueryInterface(kDriverClassId, &again), S_OK);
    EXPECT_EQ(again, asio);
    // The successful QueryInterface raised the count to 2; this release brings it back to 1.
    EXPECT_EQ(asio->Release(), 1u);
    void* unknown = nullptr;
    EXPECT_EQ(asio->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
    void* none = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(asio->QueryInterface(kOtherId, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // The log is cleared so that only what the final release triggers is compared.
    m_unit.ClearLog();
    EXPECT_EQ(asio->Release(), 0u);
    // The last release destroyed the object: the unit saw it let go.
    EXPECT_EQ(asiotest::Describe(m_unit.Log()), (std::vector<std::string>{"1 IOCTL_UNREGISTER_EVENTS", "close 1"}));
    EXPECT_EQ(m_lib.CanUnloadNow(), S_OK);
}

// A host holds the object through IUnknown* too (an identity check, a smart
// pointer): every IID_IUnknown answer is the same pointer, and a real IUnknown
// whose methods work on the object. Under UndefinedBehaviorSanitizer a call
// through a pointer that is not an IUnknown aborts.
TEST_F(ComRules, IunknownIsOnePointerAndARealIunknown) {
    ASSERT_TRUE(m_lib.Loaded());
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* p = nullptr;
    // Asking the factory for IUnknown must give the identity pointer that every later IUnknown
    // query has to match.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &p), S_OK);
    factory->Release();
    IUnknown* identity = static_cast<IUnknown*>(p);
    ASSERT_NE(identity, nullptr);

    void* asioPointer = nullptr;
    ASSERT_EQ(identity->QueryInterface(kDriverClassId, &asioPointer), S_OK);
    IASIO* asio = static_cast<IASIO*>(asioPointer);
    EXPECT_EQ(asio->init(nullptr), ASIOTrue);
    // Asked from either pointer, IUnknown is the same pointer every time.
    for (IUnknown* from : {identity, static_cast<IUnknown*>(asio)}) {
        void* again = nullptr;
        ASSERT_EQ(from->QueryInterface(IID_IUnknown, &again), S_OK);
        EXPECT_EQ(again, identity);
        // The query added a reference (2 to 3), so this release returns 2: the creation reference
        // plus the one from the IASIO query.
        EXPECT_EQ(static_cast<IUnknown*>(again)->Release(), 2u);
    }
    EXPECT_EQ(identity->AddRef(), 3u);
    EXPECT_EQ(identity->Release(), 2u);
    EXPECT_EQ(asio->Release(), 1u);
    m_unit.ClearLog();
    // The creation reference, taken through IUnknown, is the last one, so releasing it destroys
    // the object.
    EXPECT_EQ(identity->Release(), 0u);
    EXPECT_EQ(asiotest::Describe(m_unit.Log()), (std::vector<std::string>{"1 IOCTL_UNREGISTER_EVENTS", "close 1"}))
        << "the last release through IUnknown destroyed the object";
    EXPECT_EQ(m_lib.CanUnloadNow(), S_OK);
}

TEST_F(ComRules, CreateInstanceRefusesOrUndoesWhatItCannotAnswer) {
    ASSERT_TRUE(m_lib.Loaded());
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    // FakeOuter returns fixed counts and refuses every interface, so it can never control the
    // inner object's lifetime.
    struct FakeOuter : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } outer;
    struct Case {
        const char* name;
        IUnknown* outer;
        const GUID* iid;
        bool createsObject;  // the unit sees an object made and destroyed again
    };
    // Aggregation is allowed only when IUnknown is requested, so both aggregated rows fail before
    // any object is made. A plain request for an unknown interface first builds the object and
    // must then destroy it.
    static const Case kCases[] = {
        {"aggregation asked for the driver interface", &outer, &kDriverClassId, false},
        {"aggregation asked for another interface", &outer, &kOtherId, false},
        {"an interface the object does not know", nullptr, &kOtherId, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_unit.ClearLog();
        void* p = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &p), E_NOINTERFACE);
        if (c.createsObject) {
            EXPECT_EQ(p, nullptr);
            const std::vector<std::string> log = asiotest::Describe(m_unit.Log());
            ASSERT_FALSE(log.empty());
            // The object was created and its last release closed the unit, so "close 1" ends the
            // log.
            EXPECT_EQ(log.back(), "close 1") << asiotest::Join(log);
        } else {
            // Aggregated refusals create no object at all: the out-parameter keeps the sentinel
            // and the unit logs nothing.
            EXPECT_EQ(p, reinterpret_cast<void*>(0x1234));
            EXPECT_TRUE(m_unit.Log().empty()) << asiotest::Join(asiotest::Describe(m_unit.Log()));
        }
        EXPECT_EQ(m_lib.CanUnloadNow(), S_OK) << "no object may be left alive";
    }
    // A null out-parameter is refused too, and the factory is released afterwards so nothing is
    // left alive.
    EXPECT_EQ(factory->CreateInstance(nullptr, kDriverClassId, nullptr), E_POINTER);
    factory->Release();
}

TEST_F(ComRules, CanUnloadNowWhileAnObjectLivesOrTheServerIsLocked) {
    ASSERT_TRUE(m_lib.Loaded());
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    // A factory alone does not keep the library loaded.
    EXPECT_EQ(m_lib.CanUnloadNow(), S_OK);
    // Locks are counted: two locks need two unlocks before CanUnloadNow returns S_OK again.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_lib.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_lib.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_lib.CanUnloadNow(), S_OK);

    void* p = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kDriverClassId, &p), S_OK);
    factory->Release();
    EXPECT_EQ(m_lib.CanUnloadNow(), S_FALSE);
    static_cast<IASIO*>(p)->Release();
    EXPECT_EQ(m_lib.CanUnloadNow(), S_OK);
}

TEST_F(ComRules, AggregatedObjectForwardsItsIunknownToTheOuterObject) {
    ASSERT_TRUE(m_lib.Loaded());
    // An outer object that counts what reaches it and hands out the inner
    // object's driver interface.
    struct Outer : IUnknown {
        // The reference returned by CreateInstance belongs to the inner object itself; Release on
        // the outer object only counts and destroys nothing.
        IUnknown* inner = nullptr;  // the inner object's own, non-delegating unknown
        int addRefs = 0;
        int releases = 0;
        // Forwarding to the inner unknown makes a query through the IASIO pointer travel
        // outer→inner and come back with the same interface.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return inner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++addRefs); }
        ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases); }
    } outer;
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* p = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &p), S_OK);
    factory->Release();
    outer.inner = static_cast<IUnknown*>(p);
    ASSERT_NE(outer.inner, nullptr);

    void* asioPointer = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(kDriverClassId, &asioPointer), S_OK);
    // In an aggregated object, the interface's reference counting goes through the outer object,
    // so the inner query AddRefs the outer object and not itself.
    EXPECT_EQ(outer.addRefs, 1) << "the interface's reference belongs to the outer object";
    IASIO* asio = static_cast<IASIO*>(asioPointer);
    asio->AddRef();
    asio->Release();
    // All three calls on asio reach the outer object: one AddRef makes 2, and two Releases make 2.
    // The inner count is still 1.
    asio->Release();
    EXPECT_EQ(outer.addRefs, 2);
    EXPECT_EQ(outer.releases, 2);
    void* viaOuter = nullptr;
    EXPECT_EQ(asio->QueryInterface(kDriverClassId, &viaOuter), S_OK);
    EXPECT_EQ(viaOuter, asioPointer);
    // The query from asio went to the outer object, then to the inner unknown, which again
    // AddRefed the outer object.
    EXPECT_EQ(outer.addRefs, 3);
    // The inner unknown does not delegate: its identity answer is itself.
    void* innerUnknown = nullptr;
    EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, &innerUnknown), S_OK);
    EXPECT_EQ(innerUnknown, outer.inner);
    // The inner unknown's own query raised its own count to 2; releasing it returns 1, and the
    // outer counter stays at 3.
    EXPECT_EQ(outer.inner->Release(), 1u);
    EXPECT_EQ(outer.addRefs, 3);
    EXPECT_EQ(m_lib.CanUnloadNow(), S_FALSE);
    // Only the inner object's own count decides its life: dropping the creation reference destroys
    // it and frees the library.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(m_lib.CanUnloadNow(), S_OK);
}

// --- class level: the reference-count rules of CUnknown ---

// An object whose destructor takes and drops references to itself, as a
// destructor that hands `this` to a helper would.
class SelfReferencingObject : public CUnknown {
public:
    explicit SelfReferencingObject(int* destroyed) : CUnknown(u"test", nullptr, nullptr), m_destroyed(destroyed) {}
    // The destructor runs with a count of 0. Taking a reference back to 2 and dropping it to 0
    // again must not start a second destruction.
    ~SelfReferencingObject() override {
        ++*m_destroyed;
        NonDelegatingAddRef();
        NonDelegatingAddRef();
        NonDelegatingRelease();
        NonDelegatingRelease();
    }

private:
    int* m_destroyed;
};

TEST(CUnknownRules, LastReleaseDestroysOnceEvenWhenTheDestructorTakesReferences) {
    // ComObjectCount is compared with its value before the test, so objects left by other tests do
    // not matter.
    const LONG before = ComObjectCount();
    int destroyed = 0;
    auto* object = new SelfReferencingObject(&destroyed);
    EXPECT_EQ(ComObjectCount(), before + 1);
    // A new CUnknown starts with a count of 0, so the first AddRef returns 1.
    EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(object->NonDelegatingAddRef(), 2u);
    EXPECT_EQ(object->NonDelegatingRelease(), 1u);
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    // Exactly one destruction happened, and the live-object count went back down.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ComObjectCount(), before);
}

TEST(CUnknownRules, QueryInterfaceKnowsOnlyIunknown) {
    int destroyed = 0;
    auto* object = new SelfReferencingObject(&destroyed);
    // The first AddRef gives the test the starting reference; the two releases at the end bring
    // the count down to 0.
    object->NonDelegatingAddRef();
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    void* p = nullptr;
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, &p), S_OK);
    // CUnknown answers IUnknown with its non-delegating unknown and counts that as a new
    // reference, 1 to 2.
    EXPECT_EQ(p, object->NonDelegatingUnknown());
    EXPECT_EQ(object->RefCount(), 2);
    EXPECT_EQ(static_cast<IUnknown*>(p)->AddRef(), 3u);
    EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 2u);
    p = reinterpret_cast<void*>(0x1234);
    // At the CUnknown level the driver interface is unknown: the call fails and nulls the
    // out-parameter.
    EXPECT_EQ(object->NonDelegatingQueryInterface(kDriverClassId, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    object->NonDelegatingRelease();
    object->NonDelegatingRelease();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
