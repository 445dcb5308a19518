"""twqueryid.Digester against the program: every corpus, the options as keyword
arguments, str and bytes, and batches that run beside other threads."""
import os
import threading

import pytest

import twqueryid
from conftest import DATA, SQL_MODES, hexid, read, records_of, same_as_program

SHOW = ["-show-verb", "-show-digest"]


# ---- equal to the program ------------------------------------------------------


def test_every_corpus_gives_the_programs_ids_and_digests(all_corpora):
    for name, mode, recs in all_corpora:
        d = twqueryid.Digester(mode=mode)
        same_as_program(["-mode", mode], recs, d.query_ids(recs))
        digests = d.digests(recs)
        same_as_program(["-mode", mode, *SHOW], recs, digests)
        # One at a time, the same.
        assert [d.digest(r) for r in recs[:500]] == digests[:500], f"{name} -mode {mode}"
        assert [d.query_id(r) for r in recs[:500]] == [i for i, _, _ in digests[:500]]


def test_conformance_ids():
    for mode in SQL_MODES:
        d = twqueryid.Digester(mode=mode)
        for corpus in ("analytic", "generic", "mssql", "mysql", "pgsql"):
            recs = records_of(read(os.path.join(DATA, "corpus", "public", corpus + ".nul")))
            want = read(os.path.join(DATA, "conformance", mode, corpus + ".ids")).split()
            assert len(want) == len(recs) > 100
            assert [hexid(i) for i in d.query_ids(recs)] == want, f"{mode}/{corpus}"


def test_default_mode_is_pgsql():
    recs = records_of(read(os.path.join(DATA, "corpus", "public", "generic.nul")))
    d = twqueryid.Digester()
    assert d.mode == "pgsql"
    same_as_program(["-mode", "pgsql"], recs, d.query_ids(recs))


# Keyword arguments are the program's options with _ for -; bools, ints and
# lists of str are written as its command line takes them.
OPTION_ROWS = [
    (dict(strip_select_columns="always"), ["-strip-select-columns", "always"]),
    (dict(max_digest_length=12), ["-max-digest-length", "12"]),
    (dict(max_digest_length=-1), ["-max-digest-length", "-1"]),
    (dict(digest_hex_in_object_names=False), ["-digest-hex-in-object-names=false"]),
    (dict(digest_pfx_collapse=["usr_", "acct_"]), ["-digest-pfx-collapse", "usr_,acct_"]),
    (dict(digest_pfx_collapse=("usr_",)), ["-digest-pfx-collapse", "usr_"]),
    (dict(digest_flag_triggers="from users", trigger_flags="both"),
     ["-digest-flag-triggers", "from users", "-trigger-flags", "both"]),
    (dict(collapse_where_cond_regexp="(?i)ORDERS"), ["-collapse-where-cond-regexp", "(?i)ORDERS"]),
    (dict(digest_protect_regexp="*"), ["-digest-protect-regexp", "*"]),
]
OPTION_QUERIES = [
    b"select aaaa, bbbb, cccc from users join orders on users.id = orders.uid where x = 1 and y = 2",
    b"select * from usr_abc join acct_x1 join temp_y join t_deadbeef12",
    b"SELECT Abc123, t_2 FROM t WHERE a = 1",
    b"select * from t where a in (" + b"1, " * 1000 + b"1) and b = 2",
]


@pytest.mark.parametrize("kwargs,args", OPTION_ROWS, ids=[" ".join(a) for _, a in OPTION_ROWS])
def test_options_as_the_program_takes_them(kwargs, args):
    d = twqueryid.Digester(mode="mysql", **kwargs)
    got = d.digests(OPTION_QUERIES)
    same_as_program(["-mode", "mysql", *args, *SHOW], OPTION_QUERIES, got)
    assert got != twqueryid.Digester(mode="mysql").digests(OPTION_QUERIES), "the row should change a digest"


def test_rejected_options():
    with pytest.raises(TypeError, match="unexpected keyword argument 'mdoe'"):
        twqueryid.Digester(mdoe="pgsql")
    with pytest.raises(TypeError, match='no digest option "record-sep"'):
        twqueryid.Digester(record_sep=10)
    with pytest.raises(ValueError, match='invalid value "sqlite" for option mode: value not allowed'):
        twqueryid.Digester(mode="sqlite")
    with pytest.raises(ValueError, match='invalid value "x" for option max-digest-length: parse error'):
        twqueryid.Digester(max_digest_length="x")
    with pytest.raises(ValueError, match=r'Invalid digest-protect-regexp regexp "\(": error parsing regexp'):
        twqueryid.Digester(digest_protect_regexp="(")
    with pytest.raises(TypeError, match="a list of str"):
        twqueryid.Digester(digest_stopwords=["a", 1])
    with pytest.raises(TypeError, match="expected str, int, bool or a list of str"):
        twqueryid.Digester(max_digest_length=1.5)


