/*
 * Checks how GObjectPtr and GOwned take, hand over and drop GLib references, by watching real
 * objects go away. The GObject tests hang a weak-reference callback on a plain object, which
 * raises a flag once the last reference is dropped. The GSource tests use a source type whose
 * finalize hook adds to a counter in the fixture; each source is attached to a private context, so
 * the counter moves only when letting go both destroys and unrefs it.
 */
#include "base/glib_ptr.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace base {
namespace {

// A plain GObject whose finalisation the test can see.
struct WatchedObject {
  GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  bool finalized = false;

  // A weak reference adds nothing to the count, so refs() starts at 1. The callback writes through
  // the address of the flag, so this struct must stay in place while the object lives.
  WatchedObject() {
    g_object_weak_ref(
        object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
  }
  // The flag is asked first because ref_count is freed memory once the object is gone.
  guint refs() const { return finalized ? 0 : object->ref_count; }
};

TEST(GObjectPtrTest, AdoptionKeepsTheCountAndANewReferenceAddsOne) {
  struct Case {
    const char* name;
    bool adopt;
    guint refsWhileHeld;
    guint refsAfter;
  };
  // Adopting takes over the creation reference: 1 while held, 0 after. A new reference makes it 2,
  // then 1 again, and that last one is left for the test to drop.
  for (const Case& c : {Case{"Adopt", true, 1, 0}, Case{"new reference", false, 2, 1}}) {
    SCOPED_TRACE(c.name);
    WatchedObject watched;
    {
      GObjectPtr<GObject> held =
          c.adopt ? GObjectPtr<GObject>::Adopt(watched.object) : GObjectPtr<GObject>(watched.object);
      EXPECT_EQ(held.Get(), watched.object);
      EXPECT_EQ(watched.refs(), c.refsWhileHeld);
    }
    EXPECT_EQ(watched.refs(), c.refsAfter);
    if (!watched.finalized) g_object_unref(watched.object);
    EXPECT_TRUE(watched.finalized);
  }
}

TEST(GObjectPtrTest, MovesAndDetachHandOverTheOneReference) {
  WatchedObject first;
  WatchedObject second;
  auto a = GObjectPtr<GObject>::Adopt(first.object);
  GObjectPtr<GObject> b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.Get(), first.object);
  EXPECT_EQ(first.refs(), 1u);

  // Assigning over a held object lets that one go, once.
  auto c = GObjectPtr<GObject>::Adopt(second.object);
  c = std::move(b);
  EXPECT_FALSE(b);
  EXPECT_TRUE(second.finalized);
  EXPECT_EQ(first.refs(), 1u);

  // A move onto itself keeps the reference.
  GObjectPtr<GObject>& same = c;
  // Source and target are one pointer here, so a move that released the target first would drop
  // the only reference.
  c = std::move(same);
  EXPECT_EQ(first.refs(), 1u);

  GObject* detached = c.Detach();
  EXPECT_FALSE(c);
  EXPECT_EQ(detached, first.object);
  EXPECT_EQ(first.refs(), 1u);
  g_object_unref(detached);
  EXPECT_TRUE(first.finalized);
}

// Sources attached to a private context: the context holds a reference of
// its own, so a source is finalised only once it has been destroyed and its
// owner's reference dropped.
class GOwnedSourceTest : public ::testing::Test {
 protected:
  void TearDown() override { g_main_context_unref(context_); }

  // The source comes back with two references: the creator's, which the caller must take over, and
  // the context's.
  GSource* NewAttachedSource() {
    auto* source = reinterpret_cast<CountedSource*>(g_source_new(&funcs_, sizeof(CountedSource)));
    source->finalized = &finalized_;
    g_source_attach(&source->base, context_);
    return &source->base;
  }

  // The GSource must come first, since the same address is read as both types.
  struct CountedSource {
    GSource base;
    int* finalized;
  };
  static GSourceFuncs funcs_;
  GMainContext* context_ = g_main_context_new();
  int finalized_ = 0;
};

GSourceFuncs GOwnedSourceTest::funcs_ = {
    nullptr, nullptr, nullptr, [](GSource* source) { ++*reinterpret_cast<CountedSource*>(source)->finalized; },
    nullptr, nullptr};

TEST_F(GOwnedSourceTest, EachWayOfLettingGoFreesTheHeldSourceOnce) {
  struct Case {
    const char* name;
    // May take over `other`; must let the held source go.
    std::function<void(GOwned<GSource>& held, GSource* other)> letGo;
  };
  const Case cases[] = {
      {"scope exit", [](GOwned<GSource>& held, GSource*) { GOwned<GSource> gone(std::move(held)); }},
      {"Reset", [](GOwned<GSource>& held, GSource*) { held.Reset(); }},
      {"Reset to another", [](GOwned<GSource>& held, GSource* other) { held.Reset(other); }},
      {"GetAddressOf", [](GOwned<GSource>& held, GSource* other) { *held.GetAddressOf() = other; }},
      {"assigned over", [](GOwned<GSource>& held, GSource* other) { held = GOwned<GSource>(other); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finalized_ = 0;
    GOwned<GSource> held(NewAttachedSource());
    GSource* other = NewAttachedSource();
    c.letGo(held, other);
    EXPECT_EQ(finalized_, 1);
    // Three of the cases put the other source into the handle; the remaining two leave it empty,
    // and the other source needs an owner of its own.
    if (held.Get() == other) {
      held.Reset();
    } else {
      EXPECT_FALSE(held);
      GOwned<GSource> rest(other);
    }
    EXPECT_EQ(finalized_, 2);
  }
}

TEST_F(GOwnedSourceTest, DetachHandsTheSourceOver) {
  GOwned<GSource> held(NewAttachedSource());
  GSource* source = held.Detach();
  EXPECT_FALSE(held);
  held.Reset();
  EXPECT_EQ(finalized_, 0);
  // After Detach the handle is empty and its Reset touches nothing, so the test has to drop the
  // context's reference and then its own.
  g_source_destroy(source);
  g_source_unref(source);
  EXPECT_EQ(finalized_, 1);
}

}  // namespace
}  // namespace base
