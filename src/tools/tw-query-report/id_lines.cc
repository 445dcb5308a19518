// tw-query-id's output lines: the parser, and a reader over the log
// reader's inputs (files or standard input, plain, gzip or zstd).
//
// The reader keeps the bytes of the current input in a ReadWindow and hands
// out one line at a time where it lies. A fault of an input ends it after its
// complete lines: the cut line is dropped, the fault reported, and the next
// input opened.
#include "tools/tw-query-report/id_lines.h"

#include <string_view>

#include "core/logs/input.h"

namespace tw::queryreport {
namespace {

constexpr std::size_t kInitialBuffer = 256 * 1024;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseId(std::string_view text, bool decimal, std::uint64_t& id) {
  std::uint64_t v = 0;
  if (decimal) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (v > (~std::uint64_t{0} - d) / 10) return false;
      v = v * 10 + d;
    }
  } else {
    if (text.size() != 16) return false;
    for (char c : text) {
      const int d = hexValue(c);
      if (d < 0) return false;
      v = v << 4 | static_cast<std::uint64_t>(d);
    }
  }
  id = v;
  return true;
}

// The next item, up to `sep` or the end; false when `sep` is missing but
// `needSep` says another item follows.
bool item(std::string_view& rest, std::string_view sep, bool needSep, std::string_view& out) {
  if (!needSep) {
    out = rest;
    rest = {};
    return true;
  }
  const std::size_t at = rest.find(sep);
  if (at == std::string_view::npos) return false;
  out = rest.substr(0, at);
  rest.remove_prefix(at + sep.size());
  return true;
}

}  // namespace

bool ParseIdLine(std::string_view line, const IdLineLayout& layout, IdLine& out) {
  out.fields.fill({});
  out.verb = out.digest = {};
  std::string_view rest = line;
  const char sep = static_cast<char>(layout.fieldSep);
  for (std::uint64_t i = 0; i < layout.passThrough; ++i) {
    const std::size_t at = rest.find(sep);
    if (at == std::string_view::npos) return false;
    if (i < layout.fields.size()) out.fields[static_cast<std::size_t>(layout.fields[i])] = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }
  // After the ID the separator is written as the character of its code point.
  char sepText[2];
  std::string_view after;
  if (layout.fieldSep < 0x80) {
    sepText[0] = sep;
    after = std::string_view(sepText, 1);
  } else {
    sepText[0] = static_cast<char>(0xC0 | (layout.fieldSep >> 6));
    sepText[1] = static_cast<char>(0x80 | (layout.fieldSep & 0x3F));
    after = std::string_view(sepText, 2);
  }
  std::string_view id;
  if (!item(rest, after, layout.showVerb || layout.showDigest, id) || !parseId(id, layout.decimal, out.id)) {
    return false;
  }
  if (layout.showVerb && !item(rest, after, layout.showDigest, out.verb)) return false;
  if (layout.showDigest) out.digest = rest;
  return true;
}

class IdLineReader::Impl {
 public:
  Impl(std::vector<std::string> inputs, IdLineLayout layout, bool strict)
      : inputs_(std::move(inputs)), layout_(std::move(layout)), strict_(strict), total_(logs::TotalSize(inputs_)) {}

  logs::Reader::Status Next(IdLine& out, std::string_view& file, std::uint64_t& number) {
    using Status = logs::Reader::Status;
    for (;;) {
      if (!open_) {
        if (next_ == inputs_.size()) return Status::kEnd;
        if (!openNext()) return Status::kInputError;
      }
      const std::string_view unread = window_.Unread();
      const std::size_t nl = unread.find('\n');
      if (nl != std::string_view::npos || (eof_ && !unread.empty() && inputError_.empty())) {
        const std::string_view line = unread.substr(0, nl);
        window_.Take(nl != std::string_view::npos ? nl + 1 : unread.size());
        number = line_++;
        if (ParseIdLine(line, layout_, out)) {
          file = display_;
          return Status::kRecord;
        }
        ++skipped_;
        if (strict_) {
          message_ = display_ + ":" + std::to_string(number) + ": not a line of tw-query-id output";
          return Status::kBadLine;
        }
        continue;
      }
      if (eof_) {
        doneBytes_ += input_.RawBytes();
        input_.Close();
        open_ = false;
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
  std::uint64_t SkippedLines() const { return skipped_; }

 private:
  bool openNext() {
    const std::string& name = inputs_[next_++];
    display_ = name == "-" ? "<stdin>" : name;
    window_.Clear();
    line_ = 1;
    eof_ = false;
    inputError_.clear();
    std::string error;
    if (!input_.Open(name, error)) {
      message_ = display_ + ": " + error;
      return false;
    }
    open_ = true;
    return true;
  }

  void fill() {
    const long n = window_.Fill(input_, inputError_, beforeRead_);
    if (n > 0) return;
    eof_ = true;
    // A fault: the unread bytes hold no line feed (fill is called only
    // then), so they are the cut line, which is dropped.
    if (n < 0) window_.Keep(0);
  }

  std::vector<std::string> inputs_;
  IdLineLayout layout_;
  bool strict_;
  std::size_t next_ = 0;
  logs::Input input_;
  bool open_ = false, eof_ = false;
  std::string display_, inputError_, message_;
  logs::ReadWindow window_{kInitialBuffer};
  std::uint64_t line_ = 1, skipped_ = 0, doneBytes_ = 0, total_ = 0;
  std::function<void()> beforeRead_;
};

IdLineReader::IdLineReader(std::vector<std::string> inputs, IdLineLayout layout, bool strict)
    : impl_(std::make_unique<Impl>(std::move(inputs), std::move(layout), strict)) {}
IdLineReader::~IdLineReader() = default;
logs::Reader::Status IdLineReader::Next(IdLine& line, std::string_view& file, std::uint64_t& number) {
  return impl_->Next(line, file, number);
}
const std::string& IdLineReader::Message() const { return impl_->Message(); }
void IdLineReader::SetBeforeRead(std::function<void()> hook) { impl_->SetBeforeRead(std::move(hook)); }
std::uint64_t IdLineReader::BytesRead() const { return impl_->BytesRead(); }
std::uint64_t IdLineReader::TotalBytes() const { return impl_->TotalBytes(); }
std::uint64_t IdLineReader::SkippedLines() const { return impl_->SkippedLines(); }

}  // namespace tw::queryreport
