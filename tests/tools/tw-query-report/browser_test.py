#!/usr/bin/env python3
"""tw-query-report's HTML page in a real browser (headless Chromium).

Usage: browser_test.py TW_QUERY_REPORT OUTPUT_DIR

Makes a PostgreSQL log of a few query shapes over forty minutes (one query
holds markup and bytes that are not UTF-8), writes the report's page and its
JSON Lines, then loads the page in Chromium:
  - with no console message at all (script errors, and requests the page's
    content security policy blocks, are console messages); a copy of the page
    with a broken script must be caught by the same check, or the check
    proves nothing;
  - the table has one row per ID of the JSON, in its order, then "other";
    every row has its histogram and only the first is shown; the rate chart
    has a line for each of the top five IDs;
  - "#sort=count-asc&id=<ID>" sorts the table by count, ascending, with
    "other" last, and shows that ID's histogram;
  - the markup in the query stays text;
  - with more rows than histograms drawn (-top 0 on 1,100 IDs), picking a
    row past them shows the note that says so;
and writes OUTPUT_DIR/tw-query-report-page.png for people to look at.
Exits 77 (skipped) when Chromium is not installed.
"""
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
TOP = 8


def fail(why):
    print(f"FAIL: {why}")
    sys.exit(1)


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    print("SKIP: Chromium is not installed (Debian package chromium, listed in build.sh)")
    sys.exit(SKIP)


def make_log(path):
    """Seven shapes, each with its own pace and durations, over 40 minutes."""
    shapes = [
        (2, "SELECT abalance FROM pgbench_accounts WHERE aid = {}", 0.4),
        (3, "UPDATE pgbench_tellers SET tbalance = tbalance + {} WHERE tid = 7", 1.5),
        (5, "INSERT INTO pgbench_history (tid, bid, aid, delta) VALUES ({}, 1, 2, 3)", 0.9),
        (7, "SELECT * FROM orders o JOIN customers c ON c.id = o.customer WHERE o.total > {} ORDER BY o.id", 12.0),
        (11, "SELECT '</script><img src=x onerror=alert(1)>' || name FROM t WHERE caf\xe9 = {}", 3.0),
        (13, "DELETE FROM sessions WHERE expires < {}", 30.0),
        (17, "VACUUM ANALYZE pgbench_history", 250.0),
        (19, "SELECT count(*) FROM big_table WHERE flag = {}", 800.0),
        (23, "UPDATE big_table SET flag = {} WHERE id < 1000", 1500.0),
        (29, "SELECT 1", 0.01),
    ]
    lines = []
    for second in range(0, 40 * 60, 3):
        for k, (every, template, ms) in enumerate(shapes):
            if (second // 3) % every:
                continue
            # Durations that differ from record to record, deterministically.
            d = ms * (0.5 + ((second * 7919 + k * 104729) % 1000) / 1000)
            stamp = f"2026-12-16 {8 + second // 3600:02d}:{second // 60 % 60:02d}:{second % 60:02d}.{k:03d} UTC"
            query = template.format(second % 97)
            lines.append(f"{stamp} [4242] LOG:  duration: {d:.3f} ms  statement: {query}\n"
                         .encode("latin-1"))
    with open(path, "wb") as f:
        f.writelines(lines)


class Page(html.parser.HTMLParser):
    """The parts of the dumped DOM the checks read."""

    def __init__(self):
        super().__init__()
        self.rows = []            # data-id of each tbody row, in order
        self.selected = []        # data-id of rows with class "sel"
        self.histograms = []      # (data-id, hidden)
        self.polylines = 0
        self.sorted = {}          # data-key -> aria-sort
        self.count_cells = []     # data-v of the count column, per row
        self.in_body = False
        self.cell = -1
        self.count_col = None
        self.heads = []
        self.scripts = 0
        self.images = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "th":
            self.heads.append(a.get("data-key"))
            if a.get("aria-sort"):
                self.sorted[a.get("data-key")] = a["aria-sort"]
        elif tag == "tbody":
            self.in_body = True
        elif tag == "tr" and self.in_body:
            self.rows.append(a.get("data-id"))
            if "sel" in (a.get("class") or "").split():
                self.selected.append(a.get("data-id"))
            self.cell = -1
        elif tag == "td" and self.in_body:
            self.cell += 1
            if self.heads[self.cell] == "count":
                self.count_cells.append(int(a["data-v"]))
        elif tag == "svg" and "histogram" in (a.get("class") or ""):
            self.histograms.append((a.get("data-id"), "hidden" in a))
        elif tag == "polyline":
            self.polylines += 1
        elif tag == "img":
            self.images += 1
        elif tag == "script":
            self.scripts += 1

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.in_body = False


def browse(browser, profile, url, extra):
    """Runs headless Chromium on url; returns (stdout, console messages)."""
    r = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--disable-extensions", f"--user-data-dir={profile}", "--enable-logging=stderr",
                        "--v=0", *extra, url], capture_output=True, timeout=180)
    if r.returncode != 0:
        fail(f"chromium exited {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]}")
    console = [l for l in r.stderr.decode(errors="replace").splitlines() if ":CONSOLE" in l]
    return r.stdout.decode(errors="replace"), console


def dom(browser, profile, url):
    out, console = browse(browser, profile, url, ["--dump-dom"])
    p = Page()
    p.feed(out)
    return p, console


