#include "sys/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sys {
namespace {

// A move-only value: it must pass through a Result and out of it without a
// copy anywhere on the way.
using Owned = std::unique_ptr<std::string>;

Result<Owned> MakeOwned(int error) {
  if (error != 0) return Errno(error);
  return std::make_unique<std::string>("owned");
}

Result<std::string> Replacement(int error) {
  if (error != 0) return Errno(error);
  return std::string("replaced");
}

Result<void> Step(int error) {
  if (error != 0) return Errno(error);
  return {};
}

// Records how far it got: each TRY must stop the function at its failure
// and hand on exactly that errno.
struct Trail {
  std::vector<std::string> reached;

  Result<std::size_t> Run(int firstError, int secondError, int thirdError) {
    SYS_TRY(Step(firstError));
    reached.push_back("after first");
    SYS_TRY_ASSIGN(Owned owned, MakeOwned(secondError));
    reached.push_back("after second: " + *owned);
    std::string text = "was here";
    SYS_TRY_ASSIGN(text, Replacement(thirdError));  // into a variable that exists
    reached.push_back("after third: " + text);
    return owned->size() + text.size();
  }
};

TEST(Result, HoldsAValueOrAPositiveErrno) {
  const Result<int> value = 0;  // a value of 0 is a value, not an error
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 0);
  EXPECT_EQ(value.error(), 0);

  const Result<int> failed = Errno(ENOENT);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), ENOENT);
  EXPECT_EQ(failed.ErrorText(), "No such file or directory");
  EXPECT_EQ(failed.value_or(7), 7);
  EXPECT_EQ(value.value_or(7), 0);

  const Result<void> done;
  EXPECT_TRUE(done.ok());
  const Result<void> refused = Errno(EACCES);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EACCES);

  // A failure whose call left errno at 0 must still read as a failure.
  errno = 0;
  const Result<void> unknown = LastErrno();
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), EIO);
}

// Callers print ErrorText where they printed strerror(errno): the text of
// every message must stay as it was.
TEST(Result, ErrorTextIsStrerrorsTextAndLeavesStrerrorsBufferAlone) {
  for (int error = 1; error < 134; ++error) {
    const std::string expected = std::strerror(error);
    EXPECT_EQ(Result<void>(Errno(error)).ErrorText(), expected) << error;
  }
  // Text that strerror gave a caller (for a value it does not know, in a
  // buffer of its own) stays valid while ErrorText runs.
  const char* held = std::strerror(200);
  const std::string before = held;
  EXPECT_EQ(ErrnoText(201), "Unknown error 201");
  EXPECT_EQ(std::string(held), before);
}

TEST(Result, LastErrnoKeepsTheFailedCallsErrnoWhateverChangesErrnoLater) {
  errno = ENOSPC;
  const Result<void> full = LastErrno();
  errno = EINTR;
  EXPECT_EQ(full.error(), ENOSPC);
  EXPECT_EQ(CheckCall(0).error(), 0);
  errno = EBADF;
  EXPECT_EQ(CheckCall(-1).error(), EBADF);
}

TEST(Result, MoveOnlyValuesGoInAndComeOut) {
  Result<Owned> made = MakeOwned(0);
  ASSERT_TRUE(made.ok());
  Owned taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, "owned");
  EXPECT_EQ(MakeOwned(EPERM).error(), EPERM);
  EXPECT_EQ(MakeOwned(EPERM).value_or(nullptr), nullptr);
}

TEST(Result, TryReturnsTheFirstFailureWithItsErrnoAndRunsNothingAfterIt) {
  const struct {
    int first, second, third;
    int error;
    std::vector<std::string> reached;
  } cases[] = {
      {EACCES, 0, 0, EACCES, {}},
      {0, ENOMEM, 0, ENOMEM, {"after first"}},
      {0, 0, EEXIST, EEXIST, {"after first", "after second: owned"}},
      {EACCES, ENOMEM, EEXIST, EACCES, {}},  // the first failure wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second << " " << c.third);
    Trail trail;
    const Result<std::size_t> result = trail.Run(c.first, c.second, c.third);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(trail.reached, c.reached);
  }
  Trail trail;
  const Result<std::size_t> result = trail.Run(0, 0, 0);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), std::string("owned").size() + std::string("replaced").size());
  EXPECT_EQ(trail.reached,
            (std::vector<std::string>{"after first", "after second: owned", "after third: replaced"}));
}

}  // namespace
}  // namespace sys
