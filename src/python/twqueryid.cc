// The Python module twqueryid: the C API (tw-query-id/twq.h) as a Digester
// class, and the log reader of tw-log-records as a LogReader class.
//
// A query is str or bytes, and its verb and digest come back as the same
// type: str is taken as UTF-8, with the surrogateescape error handler both
// ways, so a str decoded from any bytes that way gives them back. The batch
// methods take the texts while holding the GIL (keeping each object alive),
// then release it for the digests: other Python threads run meanwhile, and
// threads digesting with one Digester run in parallel, as the C API allows.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/logs.h"
#include "tw-query-id/twq.h"

namespace py = pybind11;

namespace {

// A query's bytes, borrowed from a Python object the caller keeps alive.
struct Text {
  const char* data = nullptr;
  std::size_t size = 0;
  bool isStr = false;
};

// `keep` receives any object made for the bytes (a str that is not plain
// UTF-8 is encoded anew), so they outlive the GIL's release.
Text textOf(py::handle object, std::vector<py::object>& keep) {
  PyObject* o = object.ptr();
  if (PyBytes_Check(o)) {
    return {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)), false};
  }
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(o, &size)) return {p, static_cast<std::size_t>(size), true};
    // Lone surrogates: the bytes surrogateescape stands for.
    PyErr_Clear();
    PyObject* encoded = PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    keep.push_back(py::reinterpret_steal<py::object>(encoded));
    return {PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)), true};
  }
  throw py::type_error(std::string("a query is str or bytes, not ") + Py_TYPE(o)->tp_name);
}