def main():
    report, outdir = sys.argv[1], sys.argv[2]
    browser = chromium()
    work = tempfile.mkdtemp(prefix="tw-report-browser-")
    try:
        log = os.path.join(work, "pg.log")
        make_log(log)
        page = os.path.join(work, "report.html")
        r = subprocess.run([report, "-config-file=", "-json", "-top", str(TOP), "-html", page, log],
                           capture_output=True, timeout=120)
        if r.returncode != 0 or r.stderr:
            fail(f"tw-query-report exited {r.returncode}: {r.stderr.decode(errors='replace')}")
        objects = [json.loads(l) for l in r.stdout.decode().splitlines()]
        ids = [o["id"] for o in objects if "id" in o]
        if len(ids) != TOP + 1 or ids[-1] != "other":
            fail(f"expected {TOP} IDs and other in the JSON, got {ids}")
        text = open(page, "rb").read().decode()
        if "<img" in text or "</script><img" in text:
            fail("the query's markup reached the page as markup")

        profile = os.path.join(work, "profile")
        url = "file://" + page
        p, console = dom(browser, profile, url)
        if console:
            fail("console messages while loading the page:\n" + "\n".join(console))
        if p.rows != ids:
            fail(f"table rows {p.rows}, expected {ids}")
        if [h[0] for h in p.histograms] != ids:
            fail(f"histograms for {[h[0] for h in p.histograms]}, expected one per row {ids}")
        shown = [h[0] for h in p.histograms if not h[1]]
        if shown != [ids[0]]:
            fail(f"histograms shown: {shown}, expected only {ids[0]}")
        if p.polylines != 5:
            fail(f"the rate chart has {p.polylines} lines, expected 5")
        if p.sorted != {"total": "descending"}:
            fail(f"sort marks {p.sorted}, expected total descending")
        if p.images or p.scripts != 1:
            fail(f"markup from the input became elements: {p.images} images, {p.scripts} scripts")

        # The fragment sorts by count, ascending, and picks a histogram.
        pick = ids[2]
        q, console = dom(browser, profile, url + f"#sort=count-asc&id={pick}")
        if console:
            fail("console messages after sorting:\n" + "\n".join(console))
        if q.rows[-1] != "other" or sorted(q.rows) != sorted(ids):
            fail(f"sorted rows {q.rows}: expected the same rows with other last")
        if q.count_cells[:-1] != sorted(q.count_cells[:-1]):
            fail(f"counts after #sort=count-asc: {q.count_cells}")
        counts = {o["id"]: o["count"] for o in objects if "id" in o}
        if [counts[i] for i in q.rows] != q.count_cells:
            fail("the count cells do not match the JSON counts")
        if q.sorted != {"count": "ascending"}:
            fail(f"sort marks {q.sorted}, expected count ascending")
        if [h[0] for h in q.histograms if not h[1]] != [pick] or q.selected != [pick]:
            fail(f"#id={pick}: shown {[h[0] for h in q.histograms if not h[1]]}, selected {q.selected}")

        # More rows than histograms: a row past them shows the note instead.
        many = os.path.join(work, "many.log")
        with open(many, "w") as f:
            for i in range(1100):
                name = "".join(chr(97 + (i // 26 ** k) % 26) for k in range(3))
                f.write(f"2026-12-16 08:{i // 60 % 60:02d}:{i % 60:02d}.000 UTC [1] LOG:  duration: {i + 1}.000 ms  "
                        f"statement: SELECT a FROM t_{name}\n")
        many_page = os.path.join(work, "many.html")
        r = subprocess.run([report, "-config-file=", "-json", "-top", "0", "-html", many_page, many],
                           capture_output=True, timeout=120)
        many_ids = [json.loads(l)["id"] for l in r.stdout.decode().splitlines()[:-1]]
        if r.returncode or len(many_ids) != 1100:
            fail(f"-top 0 on 1,100 IDs: status {r.returncode}, {len(many_ids)} IDs")
        m, console = dom(browser, profile, f"file://{many_page}#id={many_ids[1050]}")
        if console:
            fail("console messages on the page of 1,100 IDs:\n" + "\n".join(console))
        if len(m.rows) != 1100 or [h[0] for h in m.histograms if not h[1]] != ["*"] or m.selected != [many_ids[1050]]:
            fail(f"row 1051 picked: shown {[h[0] for h in m.histograms if not h[1]]}, selected {m.selected}")

        # The console check catches a broken script.
        broken = os.path.join(work, "broken.html")
        with open(broken, "w") as f:
            f.write(text.replace("var other = body.querySelector", "var other = body.noSuchFunction"))
        _, console = dom(browser, profile, "file://" + broken)
        if not any("noSuchFunction" in l for l in console):
            fail(f"a script error in the page went unnoticed: {console}")

        # The screenshot: the summary, both charts and the table.
        os.makedirs(outdir, exist_ok=True)
        shot = os.path.join(outdir, "tw-query-report-page.png")
        if os.path.exists(shot):
            os.remove(shot)
        _, console = browse(browser, profile, url, [f"--screenshot={shot}", "--window-size=1600,1500",
                                                    "--hide-scrollbars"])
        if console:
            fail("console messages while taking the screenshot:\n" + "\n".join(console))
        with open(shot, "rb") as f:
            head = f.read(24)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (1600, 1500):
            fail(f"{shot} is not a 1600x1500 PNG")
        print(f"{len(ids) - 1} IDs and other in the table, no console message; screenshot {shot}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
