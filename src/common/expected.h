#pragma once
// Error propagation for std::expected (GCC 12 has no and_then): one macro each, in the style of
// Chromium's expected_macros.h.

#include <expected>

#define KESTROVA_CONCAT_INNER(a, b) a##b
#define KESTROVA_CONCAT(a, b) KESTROVA_CONCAT_INNER(a, b)

// Returns the error of `expr` (an std::expected) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                        \
  do {                                                               \
    if (auto kestrova_result_ = (expr); !kestrova_result_) {         \
      return std::unexpected(std::move(kestrova_result_).error());   \
    }                                                                \
  } while (false)

// `ASSIGN_OR_RETURN(auto x, f());` declares x from the value of f() or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(KESTROVA_CONCAT(kestrova_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                                  \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