py::object textObject(std::string_view text, bool isStr) {
  PyObject* o = isStr ? PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape")
                      : PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::object idObject(std::uint64_t id) {
  PyObject* o = PyLong_FromUnsignedLongLong(id);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// Out of memory is MemoryError (pybind11 turns bad_alloc into it); a fault
// inside a digest is RuntimeError.
[[noreturn]] void raiseStatus(int status, const std::string& what) {
  if (status == TWQ_ENOMEM) throw std::bad_alloc();
  throw std::runtime_error(what + ": " + twq_strerror(status));
}

// A sequence as a tuple: its own references to the items, so another thread
// changing the list cannot free an item while the GIL is released.
py::tuple itemsOf(py::handle queries) {
  if (PyUnicode_Check(queries.ptr()) || PyBytes_Check(queries.ptr())) {
    throw py::type_error("expected a list of queries, not a single query");
  }
  PyObject* t = PySequence_Tuple(queries.ptr());
  if (t == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

// The option's text as the program's command line would give it.
std::string optionText(const std::string& name, py::handle value) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True ? "true" : "false";
  if (PyLong_Check(value.ptr())) return py::str(value);
  if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    std::string joined;
    for (py::handle item : value) {
      if (!PyUnicode_Check(item.ptr())) throw py::type_error("option " + name + ": a list of str is expected");
      if (!joined.empty()) joined += ',';
      joined += item.cast<std::string>();
    }
    return joined;
  }
  throw py::type_error("option " + name + ": expected str, int, bool or a list of str, not " +
                       std::string(Py_TYPE(value.ptr())->tp_name));
}

class Digester {
 public:
  Digester(const std::string& mode, const py::kwargs& options) : mode_(mode) {
    std::unique_ptr<twq_options, decltype(&twq_options_free)> o(twq_options_new(), &twq_options_free);
    if (!o) throw std::bad_alloc();
    const auto set = [&](const std::string& name, const std::string& value, const std::string& keyword) {
      const int status = twq_options_set(o.get(), name.c_str(), value.c_str());
      if (status == TWQ_EOPTION) {
        throw py::type_error("Digester() got an unexpected keyword argument '" + keyword +
                             "': " + twq_options_message(o.get()));
      }
      if (status != TWQ_OK) throw py::value_error(twq_options_message(o.get()));
    };
    set("mode", mode, "mode");
    for (const auto& [key, value] : options) {
      const std::string keyword = py::str(key);
      std::string name = keyword;
      for (char& c : name)
        if (c == '_') c = '-';
      const std::string text = optionText(name, value);
      set(name, text, keyword);
      given_.emplace_back(keyword, py::repr(value));
    }
    twq_digester* d = nullptr;
    if (const int status = twq_new(o.get(), &d); status != TWQ_OK) raiseStatus(status, "Digester()");
    digester_.reset(d);
    redis_ = mode == "redis";
  }

  const std::string& mode() const { return mode_; }

  std::string repr() const {
    std::string text = "twqueryid.Digester(mode='" + mode_ + "'";
    for (const auto& [keyword, value] : given_) text += ", " + keyword + "=" + value;
    return text + ")";
  }

  py::tuple digest(py::handle query) {
    std::vector<py::object> keep;
    const Text t = textOf(query, keep);
    twq_digest r{};
    const int status = digestInto(t, r);
    if (status != TWQ_OK) raiseStatus(status, "digest");
    return py::make_tuple(idObject(r.id), textObject({r.verb, r.verb_length}, t.isStr),
                          textObject({r.digest, r.digest_length}, t.isStr));
  }

  std::uint64_t queryId(py::handle query) {
    std::vector<py::object> keep;
    const Text t = textOf(query, keep);
    std::uint64_t id = 0;
    if (const int status = twq_query_id(digester_.get(), t.data, t.size, &id); status != TWQ_OK) {
      raiseStatus(status, "query_id");
    }
    return id;
  }

  py::list queryIds(py::handle queries) {
    const py::tuple items = itemsOf(queries);
    const std::size_t n = items.size();
    std::vector<py::object> keep;
    // Every element is written before it is read: no zeroing first.
    const auto data = std::make_unique_for_overwrite<const char*[]>(n);
    const auto sizes = std::make_unique_for_overwrite<std::size_t[]>(n);
    const auto ids = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Text t = textOf(PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)), keep);
      data[i] = t.data;
      sizes[i] = t.size;
    }
    int status = TWQ_OK;
    std::size_t failed = 0;
    {
      py::gil_scoped_release release;
      status = twq_query_ids(digester_.get(), data.get(), sizes.get(), n, ids.get(), &failed);
    }
    if (status != TWQ_OK) raiseStatus(status, "query_ids: query " + std::to_string(failed));
    // The list is filled in place: nothing in it to release first.
    py::list out(n);
    for (std::size_t i = 0; i < n; ++i) {
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), idObject(ids[i]).release().ptr());
    }
    return out;
  }

  py::list digests(py::handle queries) {
    const py::tuple items = itemsOf(queries);
    const std::size_t n = items.size();
    std::vector<py::object> keep;
    std::vector<Text> texts(n);
    for (std::size_t i = 0; i < n; ++i) texts[i] = textOf(items[i], keep);
    struct Place {
      std::uint64_t id;
      std::size_t digest, digestLength, verbLength;  // the verb follows the digest
    };
    std::vector<Place> places(n);
    std::string arena;
    int status = TWQ_OK;
    std::size_t failed = 0;
    {
      py::gil_scoped_release release;
      for (std::size_t i = 0; i < n && status == TWQ_OK; ++i) {
        twq_digest r{};
        status = digestInto(texts[i], r);
        if (status != TWQ_OK) {
          failed = i;
          break;
        }
        places[i] = {r.id, arena.size(), r.digest_length, r.verb_length};
        arena.append(r.digest, r.digest_length);
        arena.append(r.verb, r.verb_length);
      }
    }
    if (status != TWQ_OK) raiseStatus(status, "digests: query " + std::to_string(failed));
    py::list out(n);
    const std::string_view all(arena);
    for (std::size_t i = 0; i < n; ++i) {
      const Place& p = places[i];
      out[i] = py::make_tuple(idObject(p.id), textObject(all.substr(p.digest + p.digestLength, p.verbLength), texts[i].isStr),
                              textObject(all.substr(p.digest, p.digestLength), texts[i].isStr));
    }
    return out;
  }

 private:
  // Into this thread's buffer, grown when a result needs more.
  int digestInto(const Text& t, twq_digest& r) {
    thread_local std::vector<char> buffer(4096);
    for (;;) {
      const int status =
          redis_ ? twq_redis_digest(digester_.get(), t.data, t.size, buffer.data(), buffer.size(), &r)
                 : twq_sql_digest(digester_.get(), t.data, t.size, buffer.data(), buffer.size(), &r);
      if (status != TWQ_ENOSPACE) return status;
      buffer.resize(r.digest_length + r.verb_length + 2);
    }
  }

  struct Free {
    void operator()(twq_digester* d) const { twq_free(d); }
  };
  std::unique_ptr<twq_digester, Free> digester_;
  std::string mode_;
  bool redis_ = false;
  std::vector<std::pair<std::string, std::string>> given_;
};

