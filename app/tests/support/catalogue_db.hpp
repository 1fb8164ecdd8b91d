// support/catalogue_db.hpp
// A fresh catalogue database for the tests of the database layer; a failure to open it fails the
// test that asked.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "db/database.hpp"

namespace ferrolanth::test {

inline Database fresh_catalogue_db() {
  auto db = open_catalogue_db();
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

}  // namespace ferrolanth::test
