#include "core/redis/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view line, verb, digest;
};

void ExpectDigest(const Case& c, std::span<const std::string> extra = {}) {
  const auto [verb, digest] = tw::redis::Digest(c.line, extra);
  EXPECT_EQ(verb, c.verb) << "line: " << c.line;
  EXPECT_EQ(digest, c.digest) << "line: " << c.line;
}

constexpr Case kCases[] = {
    // Shown arguments keep their leading letters and the byte after them.
    {"GET user:1000", "get", "get user:?"},
    {"get Key", "get", "get key"},
    {"get 123abc", "get", "get ?"},
    {"get :foo", "get", "get :?"},
    {"get ab-", "get", "get ab-"},
    {"hget h item1", "hget", "hget h item?"},
    {"hincrbyfloat h f -1.5", "hincrbyfloat", "hincrbyfloat h f -?"},
    {"subscribe news.tech sport", "subscribe", "subscribe news.? sport"},
    {"get keyx\xc3\xa9", "get", "get keyx\xc3?"},  // cut inside a two-byte character
    // Argument counts.
    {"get", "get", "get invalidargcount"},
    {"PING hello", "ping", "ping invalidargcount"},
    {"ping", "ping", "ping"},
    {"info", "info", "info"},
    {"info memory cpu", "info", "info invalidargcount"},
    {"sync", "sync", "sync"},
    {"sync x", "sync", "sync ?"},
    {"punsubscribe a b c", "punsubscribe", "punsubscribe ?"},
    // Nothing shown: one "?" for any number of arguments.
    {"auth s3cret", "auth", "auth ?"},
    {"eval \"return 1\" 0", "eval", "eval ?"},
    // Listed positions; a trailing run of "?" folds into one.
    {"set foo bar", "set", "set foo ?"},
    {"SET Foo Bar NX", "set", "set foo ? nx"},
    {"SET user:1 hello EX 10", "set", "set user:? ? ex ?"},
    {"mset key1 val1 key2 val2 key3 val3 key4 val4", "mset", "mset key? ? key? ? key? ?"},
    {"del a b c d e", "del", "del a b c ?"},
    {"del a", "del", "del a"},
    {"hmset h name1 val1 name2 val2 name3 val3", "hmset", "hmset h name? ? name? ? name? ?"},
    {"zrangebyscore key 1 2", "zrangebyscore", "zrangebyscore key ?"},
    {"zrangebyscore key -inf +inf withscores limit 0 10", "zrangebyscore",
     "zrangebyscore key ? ? withscores limit ?"},
    {"scan 0 match user:* count 100", "scan", "scan ? match ? count ?"},
    {"lrange list 0 -1", "lrange", "lrange list ?"},
    {"blpop q1 q2 0", "blpop", "blpop q? q? ?"},
    {"zinterstore out 2 k1 k2 weights 1 2", "zinterstore", "zinterstore out ? k? k? ?"},
    {"linsert l before pivot value", "linsert", "linsert l before pivot ?"},
    {"migrate host 6379 key 0 1000", "migrate", "migrate host ? key ?"},
    {"zadd z 1 a 2 b", "zadd", "zadd z ?"},
    // Only spaces split words: quotes mean nothing, a tab stays inside a word.
    {"set \"a b\" c", "set", "set \"? ? c"},
    {"get key\tx", "get", "get key?"},
    {"get\tkey", "", ""},
    {"nosuchcmd a b", "", ""},
    {"", "", ""},
    {"   ", "", ""},
    {"   get  a   ", "get", "get a"},
    // Subcommands.
    {"client", "client", "client"},
    {"client list", "client", "client list"},
    {"CLIENT KILL 127.0.0.1:6379", "client", "client kill ?"},
    {"client setname myconn", "client", "client setname myconn"},
    {"client foo", "client", "client unknown"},
    {"command", "command", "command"},
    {"command count", "command", "command count"},
    {"command info get", "command", "command info ?"},
    {"command foo bar", "command", "command ?"},
    {"cluster slots", "cluster", "cluster slots"},
    {"cluster slots x", "cluster", "cluster slots invalidargcount"},
    {"cluster info", "cluster", "cluster unknown"},
    {"config set maxmemory 100mb", "config", "config set maxmemory ?"},
    {"debug object key", "debug", "debug object key"},
    {"debug segfault x y", "debug", "debug segfault invalidargcount"},
    {"object", "object", "object"},
    {"object encoding", "object", "object encoding invalidargcount"},
    {"object encoding mykey", "object", "object encoding mykey"},
    {"OBJECT Encoding MyKey", "object", "object encoding mykey"},
    {"pubsub channels news.*", "pubsub", "pubsub channels ?"},
    {"script exists sha1 sha2", "script", "script exists sha? ?"},
};

