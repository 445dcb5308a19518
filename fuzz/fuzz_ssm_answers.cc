// Fuzzes the readers of the answers of the Parameter Store (a page of
// parameters, a failure), the container credentials agent and the instance
// metadata service (credentials). Each reader gets the input in a buffer of
// exactly its size.
//
// Checked for every input: no crash; each reader keeps exactly what a
// reference built on nlohmann's whole-document parser finds in the same
// text, except where a reader must refuse what that parser would take or
// build: a NUL byte (the parser's lexer ends the text there) and nesting
// deeper than kMaxAnswerDepth; a failure is described on one printable line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/reading.h"
#include "config/ssm.h"

namespace {

using nlohmann::json;
using namespace tw::config;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Containers open at the deepest point, counted without recursion.
std::size_t depthOf(const json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> todo = {{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const json& child : *v) todo.push_back({&child, depth + 1});
  }
  return deepest;
}

bool printableLine(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  ParametersPage page;
  page.nextToken = "untouched";
  const auto pageError = ReadParametersAnswer(body, page);
  AwsSettings credentials;
  const auto credentialsError = ReadCredentialsAnswer(body, credentials);
  const std::string failure = DescribeServiceFailure(400, body, "Fallback:x");
  check(printableLine(failure) && failure.starts_with("HTTP 400"));
  // A failed read leaves the page as it was.
  if (pageError) check(page.parameters.empty() && page.nextToken == "untouched");

  const json doc = json::parse(body.begin(), body.end(), nullptr, false);
  const bool readable = std::memchr(data, 0, size) == nullptr && !doc.is_discarded() && doc.is_object() &&
                        depthOf(doc) <= kMaxAnswerDepth;
  if (!readable) {
    check(pageError.has_value() && credentialsError.has_value());
    check(failure == "HTTP 400 Fallback");
    return 0;
  }

  // The page: entries that are objects with a Name, in order; NextToken.
  const auto list = doc.find("Parameters");
  if (list != doc.end() && !list->is_null() && !list->is_array()) {
    check(pageError == std::string("the answer's Parameters is not a list"));
  } else {
    check(!pageError);
    std::vector<StoredParameter> expected;
    if (list != doc.end() && list->is_array()) {
      for (const json& p : *list) {
        if (p.is_object() && !member(p, "Name").empty())
          expected.push_back({member(p, "Name"), member(p, "Value"), member(p, "Type")});
      }
    }
    check(page.parameters.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      check(page.parameters[i].name == expected[i].name && page.parameters[i].value == expected[i].value &&
            page.parameters[i].type == expected[i].type);
    }
    check(page.nextToken == member(doc, "NextToken"));
  }

  // Credentials: a Code other than Success, then both keys, are required.
  const std::string code = member(doc, "Code");
  if (!code.empty() && code != "Success") {
    check(credentialsError.has_value() && credentialsError->starts_with("the answer's Code is "));
    check(printableLine(*credentialsError));
  } else {
    check(credentials.accessKeyId == member(doc, "AccessKeyId"));
    check(credentials.secretAccessKey == member(doc, "SecretAccessKey"));
    check(credentials.sessionToken == member(doc, "Token"));
    const bool complete = !credentials.accessKeyId.empty() && !credentials.secretAccessKey.empty();
    check(complete != credentialsError.has_value());
  }

  // The failure names __type (after any '#') and message, or Message; the
  // header's code when the answer names none.
  std::string type = member(doc, "__type");
  if (type.empty()) type = "Fallback";
  if (auto hash = type.rfind('#'); hash != std::string::npos) type.erase(0, hash + 1);
  std::string message = member(doc, "message");
  if (message.empty()) message = member(doc, "Message");
  std::string expected = "HTTP 400";
  if (!type.empty()) expected += " " + Printable(type, 128);
  if (!message.empty()) expected += ": " + Printable(message, 1024);
  check(failure == expected);
  return 0;
}