// tw-log-records' reader: the statements of server logs, as bytes.
class LogReader {
 public:
  LogReader(py::handle paths, const std::string& format, const std::string& pgPrefix, bool redisLua) {
    std::vector<std::string> inputs;
    const auto add = [&](py::handle p) {
      PyObject* path = PyOS_FSPath(p.ptr());
      if (path == nullptr) throw py::error_already_set();
      inputs.push_back(py::reinterpret_steal<py::object>(path).cast<std::string>());
    };
    if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr()) || PyObject_HasAttrString(paths.ptr(), "__fspath__")) {
      add(paths);
    } else {
      for (py::handle p : paths) add(p);
    }
    tw::logs::Options options;
    const auto f = tw::logs::ParseFormat(format);
    if (!f) throw py::value_error("unknown log format '" + format + "'");
    options.format = *f;
    if (auto error = tw::logs::CheckPgPrefix(pgPrefix)) throw py::value_error("pg_prefix: " + *error);
    options.pgPrefix = pgPrefix;
    options.redisLua = redisLua;
    options.fields = 0;  // the queries alone
    reader_ = std::make_unique<tw::logs::Reader>(std::move(inputs), std::move(options));
  }

  // Up to `count` queries; an empty list at the end of the inputs.
  py::list read(std::size_t count) {
    std::string arena;
    std::vector<std::size_t> ends;
    {
      py::gil_scoped_release release;
      const std::lock_guard<std::mutex> lock(mutex_);
      tw::logs::Record record;
      while (ends.size() < count && !done_) {
        switch (reader_->Next(record)) {
          case tw::logs::Reader::Status::kRecord: {
            // As tw-log-records writes it: a NUL inside becomes a blank.
            const std::size_t start = arena.size();
            arena.append(record.query);
            std::replace(arena.begin() + static_cast<std::ptrdiff_t>(start), arena.end(), '\0', ' ');
            ends.push_back(arena.size());
            break;
          }
          case tw::logs::Reader::Status::kInputError:
          case tw::logs::Reader::Status::kBadLine:
            errors_.push_back(reader_->Message());
            break;
          case tw::logs::Reader::Status::kEnd:
            done_ = true;
            break;
        }
      }
    }
    py::list out(ends.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      out[i] = textObject(std::string_view(arena).substr(start, ends[i] - start), false);
      start = ends[i];
    }
    return out;
  }

  py::bytes next() {
    py::list one = read(1);
    if (one.empty()) throw py::stop_iteration();
    return one[0];
  }

  std::vector<std::string> errors() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<tw::logs::Reader> reader_;
  std::vector<std::string> errors_;
  bool done_ = false;
};

}  // namespace

PYBIND11_MODULE(twqueryid, m) {
  m.doc() =
      "SQL and Redis query digests and 64-bit query IDs, the same as the tw-query-id program's.\n\n"
      "    d = twqueryid.Digester(mode=\"pgsql\", max_digest_length=4096)\n"
      "    d.digest(\"SELECT 1\")      # (id, verb, digest)\n"
      "    d.query_ids(queries)      # [id, ...], with the GIL released\n";
  m.attr("__version__") = twq_version();

  py::class_<Digester>(m, "Digester",
                       "Digester(mode=\"pgsql\", **options): digests in one mode (mssql, mysql, pgsql or\n"
                       "redis) with the program's digest options, named as on its command line with _\n"
                       "for - (max_digest_length=4096, strip_select_columns=\"always\",\n"
                       "digest_pfx_collapse=[\"temp_\", \"tmp_\"]); options not given have the program's\n"
                       "defaults. Queries are str or bytes; texts come back as the same type. One\n"
                       "Digester may be used by many threads at once.")
      .def(py::init<const std::string&, const py::kwargs&>(), py::arg("mode") = "pgsql")
      .def_property_readonly("mode", &Digester::mode)
      .def("__repr__", &Digester::repr)
      .def("digest", &Digester::digest, py::arg("query"), "(id, verb, digest) of one query.")
      .def("query_id", &Digester::queryId, py::arg("query"), "The query ID of one query.")
      .def("query_ids", &Digester::queryIds, py::arg("queries"),
           "The query IDs of a list of queries, in order; the GIL is released while digesting.")
      .def("digests", &Digester::digests, py::arg("queries"),
           "(id, verb, digest) of each query of a list, in order; the GIL is released while digesting.");

  py::class_<LogReader>(m, "LogReader",
                        "LogReader(paths, format=\"auto\", pg_prefix=\"%m [%p] \", redis_lua=False): the\n"
                        "statements of server logs (PostgreSQL stderr, csvlog and jsonlog, MariaDB and\n"
                        "MySQL general and slow logs, Redis MONITOR output; plain, gzip or zstd), as\n"
                        "bytes, the records tw-log-records writes (a NUL inside a statement becomes a\n"
                        "blank). Inputs that cannot be read are listed in .errors and skipped.")
      .def(py::init<py::handle, const std::string&, const std::string&, bool>(), py::arg("paths"),
           py::arg("format") = "auto", py::arg("pg_prefix") = "%m [%p] ", py::arg("redis_lua") = false)
      .def("read", &LogReader::read, py::arg("count") = 65536,
           "Up to `count` statements; an empty list at the end.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &LogReader::next)
      .def_property_readonly("errors", &LogReader::errors);
}