TEST(RedisDigest, Cases) {
  for (const Case& c : kCases) ExpectDigest(c);
}

// The count test at both ends of each range, also where the walk over the
// arguments ends before the count is settled: the words after it must still
// be counted, up to the minimum and past the maximum.
constexpr Case kArgumentCounts[] = {
    {"eval s", "eval", "eval invalidargcount"},
    {"eval s 0", "eval", "eval ?"},
    {"eval s 0 k1 k2 a1", "eval", "eval ?"},
    {"zadd z 1", "zadd", "zadd invalidargcount"},
    {"zadd z 1 m", "zadd", "zadd z ?"},
    {"hmset h f", "hmset", "hmset invalidargcount"},
    {"hmset h f v", "hmset", "hmset h f ?"},
    {"hmset h f1 v1 f2 v2 f3 v3 f4 v4", "hmset", "hmset h f? ? f? ? f? ?"},
    {"bitop and dest", "bitop", "bitop invalidargcount"},
    {"bitop AND dest k1 k2 k3", "bitop", "bitop and dest k? k? ?"},
    {"sdiffstore d", "sdiffstore", "sdiffstore invalidargcount"},
    {"sdiffstore d a b c d e", "sdiffstore", "sdiffstore d a b c ?"},
    {"psubscribe", "psubscribe", "psubscribe invalidargcount"},
    {"psubscribe a b", "psubscribe", "psubscribe ?"},
    {"lpush l", "lpush", "lpush invalidargcount"},
    {"lpush l a b c", "lpush", "lpush l ?"},
    {"unsubscribe", "unsubscribe", "unsubscribe"},
    {"set k v ex 10 nx", "set", "set k ? ex ? nx"},
    {"set k v ex 10 nx extra", "set", "set invalidargcount"},
    {"hscan h 0 match p count 10", "hscan", "hscan h ? match ? count ?"},
    {"hscan h 0 match p count 10 x", "hscan", "hscan invalidargcount"},
    {"scan 0 match k* count 10", "scan", "scan ? match ? count ?"},
    {"scan 0 match k* count 10 type", "scan", "scan invalidargcount"},
    {"linsert l before p v x", "linsert", "linsert invalidargcount"},
    {"zrangebyscore z 0 1 withscores limit 0 10 x", "zrangebyscore", "zrangebyscore invalidargcount"},
    {"migrate h 6379 k 0 1000 copy replace", "migrate", "migrate h ? k ? ? copy replace"},
    {"migrate h 6379 k 0 1000 copy replace x", "migrate", "migrate invalidargcount"},
    {"bitpos k 1 0 -1", "bitpos", "bitpos k ? ? -?"},
    {"bitpos k 1 0 -1 x", "bitpos", "bitpos invalidargcount"},
    {"object encoding k extra", "object", "object encoding invalidargcount"},
    {"script load", "script", "script load"},
    {"command info get set", "command", "command info ?"},
};

TEST(RedisDigest, ArgumentCounts) {
  for (const Case& c : kArgumentCounts) ExpectDigest(c);
}

// Word ends are found eight bytes at a time, so words of every length from
// every start: last in the line, before another word, and before trailing
// white space. Each line is an exact-size heap copy, so a sanitizer build
// sees a read past its end.
TEST(RedisDigest, WordsOfEveryLength) {
  auto digestOf = [](const std::string& line) {
    const std::vector<char> exact(line.begin(), line.end());
    return tw::redis::Digest(std::string_view(exact.data(), exact.size())).second;
  };
  for (std::size_t lead = 0; lead < 9; ++lead) {
    for (std::size_t n = 1; n <= 40; ++n) {
      const std::string spaces(lead, ' ');
      const std::string key(n, 'K');
      const std::string lowerKey(n, 'k');
      SCOPED_TRACE("lead " + std::to_string(lead) + ", length " + std::to_string(n));
      EXPECT_EQ(digestOf(spaces + "GET " + key), "get " + lowerKey);
      EXPECT_EQ(digestOf(spaces + "GET " + key + "1"), "get " + lowerKey + "?");
      EXPECT_EQ(digestOf(spaces + "GET " + key + " x"), "get invalidargcount");
      EXPECT_EQ(digestOf(spaces + "GET " + key + " \t\xe3\x80\x80 "), "get " + lowerKey);
      EXPECT_EQ(digestOf(spaces + "HGET h" + key.substr(1) + " f"), "hget h" + lowerKey.substr(1) + " f");
    }
  }
}

