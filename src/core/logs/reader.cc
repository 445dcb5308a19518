// The reader: inputs in order, each framed into entries and parsed by its
// format's parser.
//
// The bytes of the current input wait in a ReadWindow. An entry is parsed
// where it lies; the record's views stay valid until the next call, because
// nothing is read in between.
//
// A fault of an input (unreadable, corrupt or truncated compressed data)
// ends that input: the complete lines read before it are still framed and
// parsed as if the input ended there, the cut line is dropped, and then the
// fault is reported and the next input opened.

#include <string_view>

#include "core/logs/formats.h"
#include "core/logs/input.h"

namespace tw::logs {
namespace {

constexpr std::size_t kInitialBuffer = 1 << 20;
constexpr std::size_t kDetectBytes = 64 * 1024;
constexpr std::size_t kFormats = 7;

}  // namespace

class Reader::Impl {
 public:
  Impl(std::vector<std::string> inputs, Options options)
      : inputs_(std::move(inputs)), options_(std::move(options)), total_(TotalSize(inputs_)) {}

  Status Next(Record& r) {
    for (;;) {
      if (!open_) {
        if (next_ == inputs_.size()) return Status::kEnd;
        if (!openNext()) return Status::kInputError;
      }
      if (parser_ == nullptr) {
        // -format auto decides as soon as whole lines tell (a live stream
        // need not wait for 64 KiB), at the latest at 64 KiB or the end.
        bool failed = false;
        for (;;) {
          const std::string_view unread = window_.Unread();
          const bool last = eof_ || unread.size() >= kDetectBytes;
          if (!unread.empty() && (last || unread.find('\n') != std::string_view::npos)) {
            if (chooseParser(last)) break;
            if (last) {
              failed = true;
              break;
            }
          }
          if (eof_) break;  // an empty input
          fill();
        }
        if (failed) {
          closeInput();
          return Status::kInputError;
        }
        if (parser_ == nullptr) {
          closeInput();
          if (!inputError_.empty()) {
            message_ = display_ + ": " + inputError_;
            return Status::kInputError;
          }
          continue;
        }
      }
      if (const std::string_view unread = window_.Unread(); !unread.empty()) {
        std::uint64_t lines = 0;
        const std::size_t n = parser_->Frame(unread, eof_, lines);
        if (n > 0) {
          const std::string_view entry = unread.substr(0, n);
          window_.Take(n);
          const std::uint64_t first = line_;
          line_ += lines;
          r.fields.fill({});
          switch (parser_->Parse(entry, r)) {
            case Outcome::kRecord:
              r.file = display_;
              r.line = first;
              r.format = format_;
              return Status::kRecord;
            case Outcome::kOther:
              continue;
            case Outcome::kBad:
              skipped_[static_cast<std::size_t>(format_)] += lines;
              if (options_.strict) {
                message_ = display_ + ":" + std::to_string(first) + ": not a " +
                           std::string(FormatName(format_)) + " entry";
                return Status::kBadLine;
              }
              continue;
          }
        }
      }
      if (eof_) {
        closeInput();
        if (!inputError_.empty()) {
          message_ = display_ + ": " + inputError_;
          return Status::kInputError;
        }
        continue;
      }
      fill();
    }
  }

  const std::string& Message() const { return message_; }
  void SetBeforeRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }
  std::uint64_t BytesRead() const { return doneBytes_ + (open_ ? input_.RawBytes() : 0); }
  std::uint64_t TotalBytes() const { return total_; }

  std::vector<Skipped> SkippedLines() const {
    std::vector<Skipped> out;
    for (std::size_t f = 0; f < kFormats; ++f) {
      if (skipped_[f] > 0) out.push_back({static_cast<Format>(f), skipped_[f]});
    }
    return out;
  }

 private:
  bool openNext() {
    const std::string& name = inputs_[next_++];
    display_ = name == "-" ? "<stdin>" : name;
    window_.Clear();
    line_ = 1;
    eof_ = false;
    inputError_.clear();
    parser_ = nullptr;
    std::string error;
    if (!input_.Open(name, error)) {
      message_ = display_ + ": " + error;
      return false;
    }
    open_ = true;
    return true;
  }

  void closeInput() {
    doneBytes_ += input_.RawBytes();
    input_.Close();
    open_ = false;
  }

  // False when the format cannot be told (yet): with `last`, the message is set.
  bool chooseParser(bool last) {
    format_ = options_.format;
    if (format_ == Format::kAuto) {
      std::string why;
      format_ = DetectFormat(window_.Unread(), last, options_.pgPrefix, why);
      if (format_ == Format::kAuto) {
        if (!last) return false;
        message_ = display_ +
                   ": cannot tell the log format from its first entries; name it with -format "
                   "(pg-stderr, pg-csv, pg-json, mysql-general, mysql-slow or redis-monitor)";
        if (!why.empty()) message_ += "; " + why;
        return false;
      }
    }
    std::unique_ptr<Parser>& p = parsers_[static_cast<std::size_t>(format_)];
    if (!p) {
      switch (format_) {
        case Format::kPgStderr: p = NewPgStderrParser(options_.pgPrefix); break;
        case Format::kPgCsv: p = NewPgCsvParser(); break;
        case Format::kPgJson: p = NewPgJsonParser(); break;
        case Format::kMysqlGeneral: p = NewMysqlGeneralParser(); break;
        case Format::kMysqlSlow: p = NewMysqlSlowParser(); break;
        case Format::kRedisMonitor: p = NewRedisMonitorParser(options_.redisLua); break;
        case Format::kAuto: return false;
      }
    }
    parser_ = p.get();
    parser_->SetWanted(options_.fields);
    parser_->Reset();
    return true;
  }

  // Reads more of the current input after the unread bytes.
  void fill() {
    std::string error;
    const long n = window_.Fill(input_, error, beforeRead_);
    if (n > 0) return;
    eof_ = true;
    if (n < 0) {
      inputError_ = error;
      // The line the fault cut is dropped; the whole lines before it are read.
      const std::size_t lastLf = window_.Unread().rfind('\n');
      window_.Keep(lastLf == std::string_view::npos ? 0 : lastLf + 1);
    }
  }

  std::vector<std::string> inputs_;
  Options options_;
  std::size_t next_ = 0;
  bool open_ = false;
  Input input_;
  std::string display_;
  Format format_ = Format::kAuto;
  Parser* parser_ = nullptr;
  std::array<std::unique_ptr<Parser>, kFormats> parsers_;
  ReadWindow window_{kInitialBuffer};
  bool eof_ = false;
  std::uint64_t line_ = 1;
  std::string inputError_, message_;
  std::function<void()> beforeRead_;
  std::uint64_t doneBytes_ = 0, total_ = 0;
  std::array<std::uint64_t, kFormats> skipped_{};
};

Reader::Reader(std::vector<std::string> inputs, Options options)
    : impl_(std::make_unique<Impl>(std::move(inputs), std::move(options))) {}
Reader::~Reader() = default;
Reader::Status Reader::Next(Record& record) { return impl_->Next(record); }
const std::string& Reader::Message() const { return impl_->Message(); }
void Reader::SetBeforeRead(std::function<void()> hook) { impl_->SetBeforeRead(std::move(hook)); }
std::uint64_t Reader::BytesRead() const { return impl_->BytesRead(); }
std::uint64_t Reader::TotalBytes() const { return impl_->TotalBytes(); }
std::vector<Reader::Skipped> Reader::SkippedLines() const { return impl_->SkippedLines(); }

}  // namespace tw::logs