def test_queries_are_str_or_bytes():
    d = twqueryid.Digester(mode="mysql")
    for bad in (None, 42, bytearray(b"select 1"), memoryview(b"select 1")):
        with pytest.raises(TypeError, match="a query is str or bytes"):
            d.digest(bad)
        with pytest.raises(TypeError, match="a query is str or bytes"):
            d.query_ids(["select 1", bad])
    # A single query where a list belongs is refused, not taken letter by letter.
    for single in ("select 1", b"select 1"):
        with pytest.raises(TypeError, match="not a single query"):
            d.query_ids(single)
    assert d.query_ids([]) == [] and d.digests(()) == []
    assert d.query_ids(q for q in ["select 1", b"select 2"]) == [d.query_id("select 9")] * 2


# ---- str and bytes ------------------------------------------------------------------


def test_bytes_stay_bytes_and_str_stays_str():
    d = twqueryid.Digester(mode="pgsql")
    raw = b"SELECT 'caf\xc3\xa9', \"T\xff\xfe\" FROM \xe6\x97\xa5 WHERE x = 1"
    i, verb, digest = d.digest(raw)
    same_as_program(["-mode", "pgsql", *SHOW], [raw], [(i, verb, digest)])
    assert isinstance(verb, bytes) and isinstance(digest, bytes) and b"\xff" in digest
    # The same bytes as str (UTF-8, surrogateescape for the bytes that are
    # not UTF-8): the same ID, and texts that encode back to the bytes.
    text = raw.decode("utf-8", "surrogateescape")
    i2, verb2, digest2 = d.digest(text)
    assert isinstance(verb2, str) and isinstance(digest2, str)
    assert (i2, verb2.encode("utf-8", "surrogateescape"), digest2.encode("utf-8", "surrogateescape")) == \
        (i, verb, digest)
    assert d.digests([raw, text]) == [(i, verb, digest), (i2, verb2, digest2)]
    assert d.query_ids([raw, text]) == [i, i]


def test_redis_mode():
    d = twqueryid.Digester(mode="redis")
    lines = [b"GET user:1001", b"SET session:ab12 xyz EX 60", b"NOSUCHCOMMAND a b", b"GET"]
    got = d.digests(lines)
    same_as_program(["-mode", "redis", *SHOW], lines, got)
    assert d.digest("GET user:1001") == (got[0][0], "get", got[0][2].decode())


# ---- threads ------------------------------------------------------------------------


def test_batches_release_the_gil():
    """While one thread digests a long batch, this thread keeps running Python:
    with the GIL held through the batch it could not take a single step."""
    recs = records_of(read(os.path.join(DATA, "corpus", "captured", "pgsql.nul"))) * 8
    d = twqueryid.Digester(mode="pgsql")
    d.query_ids(recs[:1000])
    for method in (d.query_ids, d.digests):
        started, done = threading.Event(), threading.Event()
        steps = 0

        def work():
            started.set()
            method(recs)
            done.set()

        t = threading.Thread(target=work)
        t.start()
        started.wait()
        while not done.is_set():
            steps += 1
        t.join()
        assert steps > 1000, f"{method.__name__}: this thread took {steps} steps during the batch"


def test_threads_share_one_digester():
    recs = records_of(read(os.path.join(DATA, "corpus", "captured", "mysql.nul")))
    d = twqueryid.Digester(mode="mysql", strip_select_columns="always")
    other = twqueryid.Digester(mode="pgsql", max_digest_length=40)
    want, want_other = d.query_ids(recs), other.query_ids(recs)
    same_as_program(["-mode", "mysql", "-strip-select-columns", "always"], recs, want)
    same_as_program(["-mode", "pgsql", "-max-digest-length", "40"], recs, want_other)
    results = {}

    def work(n):
        mine = d if n % 2 == 0 else other
        results[n] = [mine.query_ids(recs) for _ in range(3)]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n, runs in results.items():
        assert all(r == (want if n % 2 == 0 else want_other) for r in runs), n
