#include "db/snapshot_loader.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "common/batch_pipe.hpp"
#include "common/try.hpp"
#include "db/media_row_sql.hpp"
#include "db/records.hpp"
#include "json/reader.hpp"

namespace ferrolanth {
namespace {

constexpr std::size_t kTableCount = 6;
constexpr std::size_t kMediaTable = 3;
// Rows per batch and batches in flight: the reader may run a few thousand rows ahead, which
// evens out lists that are slow to read (media) and lists that are slow to insert (media_tags).
constexpr std::size_t kBatchRows = 256;
constexpr std::size_t kBatches = 16;

// How each row is inserted: one statement naming every column, the stored values bound in the
// order of its column list.
template <class Row>
struct Insert;

template <>
struct Insert<CategoryRow> {
  static constexpr std::size_t kTable = 0;
  static constexpr auto kList = &VaultSnapshot::categories;
  static constexpr const char* kSql =
      "INSERT INTO categories (id, parent_id, name, confidentiality, created_at) VALUES (?1,?2,?3,?4,?5)";
  static auto run(Statement& st, const CategoryRow& r) {
    return st.execute({r.id, r.parent_id, r.name, r.confidentiality, r.created_at});
  }
};

template <>
struct Insert<AlbumRow> {
  static constexpr std::size_t kTable = 1;
  static constexpr auto kList = &VaultSnapshot::albums;
  static constexpr const char* kSql = "INSERT INTO albums (id, category_id, name, created_at) VALUES (?1,?2,?3,?4)";
  static auto run(Statement& st, const AlbumRow& r) { return st.execute({r.id, r.category_id, r.name, r.created_at}); }
};

template <>
struct Insert<TagRow> {
  static constexpr std::size_t kTable = 2;
  static constexpr auto kList = &VaultSnapshot::tags;
  static constexpr const char* kSql = "INSERT INTO tags (id, name) VALUES (?1,?2)";
  static auto run(Statement& st, const TagRow& r) { return st.execute({r.id, r.name}); }
};

template <>
struct Insert<MediaRow> {
  static constexpr std::size_t kTable = kMediaTable;
  static constexpr auto kList = &VaultSnapshot::media;
  static constexpr std::string_view kSql = kMediaInsertSql;
  static auto run(Statement& st, const MediaRow& r) { return st.execute(media_params(r)); }
};

template <>
struct Insert<MediaTagRow> {
  static constexpr std::size_t kTable = 4;
  static constexpr auto kList = &VaultSnapshot::media_tags;
  static constexpr const char* kSql = "INSERT INTO media_tags (media_id, tag_id) VALUES (?1,?2)";
  static auto run(Statement& st, const MediaTagRow& r) { return st.execute({r.media_id, r.tag_id}); }
};

template <>
struct Insert<AuditLogRow> {
  static constexpr std::size_t kTable = 5;
  static constexpr auto kList = &VaultSnapshot::audit_log;
  static constexpr const char* kSql = "INSERT INTO audit_log (id, ts, event, detail) VALUES (?1,?2,?3,?4)";
  static auto run(Statement& st, const AuditLogRow& r) { return st.execute({r.id, r.ts, r.event, r.detail}); }
};

// Calls `f.template operator()<Row>()` for the row type of each table, in table order.
template <class F>
void for_each_table(F&& f) {
  f.template operator()<CategoryRow>();
  f.template operator()<AlbumRow>();
  f.template operator()<TagRow>();
  f.template operator()<MediaRow>();
  f.template operator()<MediaTagRow>();
  f.template operator()<AuditLogRow>();
}

// Rows of one table on their way from the reader to the inserts. Slots past `count` keep the
// storage of earlier rows, so a batch that comes back is refilled without allocating.
struct RowBatch {
  std::size_t table = 0;
  std::size_t count = 0;
  std::tuple<std::vector<CategoryRow>, std::vector<AlbumRow>, std::vector<TagRow>, std::vector<MediaRow>,
             std::vector<MediaTagRow>, std::vector<AuditLogRow>>
      rows;
};

// The inserting side, on the thread that owns the database. It keeps the first failure and
// inserts nothing after it.
//
// The media table's secondary indexes are dropped before the first row and built again before
// any row of a later table (or at the end). Only the unique index on the active hashes can refuse
// a row, and the answer stays the one a row-by-row load gives: when building it fails, two of the
// media rows inserted so far share a hash, so a row-by-row load would have stopped at the second
// of them, before any later failure; its message is then the same as the one building gives.
class Inserter {
 public:
  explicit Inserter(Database& db) : db_(db) {
    if (auto r = db_.execute_batch(kDropMediaIndexes); !r) {
      failure_ = std::move(r).error();
    } else {
      indexes_dropped_ = true;
    }
  }

