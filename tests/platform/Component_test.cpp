// Owner bookkeeping and the loading state of the component base.
#include "platform/Component.h"

#include <gtest/gtest.h>

namespace tq4 {
namespace {

struct Probe : TComponent {
  explicit Probe(TComponent* owner, int* freed = nullptr, int* loaded = nullptr)
      : TComponent(owner), freed_(freed), loaded_(loaded) {}
  ~Probe() override {
    if (freed_ != nullptr) ++*freed_;
  }
  void Loaded() override {
    if (loaded_ != nullptr) ++*loaded_;
  }
  int* freed_;
  int* loaded_;
};

TEST(Component, OwnerFreesWhatItOwnsAndEarlyFreeLeavesTheList) {
  int freed = 0;
  auto* owner = new TComponent();
  auto* a = new Probe(owner, &freed);
  new Probe(owner, &freed);
  ASSERT_EQ(owner->Components().size(), 2U);
  delete a;
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(owner->Components().size(), 1U);
  delete owner;
  EXPECT_EQ(freed, 2);
}

TEST(Component, EndLoadingClearsTheFlagAndRunsLoaded) {
  int loaded = 0;
  Probe p(nullptr, nullptr, &loaded);
  p.BeginLoading();
  EXPECT_TRUE(p.Loading());
  p.EndLoading();
  EXPECT_FALSE(p.Loading());
  EXPECT_EQ(loaded, 1);
  p.SetDesigning(true);
  EXPECT_TRUE(p.Designing());
  p.SetDesigning(false);
  EXPECT_FALSE(p.Designing());
}

}  // namespace
}  // namespace tq4
