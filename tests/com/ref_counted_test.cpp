// com::RefCounted as its users meet it: the count each call returns, one
// destruction through the most-derived type on the last Release, a class that
// ends its own life, interfaces whose counting returns nothing, and the atomic
// count under threads (this program also runs under ThreadSanitizer).
#include "com/ref_counted.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "com/unknown.h"

namespace {

using com::ULONG;

// Counts destructions from a member of the most-derived class: a delete
// through any other type (the interfaces have no virtual destructor) would
// not run it.
class DestructionMark {
 public:
  explicit DestructionMark(int* destroyed) : destroyed_(destroyed) {}
  ~DestructionMark() { ++*destroyed_; }

 private:
  int* destroyed_;
};

struct Unknown : com::IUnknown {
  com::HRESULT QueryInterface(com::REFIID, void** out) override {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }

 protected:
  ~Unknown() = default;
};

template <class Interface, class Count>
class Tracked final : public com::RefCounted<Tracked<Interface, Count>, Interface, Count> {
  using Counted = com::RefCounted<Tracked<Interface, Count>, Interface, Count>;

 public:
  explicit Tracked(int* destroyed) : mark_(destroyed) {}
  using Counted::ReferenceCount;

 private:
  friend Counted;
  ~Tracked() = default;

  DestructionMark mark_;
};

template <class T>
class RefCountedTest : public ::testing::Test {};

using CountedKinds = ::testing::Types<Tracked<Unknown, com::AtomicCount>, Tracked<Unknown, com::PlainCount>,
                                      Tracked<com::NoInterface, com::PlainCount>>;
TYPED_TEST_SUITE(RefCountedTest, CountedKinds);

TYPED_TEST(RefCountedTest, CountsFromTheCreatorsReferenceAndDestroysOnceOnTheLast) {
  int destroyed = 0;
  auto* object = new TypeParam(&destroyed);
  EXPECT_EQ(object->ReferenceCount(), 1u);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->AddRef(), 3u);
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedTest, AnInterfacePointersReleaseDestroysTheWholeObject) {
  int destroyed = 0;
  com::IUnknown* object = new Tracked<Unknown, com::AtomicCount>(&destroyed);
  EXPECT_EQ(object->AddRef(), 2u);
  {
    com::ComPtr<com::IUnknown> held = com::ComPtr<com::IUnknown>::Adopt(object);
    EXPECT_EQ(object->Release(), 1u);
  }
  EXPECT_EQ(destroyed, 1);
}

// Counting that returns nothing, as the download engine's interfaces declare it.
class IVoidCounted {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  ~IVoidCounted() = default;
};

TEST(RefCountedTest, ServesInterfacesWhoseCountingReturnsNothing) {
  int destroyed = 0;
  using Object = Tracked<IVoidCounted, com::AtomicCount>;
  auto owned = com::ComPtr<Object>::Adopt(new Object(&destroyed));
  {
    com::ComPtr<IVoidCounted> copy(owned.Get());
    com::ComPtr<IVoidCounted> second = copy;
    EXPECT_EQ(owned->ReferenceCount(), 3u);
    owned.Reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

// Ends its life elsewhere, as an object whose destruction belongs to another
// thread does: the base must call this instead of deleting.
class EndsItself final : public com::RefCounted<EndsItself, Unknown, com::AtomicCount> {
 public:
  explicit EndsItself(int* destroyed) : mark_(destroyed) {}
  int lastReleases = 0;
  void Finish() { delete this; }

 private:
  friend RefCounted;
  ~EndsItself() = default;
  void OnLastRelease() { ++lastReleases; }

  DestructionMark mark_;
};

TEST(RefCountedTest, ADerivedOnLastReleaseReplacesTheDelete) {
  int destroyed = 0;
  auto* object = new EndsItself(&destroyed);
  object->AddRef();
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->lastReleases, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(object->lastReleases, 1);
  EXPECT_EQ(destroyed, 0);
  object->Finish();
  EXPECT_EQ(destroyed, 1);
}

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

struct SharedOutcome {
  std::atomic<int> destructions{0};
  long writesSeen = 0;
};

// Each thread writes its own slot without a lock; the destructor reads them
// all, which is only safe when the last Release orders after every other
// holder's writes.
class Shared final : public com::RefCounted<Shared, Unknown, com::AtomicCount> {
 public:
  explicit Shared(SharedOutcome* outcome) : outcome_(outcome) {}
  std::array<long, kThreads> writes{};

 private:
  friend RefCounted;
  ~Shared() {
    long seen = 0;
    for (long n : writes) seen += n;
    outcome_->writesSeen = seen;
    outcome_->destructions.fetch_add(1);
  }

  SharedOutcome* outcome_;
};

TEST(AtomicCountTest, ThreadsSharingAnObjectDestroyItOnceAfterAllTheirWrites) {
  SharedOutcome outcome;
  auto creator = com::ComPtr<Shared>::Adopt(new Shared(&outcome));
  std::atomic<bool> countWentWrong{false};
  std::vector<std::thread> threads;
  for (int slot = 0; slot < kThreads; ++slot) {
    threads.emplace_back([held = creator, slot, &countWentWrong]() mutable {
      Shared* object = held.Get();
      for (int round = 0; round < kRounds; ++round) {
        // This thread's own reference keeps the count above one throughout.
        if (object->AddRef() < 2) countWentWrong = true;
        ++object->writes[slot];
        if (object->Release() < 1) countWentWrong = true;
      }
      ++object->writes[slot];
      held.Reset();  // perhaps the last reference: then this thread destroys it
    });
  }
  creator.Reset();
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(countWentWrong.load());
  EXPECT_EQ(outcome.destructions.load(), 1);
  EXPECT_EQ(outcome.writesSeen, static_cast<long>(kThreads) * (kRounds + 1));
}

}  // namespace
