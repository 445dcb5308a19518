// Reading the answers of the Parameter Store, the container agent and the
// instance metadata service.
//
// Every answer is a flat object, and the client needs a handful of its
// string members. So the answer is never built as a document: a SAX reader
// keeps the wanted members as they pass and drops the rest, and stops at the
// first container nested deeper than kMaxAnswerDepth. Without that, 16 MiB
// of "[" took 1.27 GB and 7.6 s before failing; now an answer fails at its
// seventeenth level, having built nothing.
//
// A member given twice counts with its last value, as in a parsed document;
// a wanted member that is not a string counts as absent. Values never reach
// an error message: they may be decrypted SecureStrings or secret keys.
#include <array>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/reading.h"
#include "config/ssm.h"

namespace tw::config {
namespace {

using nlohmann::json;

// The string members named in `topKeys` of the top-level object and, when
// `listKey` is given, the string members named in `itemKeys` of each object
// in that list member.
template <std::size_t kTop, std::size_t kItem>
class AnswerReader final : public nlohmann::json_sax<json> {
 public:
  using Top = std::array<std::string, kTop>;
  using Item = std::array<std::string, kItem>;
  enum class List { kAbsent, kNull, kList, kOther };

  AnswerReader(std::array<std::string_view, kTop> topKeys, std::string_view listKey,
               std::array<std::string_view, kItem> itemKeys)
      : topKeys_(topKeys), listKey_(listKey), itemKeys_(itemKeys) {}

  // Reads exactly `body`; false for anything that is not one JSON object
  // (trailing bytes other than white space included).
  bool Read(std::string_view body) {
    if (body.find('\0') != std::string_view::npos) return false;  // the lexer would stop there
    return json::sax_parse(body.begin(), body.end(), this) && !notObject;
  }

  Top top;
  List list = List::kAbsent;
  // Each entry whose first item key is a non-empty string, as it ends; and
  // the start of the list again, when the list member comes a second time.
  std::function<void(Item&&)> onItem = [](Item&&) {};
  std::function<void()> onListStart = [] {};
  bool tooDeep = false;
  bool notObject = false;

  bool null() override { return scalar(Kind::kNull, nullptr); }
  bool boolean(bool) override { return scalar(Kind::kOther, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Kind::kOther, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::kOther, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther, nullptr); }
  bool binary(binary_t&) override { return scalar(Kind::kOther, nullptr); }
  bool string(string_t& s) override { return scalar(Kind::kString, &s); }

  bool key(string_t& k) override {
    if (depth_ == 1) topKey_ = std::move(k);
    if (depth_ == 3 && inItem_) itemKey_ = std::move(k);
    return true;
  }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { kNull, kString, kOther };

  template <std::size_t N>
  static std::string* slot(std::array<std::string, N>& values, const std::array<std::string_view, N>& keys,
                           std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }

  // Depths: 1 is inside the top-level object, 2 inside one of its members'
  // containers (the list's entries), 3 inside an entry, 4 and more below.
  bool scalar(Kind kind, string_t* text) {
    if (depth_ == 0) {
      notObject = true;
      return false;
    }
    if (depth_ == 1) {
      if (std::string* s = slot(top, topKeys_, topKey_)) {
        s->clear();
        if (kind == Kind::kString) s->swap(*text);
      }
      if (!listKey_.empty() && topKey_ == listKey_) {
        onListStart();
        list = kind == Kind::kNull ? List::kNull : List::kOther;
      }
    } else if (depth_ == 3 && inItem_) {
      if (std::string* s = slot(item_, itemKeys_, itemKey_)) {
        s->clear();
        if (kind == Kind::kString) s->swap(*text);
      }
    }
    return true;
  }