  void insert(const RowBatch& batch) {
    for_each_table([&]<class Row>() {
      if (batch.table == Insert<Row>::kTable)
        insert_rows(std::span<const Row>(std::get<std::vector<Row>>(batch.rows)).first(batch.count));
    });
  }

  template <class Row>
  void insert_rows(std::span<const Row> rows) {
    if (Insert<Row>::kTable > kMediaTable) build_media_indexes();
    if (failure_) return;
    for (const Row& row : rows) {
      if (auto r = insert_one(row); !r) {
        failure_ = std::move(r).error();
        return;
      }
    }
  }

  // Builds the media indexes if still needed; the first failure.
  std::expected<void, std::string> finish() {
    build_media_indexes();
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  template <class Row>
  std::expected<void, std::string> insert_one(const Row& row) {
    std::optional<Statement>& statement = statements_[Insert<Row>::kTable];
    if (!statement) statement.emplace(TRY(db_.prepare(Insert<Row>::kSql)));
    TRY(Insert<Row>::run(*statement, row));
    return {};
  }

  void build_media_indexes() {
    if (!indexes_dropped_) return;
    indexes_dropped_ = false;
    if (auto r = db_.execute_batch(kMediaIndexSchema); !r) failure_ = std::move(r).error();
  }

  Database& db_;
  std::array<std::optional<Statement>, kTableCount> statements_;
  bool indexes_dropped_ = false;
  std::optional<std::string> failure_;
};

// The reading side: the reader's hooks for the six lists. A list that comes in table order is
// collected into batches handed to `deliver` (which answers the batch to fill next); a list that
// comes early is kept whole and inserted once those before it are in.
class RowCollector {
 public:
  using Deliver = std::function<std::unique_ptr<RowBatch>(std::unique_ptr<RowBatch>)>;

  RowCollector(std::unique_ptr<RowBatch> batch, Deliver deliver)
      : batch_(std::move(batch)), deliver_(std::move(deliver)) {}

  // The batch being filled, with the last rows read.
  std::unique_ptr<RowBatch> release() { return std::move(batch_); }

  // Inserts the kept lists in table order.
  void insert_kept(Inserter& inserter) const {
    for_each_table([&]<class Row>() {
      if (!streaming_[Insert<Row>::kTable]) inserter.insert_rows(std::span<const Row>(kept_.*Insert<Row>::kList));
    });
  }

  template <class Row>
  static void begin(void* self) {
    static_cast<RowCollector*>(self)->begin_list(Insert<Row>::kTable);
  }

  template <class Row>
  static void* next(void* self) {
    auto& c = *static_cast<RowCollector*>(self);
    constexpr std::size_t table = Insert<Row>::kTable;
    if (!c.streaming_[table]) return &(c.kept_.*Insert<Row>::kList).emplace_back();
    if (c.batch_->count > 0 && c.batch_->table != table) c.deliver();
    c.batch_->table = table;
    std::vector<Row>& slots = std::get<std::vector<Row>>(c.batch_->rows);
    if (c.batch_->count == slots.size()) return &slots.emplace_back();
    static const Row kDefault{};
    Row& row = slots[c.batch_->count];
    row = kDefault;  // keeps the texts' storage
    return &row;
  }

  template <class Row>
  static void done(void* self) {
    auto& c = *static_cast<RowCollector*>(self);
    if (!c.streaming_[Insert<Row>::kTable]) return;
    if (++c.batch_->count == kBatchRows) c.deliver();
  }

