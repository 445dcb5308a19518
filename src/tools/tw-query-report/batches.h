// Log records handed from a reading thread to the counting thread in
// batches: reading and parsing the log takes one core, digesting and
// counting another, as the two programs of `tw-log-records | tw-query-id`
// share the work. A batch holds copies of each record's query and of the
// fields the report reads; its buffers are reused batch after batch, so a
// steady stream allocates nothing.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/logs/logs.h"
#include "tools/tw-query-report/aggregate.h"

namespace tw::queryreport {

struct Batch {
  // The fields a record keeps: those the counting reads.
  static constexpr std::array<logs::Field, 8> kKept = {
      logs::Field::kTime,       logs::Field::kUser,   logs::Field::kDb,       logs::Field::kRedisDb,
      logs::Field::kDurationMs, logs::Field::kLockMs, logs::Field::kRowsSent, logs::Field::kRowsExamined};

  struct Entry {
    std::size_t query = 0, querySize = 0;  // in `bytes`
    std::array<std::size_t, kKept.size()> fieldAt{}, fieldSize{};  // in `bytes`
    std::size_t file = 0, fileSize = 0;    // in `bytes`
    std::uint64_t line = 0;
    logs::Format format = logs::Format::kAuto;
  };

  std::string bytes;
  std::vector<Entry> entries;
  // The reader's messages, each to be shown before the entry at its index.
  std::vector<std::pair<std::size_t, std::string>> messages;
  std::uint64_t bytesRead = 0, totalBytes = 0;
  // In the last batch: the lines skipped, and whether -strict stopped.
  bool last = false;
  bool stopped = false;
  std::vector<logs::Reader::Skipped> skipped;

  void Clear();
  void Append(const logs::Record& r);
  std::string_view Query(const Entry& e) const { return {bytes.data() + e.query, e.querySize}; }
  std::string_view File(const Entry& e) const { return {bytes.data() + e.file, e.fileSize}; }
  void FieldsOf(const Entry& e, Fields& out) const;

 private:
  // The current input's name, stored once per batch.
  bool fileSeen_ = false;
  std::size_t file_ = 0, fileSize_ = 0;
};

// Reads the logs on a thread of its own, in batches handed out in order.
class BatchReader {
 public:
  BatchReader(std::vector<std::string> inputs, logs::Options options);
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next batch, waiting for it; the last one says so. Give each back
  // with Done before asking for the next.
  Batch* Next();
  void Done(Batch* batch);

 private:
  static constexpr std::size_t kBatches = 3;
  void read(std::vector<std::string> inputs, logs::Options options);
  Batch* takeFree();
  void pushFull(Batch* batch);

  std::array<Batch, kBatches> batches_;
  // Two rings of batch pointers: filled by the reader, and free again.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Batch*, kBatches> full_{}, free_{};
  std::size_t fullHead_ = 0, fullCount_ = 0, freeHead_ = 0, freeCount_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tw::queryreport