  bool open(bool object) {
    if (++depth_ > kMaxAnswerDepth) {
      tooDeep = true;
      return false;
    }
    if (depth_ == 1 && !object) {
      notObject = true;
      return false;
    }
    if (depth_ == 2) {  // the value of a member of the top-level object
      if (std::string* s = slot(top, topKeys_, topKey_)) s->clear();
      if (!listKey_.empty() && topKey_ == listKey_) {
        onListStart();
        list = object ? List::kOther : List::kList;
        inList_ = !object;
      }
    } else if (depth_ == 3 && inList_ && object) {  // an entry of the list
      inItem_ = true;
      item_ = Item{};
      itemKey_.clear();
    } else if (depth_ == 4 && inItem_) {  // the value of a member of an entry
      if (std::string* s = slot(item_, itemKeys_, itemKey_)) s->clear();
    }
    return true;
  }

  bool close() {
    if (depth_ == 3 && inItem_) {
      inItem_ = false;
      if (!item_[0].empty()) onItem(std::move(item_));
    }
    if (depth_ == 2) inList_ = false;
    --depth_;
    return true;
  }

  const std::array<std::string_view, kTop> topKeys_;
  const std::string_view listKey_;
  const std::array<std::string_view, kItem> itemKeys_;
  std::size_t depth_ = 0;  // containers open now
  std::string topKey_;     // the member being read at depth 1
  std::string itemKey_;    // the member being read in an entry of the list
  bool inList_ = false;    // the container at depth 2 is the list
  bool inItem_ = false;    // the container at depth 3 is an object of the list
  Item item_;
};

constexpr char kNotAnObject[] = "the answer is not a JSON object";

std::string tooDeepError() {
  return "the answer nests more than " + std::to_string(kMaxAnswerDepth) + " levels deep";
}

}  // namespace

std::optional<std::string> ReadParametersAnswer(std::string_view body, ParametersPage& page) {
  using Reader = AnswerReader<1, 3>;
  Reader reader({"NextToken"}, "Parameters", {"Name", "Value", "Type"});
  ParametersPage got;
  reader.onItem = [&got](Reader::Item&& p) {
    got.parameters.push_back({std::move(p[0]), std::move(p[1]), std::move(p[2])});
  };
  reader.onListStart = [&got] { got.parameters.clear(); };
  const bool ok = reader.Read(body);
  if (reader.tooDeep) return tooDeepError();
  if (!ok) return std::string(kNotAnObject);
  if (reader.list == Reader::List::kOther) return std::string("the answer's Parameters is not a list");
  got.nextToken = std::move(reader.top[0]);
  page = std::move(got);
  return std::nullopt;
}

std::optional<std::string> ReadCredentialsAnswer(std::string_view body, AwsSettings& out) {
  AnswerReader<4, 1> reader({"Code", "AccessKeyId", "SecretAccessKey", "Token"}, "", {""});
  const bool ok = reader.Read(body);
  if (reader.tooDeep) return tooDeepError();
  if (!ok) return std::string(kNotAnObject);
  auto& [code, keyId, secret, token] = reader.top;
  if (!code.empty() && code != "Success") return "the answer's Code is " + Quote(Printable(code, 64));
  out.accessKeyId = std::move(keyId);
  out.secretAccessKey = std::move(secret);
  out.sessionToken = std::move(token);
  if (out.accessKeyId.empty() || out.secretAccessKey.empty())
    return std::string("the answer lacks AccessKeyId or SecretAccessKey");
  return std::nullopt;
}

// The service names the failure in __type (possibly "namespace#Code") and
// message; some front ends only send the x-amzn-ErrorType header.
std::string DescribeServiceFailure(long status, std::string_view body, std::string_view errorTypeHeader) {
  constexpr std::size_t kMaxServiceMessage = 1024;  // one readable line for operators
  std::string text = "HTTP " + std::to_string(status);
  AnswerReader<3, 1> reader({"__type", "message", "Message"}, "", {""});
  std::string type, message;
  if (reader.Read(body)) {
    type = std::move(reader.top[0]);
    message = std::move(reader.top[1]);
    if (message.empty()) message = std::move(reader.top[2]);
  }
  if (type.empty()) type = errorTypeHeader.substr(0, errorTypeHeader.find(':'));
  if (auto hash = type.rfind('#'); hash != std::string::npos) type.erase(0, hash + 1);
  if (!type.empty()) text += " " + Printable(type, 128);
  if (!message.empty()) text += ": " + Printable(message, kMaxServiceMessage);
  return text;
}

}  // namespace tw::config