// Words are trimmed of Unicode white space decoded from UTF-8; a byte that
// does not start a valid sequence is never white space.
constexpr Case kWhiteSpace[] = {
    {"PING\r\n", "ping", "ping"},
    {"get\xc2\xa0 a", "get", "get a"},             // U+00A0 after the command
    {"get \xc2\x85" "a", "get", "get a"},          // U+0085 before the argument
    {"\xe3\x80\x80get a\xe2\x80\x8a", "get", "get a"},  // U+3000 and U+200A
    {"get a\xe2\x80\xa8\xe2\x80\xa9", "get", "get a"},  // U+2028, U+2029
    {"get \xe1\x9a\x80\xe2\x80\xaf\xe2\x81\x9f" "a", "get", "get a"},  // U+1680, U+202F, U+205F
    {"get a\xe2\xe2\x80\x80", "get", "get a\xe2"},  // a valid U+2000 ends the word
    // Not white space.
    {"get a\x85", "get", "get a\x85"},              // lone continuation byte
    {"get a\xe2\x80\x8b", "get", "get a\xe2?"},     // U+200B is not white space
    {"get \x1c" "a", "get", "get \x1c?"},           // ASCII file separator
    {"get \xc0\xa0" "a", "get", "get \xc0?"},       // overlong encoding of a space
    {"get \xe2\xe2\x80\x80" "a", "get", "get \xe2?"},  // broken sequence, then U+2000
};

TEST(RedisDigest, UnicodeWhiteSpace) {
  for (const Case& c : kWhiteSpace) ExpectDigest(c);
}

// Extra words are appended as given: not lower-cased or trimmed before the
// lookup, and kept even when empty.
struct ExtraCase {
  std::string_view line;
  std::vector<std::string> extra;
  std::string_view verb, digest;
};

TEST(RedisDigest, ExtraArguments) {
  const ExtraCase cases[] = {
      {"get", {""}, "get", "get \"\""},
      {"get", {" Abc"}, "get", "get ?"},
      {"", {"GET", "x"}, "", ""},
      {"", {"get", "Xy"}, "get", "get xy"},
      {"", {" get", "x"}, "", ""},
      {"set", {"K", ""}, "set", "set k ?"},
      {"get a", {"b"}, "get", "get invalidargcount"},
      {"del", {"", "", "", ""}, "del", "del \"\" \"\" \"\" ?"},
      {"info", {""}, "info", "info \"\""},
      {"auth", {""}, "auth", "auth ?"},
      {"client", {"LIST"}, "client", "client list"},
      {"client", {" Kill\t", "1.2.3.4:5"}, "client", "client kill ?"},
      // An extra word is one word even with a space inside.
      {"CLIENT setname", {"A b"}, "client", "client setname a?"},
      {"command", {"foo"}, "command", "command ?"},
      {"hget h", {"f g"}, "hget", "hget h f?"},
      // A blank extra word keeps only its space.
      {"get", {"\t"}, "get", "get "},
      // An empty subcommand word matches the empty member of command's set.
      {"command", {""}, "command", "command "},
  };
  for (const ExtraCase& c : cases) ExpectDigest({c.line, c.verb, c.digest}, c.extra);
}

TEST(RedisDigest, NoUpperLimit) {
  std::string line = "del";
  for (int i = 0; i < 10000; ++i) line += " k" + std::to_string(i);
  ExpectDigest({line, "del", "del k? k? k? ?"});
  // Anything but the first word of sync is never looked at.
  ExpectDigest({"sync" + line, "", ""});
}

TEST(RedisDigest, OverwritesResults) {
  std::string verb = "stale verb", digest = "stale digest";
  tw::redis::Digest("hget h item1", {}, verb, digest);
  EXPECT_EQ(verb, "hget");
  EXPECT_EQ(digest, "hget h item?");
  tw::redis::Digest("nosuchcmd", {}, verb, digest);
  EXPECT_EQ(verb, "");
  EXPECT_EQ(digest, "");
}

// Lines that must share one digest, and near-spellings that must not.
TEST(RedisDigest, Equivalence) {
  const std::vector<std::vector<std::string_view>> same = {
      {"GET user:1000", "get user:42", "Get USER:7 ", "get  user:x1"},
      {"SET a:1 v", "set a:2 other", "set A:3 \"quoted\""},
      {"MGET k1 k2 k3 k4", "mget k5 k6 k7 k8 k9 k10"},
      {"zadd z 1 m", "ZADD z 2 n 3 o 4 p"},
  };
  for (const auto& group : same)
    for (std::string_view line : group)
      EXPECT_EQ(tw::redis::Digest(line).second, tw::redis::Digest(group.front()).second) << line;

  const std::vector<std::pair<std::string_view, std::string_view>> different = {
      {"get user:1", "get users:1"},
      {"set a 1 nx", "set a 1 xx"},
      {"client kill x", "client list x"},
      {"mget a", "mget a b"},
  };
  for (const auto& [a, b] : different)
    EXPECT_NE(tw::redis::Digest(a).second, tw::redis::Digest(b).second) << a << " vs " << b;
}

}  // namespace
