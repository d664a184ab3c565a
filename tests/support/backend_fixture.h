// A test run once on each archive back end: a file archive in the test's
// scratch folder, and a database of its own on the throwaway PostgreSQL
// server (the test is skipped, and says why, where none is running).
// `name_` is the archive's name as every program takes it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_postgres.h"

namespace tz4::test {

enum class Backend { kSqlite, kPostgres };

class OnEachBackend : public ::testing::TestWithParam<Backend> {
 protected:
  explicit OnEachBackend(const char* scratch) : dir_(scratch) {}

  void SetUp() override {
    if (GetParam() == Backend::kPostgres) {
      TZ4_MAKE_TEST_DATABASE(database_);
      name_ = database_->conninfo();
    } else {
      name_ = dir_.Path("beacons.db");
    }
  }

  bool OnServer() const { return GetParam() == Backend::kPostgres; }

  ScratchDir dir_;
  std::unique_ptr<TestDatabase> database_;
  std::string name_;
};

// The tests' names end in /Sqlite or /Postgres.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& backend) {
  return backend.param == Backend::kSqlite ? "Sqlite" : "Postgres";
}

}  // namespace tz4::test

// INSTANTIATE_ON_EACH_BACKEND(Fixture) runs every TEST_P of Fixture on both.
#define INSTANTIATE_ON_EACH_BACKEND(fixture)                                             \
  INSTANTIATE_TEST_SUITE_P(                                                              \
      Backends, fixture,                                                                 \
      ::testing::Values(::tz4::test::Backend::kSqlite, ::tz4::test::Backend::kPostgres), \
      ::tz4::test::BackendName)
