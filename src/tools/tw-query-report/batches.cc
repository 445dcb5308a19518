// The reading thread and its batches.
//
// Three batches go round: one being filled, one being counted, one spare, so
// neither side waits while the other is no slower. A batch is handed over
// when it holds about kBatchBytes or kBatchRecords, and before every read of
// input that may block (the reader's hook), so a slow stream such as
// `redis-cli monitor` is counted as it comes. Each batch's buffers are
// reserved to those sizes once; only a record larger than a whole batch
// makes one grow.
#include "tools/tw-query-report/batches.h"

#include <exception>

namespace tw::queryreport {
namespace {

constexpr std::size_t kBatchBytes = 1 << 20;
constexpr std::size_t kBatchRecords = 8192;

}  // namespace

void Batch::Clear() {
  bytes.clear();
  entries.clear();
  messages.clear();
  last = stopped = false;
  skipped.clear();
  fileSeen_ = false;
}

void Batch::Append(const logs::Record& r) {
  // By its text: the reader may reuse one buffer for the next input's name.
  if (!fileSeen_ || std::string_view(bytes.data() + file_, fileSize_) != r.file) {
    fileSeen_ = true;
    file_ = bytes.size();
    fileSize_ = r.file.size();
    bytes.append(r.file);
  }
  Entry& e = entries.emplace_back();
  e.file = file_;
  e.fileSize = fileSize_;
  e.line = r.line;
  e.format = r.format;
  e.query = bytes.size();
  e.querySize = r.query.size();
  bytes.append(r.query);
  for (std::size_t k = 0; k < kKept.size(); ++k) {
    const std::string_view f = r.Get(kKept[k]);
    e.fieldAt[k] = bytes.size();
    e.fieldSize[k] = f.size();
    bytes.append(f);
  }
}

void Batch::FieldsOf(const Entry& e, Fields& out) const {
  for (std::size_t k = 0; k < kKept.size(); ++k) {
    out[static_cast<std::size_t>(kKept[k])] = std::string_view(bytes.data() + e.fieldAt[k], e.fieldSize[k]);
  }
}

BatchReader::BatchReader(std::vector<std::string> inputs, logs::Options options) {
  for (Batch& b : batches_) {
    b.bytes.reserve(kBatchBytes + kBatchBytes / 4);
    b.entries.reserve(kBatchRecords);
    free_[freeCount_++] = &b;
  }
  thread_ = std::thread([this, inputs = std::move(inputs), options = std::move(options)]() mutable {
    read(std::move(inputs), std::move(options));
  });
}

BatchReader::~BatchReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Batch* BatchReader::takeFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return freeCount_ > 0 || stop_; });
  if (freeCount_ == 0) return nullptr;
  Batch* b = free_[freeHead_];
  freeHead_ = (freeHead_ + 1) % kBatches;
  --freeCount_;
  return b;
}

void BatchReader::pushFull(Batch* batch) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    full_[(fullHead_ + fullCount_) % kBatches] = batch;
    ++fullCount_;
  }
  changed_.notify_all();
}

Batch* BatchReader::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return fullCount_ > 0; });
  Batch* b = full_[fullHead_];
  fullHead_ = (fullHead_ + 1) % kBatches;
  --fullCount_;
  return b;
}

void BatchReader::Done(Batch* batch) {
  batch->Clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_[(freeHead_ + freeCount_) % kBatches] = batch;
    ++freeCount_;
  }
  changed_.notify_all();
}

void BatchReader::read(std::vector<std::string> inputs, logs::Options options) {
  Batch* b = takeFree();
  if (b == nullptr) return;
  try {
    logs::Reader reader(std::move(inputs), std::move(options));
    const auto handOver = [&] {
      b->bytesRead = reader.BytesRead();
      b->totalBytes = reader.TotalBytes();
      pushFull(b);
      b = takeFree();
    };
    reader.SetBeforeRead([&] {
      if (b != nullptr && (!b->entries.empty() || !b->messages.empty())) handOver();
    });
    logs::Record r;
    for (;;) {
      if (b == nullptr) return;  // stopped while waiting
      const logs::Reader::Status s = reader.Next(r);
      if (b == nullptr) return;
      if (s == logs::Reader::Status::kEnd) break;
      if (s == logs::Reader::Status::kRecord) {
        b->Append(r);
        if (b->bytes.size() >= kBatchBytes || b->entries.size() >= kBatchRecords) handOver();
        continue;
      }
      b->messages.emplace_back(b->entries.size(), reader.Message());
      if (s == logs::Reader::Status::kBadLine) {
        b->stopped = true;
        break;
      }
    }
    b->skipped = reader.SkippedLines();
    b->bytesRead = reader.BytesRead();
    b->totalBytes = reader.TotalBytes();
  } catch (const std::exception& e) {
    // Out of memory, most likely: what was read is counted, and said so.
    if (b == nullptr) return;
    b->messages.emplace_back(b->entries.size(), std::string("error reading the logs: ") + e.what());
    b->stopped = true;
  }
  b->last = true;
  pushFull(b);
}

}  // namespace tw::queryreport
