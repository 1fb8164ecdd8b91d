// common/try.hpp
// Error propagation for std::expected. g++ 12 has std::expected but not its monadic operations,
// so TRY unwraps a value or returns its error from the enclosing function (a GNU statement
// expression, supported by g++ and clang).
#pragma once

#include <expected>
#include <utility>

// TRY(expr): evaluates expr (a std::expected<T, E>); on error returns std::unexpected(error) from
// the enclosing function, otherwise yields the value (moved out). For std::expected<void, E> it
// yields nothing.
#define TRY(expr)                                                  \
  ({                                                               \
    auto&& try_result_ = (expr);                                   \
    if (!try_result_.has_value())                                  \
      return std::unexpected(std::move(try_result_).error());      \
    std::move(try_result_).value();                                \
  })

// TRY_MAP(expr, fn): like TRY, but the error returned is fn(error), for crossing into a module
// whose error type is different.
#define TRY_MAP(expr, fn)                                          \
  ({                                                               \
    auto&& try_result_ = (expr);                                   \
    if (!try_result_.has_value())                                  \
      return std::unexpected((fn)(std::move(try_result_).error())); \
    std::move(try_result_).value();                                \
  })