 private:
  void begin_list(std::size_t table) {
    // Streamed only when every list before it has been read, and streamed, already.
    bool in_order = !keeping_;
    for (std::size_t t = 0; t < table; ++t) in_order = in_order && begun_[t];
    begun_[table] = true;
    streaming_[table] = in_order;
    keeping_ = keeping_ || !in_order;
  }

  void deliver() {
    batch_ = deliver_(std::move(batch_));
    batch_->count = 0;
  }

  std::unique_ptr<RowBatch> batch_;
  Deliver deliver_;
  VaultSnapshot kept_;
  std::array<bool, kTableCount> begun_{};
  std::array<bool, kTableCount> streaming_{};
  bool keeping_ = false;
};

template <class Row, std::size_t N>
constexpr json::Field<RowCollector> collected_list(std::string_view key, const json::Record<Row, N>& element) {
  return json::list_with<RowCollector>(key, element, &RowCollector::begin<Row>, &RowCollector::next<Row>,
                                       &RowCollector::done<Row>);
}

// The same document as kVaultSnapshotJson, read into a RowCollector.
constexpr auto kSnapshotCollectorJson = json::record<RowCollector>(
    "VaultSnapshot", collected_list("categories", kCategoryRowJson), collected_list("albums", kAlbumRowJson),
    collected_list("tags", kTagRowJson), collected_list("media", kMediaRowJson),
    collected_list("media_tags", kMediaTagRowJson), collected_list("audit_log", kAuditLogRowJson));

using ReadResult = std::expected<void, json::ReadError>;

// Reads and inserts on the calling thread: each full batch is inserted at once and refilled.
ReadResult read_here(std::string_view document, Inserter& inserter, std::optional<RowCollector>& collector) {
  collector.emplace(std::make_unique<RowBatch>(), [&](std::unique_ptr<RowBatch> full) {
    inserter.insert(*full);
    return full;
  });
  ReadResult read = json::read_into(document, kSnapshotCollectorJson.spec(), &*collector);
  inserter.insert(*collector->release());
  return read;
}

// Reads on a thread of its own while the calling thread inserts the batches it sends. Not meant
// to throw: an exception here ends the process rather than leave the reader waiting forever.
ReadResult read_beside(std::string_view document, Inserter& inserter,
                       std::optional<RowCollector>& collector) noexcept {
  BatchPipe<RowBatch> pipe(kBatches);
  ReadResult read;
  std::thread reader;
  try {
    reader = std::thread([&] {
      collector.emplace(pipe.take(), [&](std::unique_ptr<RowBatch> full) {
        pipe.send(std::move(full));
        return pipe.take();
      });
      read = json::read_into(document, kSnapshotCollectorJson.spec(), &*collector);
      pipe.send(collector->release());
      pipe.close();
    });
  } catch (const std::system_error&) {
    return read_here(document, inserter, collector);
  }
  while (std::unique_ptr<RowBatch> batch = pipe.receive()) {
    inserter.insert(*batch);
    pipe.give_back(std::move(batch));
  }
  reader.join();
  return read;
}

}  // namespace

std::expected<void, std::string> insert_snapshot(Database& db, std::string_view document, LoadThreads threads) {
  // One transaction only spares SQLite a commit per row: a failing INSERT undoes itself alone, and
  // the rows before it are committed as they would have been one by one.
  TRY(db.execute("BEGIN"));
  std::expected<void, std::string> inserted;
  ReadResult read;
  {
    Inserter inserter(db);
    std::optional<RowCollector> collector;
    read = threads == LoadThreads::Two ? read_beside(document, inserter, collector)
                                       : read_here(document, inserter, collector);
    if (read) collector->insert_kept(inserter);
    inserted = inserter.finish();
  }
  auto committed = db.execute("COMMIT");
  if (!read) return std::unexpected(std::move(read).error().message);
  if (!inserted) return inserted;
  if (!committed) return std::unexpected(std::move(committed).error());
  return {};
}

}  // namespace ferrolanth
