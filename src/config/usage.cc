// The record described for people (usage text) and for tools (JSON).
//
// Both list the options in byte order of name; the ordinary forms leave out
// the hidden ones. The text shows each option twice: "  -name=%q" with its
// default and usage text, then name and current value in a table, where a
// sensitive option's value reads <sensitive>. The JSON document writes no
// current values, escapes no HTML characters and adds "scope" only in the
// full form.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/flagset.h"

namespace tw::config {
namespace {

constexpr std::size_t kHeadWidth = 30;
constexpr std::size_t kNameWidth = 27;

void padTo(std::string& text, std::size_t width) {
  const std::size_t runes = RuneCount(text);
  if (runes < width) text.append(width - runes, ' ');
}

// Go's json.Indent with no prefix and two blanks a level, for a compact
// document: empty arrays and objects stay "[]" and "{}".
std::string indentJSON(std::string_view compact) {
  std::string out;
  int depth = 0;
  bool inString = false;
  const auto newline = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; out += c; break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',': out += c; newline(); break;
      case ':': out += ": "; break;
      default: out += c;  // the final line break
    }
  }
  return out;
}

// The options a listing shows, in name order, each with its hidden mark.
std::vector<std::pair<const Flag*, bool>> selectOptions(const FlagSet& flags,
                                                        const std::vector<std::string>& hiddenNames,
                                                        bool full) {
  const std::set<std::string, std::less<>> hidden(hiddenNames.begin(), hiddenNames.end());
  std::vector<std::pair<const Flag*, bool>> selected;
  flags.VisitAll([&](const Flag& f) {
    const bool isHidden = hidden.count(f.name) != 0;
    if (full || !isHidden) selected.emplace_back(&f, isHidden);
  });
  return selected;
}

}  // namespace

// Standard output may be a pipe a parent left in non-blocking mode: EAGAIN
// there means "wait", not "failed".
Error WriteOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int error = n == 0 ? EIO : errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return std::string("error writing output: ") + std::strerror(error);
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
  return std::nullopt;
}

std::string Config::UsageString(bool full) {
  Init();
  const auto selected = selectOptions(*flags_, hidden_, full);
  std::string out = Name + " is " + Synopsis + "\n\n";
  for (const auto& [f, isHidden] : selected) {
    std::string head = "  -" + f->name + "=" + Quote(f->defValue);
    if (head.size() <= kHeadWidth) {
      padTo(head, kHeadWidth);
    } else {
      head += '\n';
      head.append(kHeadWidth, ' ');
    }
    out += head + " " + f->usage + "\n";
  }
  out += "\n  Flag" + std::string(25, ' ') + "Current value\n" + std::string(44, '-') + "\n";
  for (const auto& [f, isHidden] : selected) {
    std::string name = f->name;
    padTo(name, kNameWidth);
    const bool masked = sensitive_.count(f->name) != 0;
    out += "  -" + name + " " + Quote(masked ? "<sensitive>" : f->value->String()) + "\n";
  }
  return out;
}

Error Config::Usage(bool full) { return WriteOutput(UsageString(full)); }

std::string Config::marshal(bool full) {
  Init();
  std::string out = "{\"name\":";
  AppendJSONString(out, Name);
  out += ",\"version\":";
  AppendJSONString(out, Version);
  if (!Synopsis.empty()) {
    out += ",\"synopsis\":";
    AppendJSONString(out, Synopsis);
  }
  out += ",\"buildVersion\":";
  AppendJSONString(out, BuildVersion);
  out += ",\"options\":[";
  bool first = true;
  for (const auto& [f, isHidden] : selectOptions(*flags_, hidden_, full)) {
    out += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    AppendJSONString(out, f->name);
    out += ",\"description\":";
    AppendJSONString(out, f->usage);
    out += ",\"default\":";
    AppendJSONString(out, f->defValue);
    if (full) out += isHidden ? ",\"scope\":\"hidden\"" : ",\"scope\":\"public\"";
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::string Config::UsageJSONString(bool full, bool indent) {
  std::string doc = marshal(full);
  return indent ? indentJSON(doc) : doc;
}

Error Config::UsageJSON(bool full, bool indent) { return WriteOutput(UsageJSONString(full, indent)); }

std::string Config::MarshalJSON() {
  std::string doc = marshal(true);
  doc.pop_back();  // the encoder's line break
  return doc;
}

}  // namespace tw::config
