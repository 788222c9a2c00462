// The page's integers for the results of its long operations and for the
// run's final status. Inside the program each family is an enum of its own,
// so that a download's code cannot be taken for an install's and every
// comparison says what it means; the number exists only where a page, a
// peer or a log line receives it.
//
// Any thread: constants and pure functions.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace pagecodes {

// Each family's header opts its enum in; no other enum converts.
template <typename T>
inline constexpr bool kIsPageResult = false;

template <typename T>
concept PageResult = kIsPageResult<T> && std::is_enum_v<T> && std::same_as<std::underlying_type_t<T>, std::int32_t>;

// The integer the page (or a peer, or a log line) gets for `result`.
template <PageResult Result>
constexpr std::int32_t PageCode(Result result) {
  return static_cast<std::int32_t>(result);
}

// The result for an integer that an operation still hands over as the
// page's (a virtual operation a derived object answers with any number), or
// that the page has set and that was checked against the family's values.
template <PageResult Result>
constexpr Result FromPageCode(std::int32_t code) {
  return static_cast<Result>(code);
}

}  // namespace pagecodes
