// The snapshot load reads on one thread and inserts on another, handing rows over in batches: the
// batches arrive in order and whole (the ThreadSanitizer build of this program must stay silent).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/batch_pipe.hpp"
#include "db/records.hpp"
#include "db/snapshot.hpp"
#include "db/snapshot_loader.hpp"

namespace ferrolanth {
namespace {

TEST(BatchPipe, DeliversEveryBatchInOrderThroughFewBuffers) {
  struct Batch {
    std::vector<int> values;
  };
  BatchPipe<Batch> pipe(2);
  std::thread producer([&] {
    for (int n = 0; n < 5000; ++n) {
      auto batch = pipe.take();
      batch->values.assign(3, n);
      pipe.send(std::move(batch));
    }
    pipe.close();
  });
  int expected = 0;
  while (auto batch = pipe.receive()) {
    ASSERT_EQ(batch->values, std::vector<int>(3, expected));
    ++expected;
    pipe.give_back(std::move(batch));
  }
  producer.join();
  EXPECT_EQ(expected, 5000);
}

TEST(SnapshotPipeline, LoadsOnTwoThreads) {
  VaultSnapshot s;
  s.categories = {{"c", std::nullopt, "Voyages", "NORMAL", 1}};
  s.tags = {{"t", "plage"}};
  for (int m = 0; m < 2000; ++m) {
    MediaRow row;
    row.id = "m" + std::to_string(m);
    row.category_id = "c";
    row.kind = "photo";
    row.object_path = "o/" + row.id;
    row.original_hash = "h" + std::to_string(m);
    row.imported_at = m;
    s.media.push_back(row);
    s.media_tags.push_back({row.id, "t"});
    s.audit_log.push_back({m + 1, m, "media_import", std::nullopt});
  }
  for (int round = 0; round < 3; ++round) {
    auto db = open_catalogue_db().value();
    ASSERT_TRUE(insert_snapshot(db, to_json(s), LoadThreads::Two));
    EXPECT_EQ(read_snapshot(db).value(), s);
  }
}

}  // namespace
}  // namespace ferrolanth
