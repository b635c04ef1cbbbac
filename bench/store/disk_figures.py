#!/usr/bin/env python3
"""Disk use of a data directory holding ordinary clips.

Fills a fresh data directory with CLIPS clips (default 5,000, about 8.6 MB of text in all), then
runs a session of use through `vessly-cmd`, the program's own commands: new copies (which also run
the history limit), copies of texts already kept, deletes, pins and searches, and a restart.

The fill writes the clip records straight into the database, in the form save_clip writes them,
in one transaction: thousands of separate processes would take most of an hour on a loaded
machine. With a store whose index follows the objects by itself the index is built as the rows
go in; for a database of an earlier version (its index written by the program) the script writes
each clip's index row the way that version did, its whole JSON text, keys included. After each phase it prints the size of every file and of every table and index (SQLite's
dbstat), and the ratio of the directory's size to the size of the text.

While it runs a second connection stays open on the database, as the running program's does, so
the write-ahead log is not removed by the last connection closing; the restart closes it.

    disk_figures.py VESSLY_CMD [CLIPS] [SESSION_STEPS] [--keep DIR]

The texts are drawn from a fixed seed: short words, addresses, commands and paths, prose, source
code, logs and JSON, and a few long documents, in proportions a clipboard history shows.
"""

import hashlib
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

TEXT_TARGET = 8_600_000  # bytes of clip text for 5,000 clips

COMMON = (
    "the of and to in is it you that he was for on are with as his they be at one have this from or had "
    "by not word but what some we can out other were all there when up use your how said an each she "
    "which do their time if will way about many then them write would like so these her long make thing "
    "see him two has look more day could go come did number sound no most people my over know water than "
    "call first who may down side been now find any new work part take get place made live where after "
    "back little only round man year came show every good me give our under name very through just form "
    "sentence great think say help low line differ turn cause much mean before move right boy old too same "
    "tell does set three want air well also play small end put home read hand port large spell add even "
    "land here must big high such follow act why ask men change went light kind off need house picture try "
    "us again animal point mother world near build self earth father head stand own page should country "
    "found answer school grow study still learn plant cover food sun four between state keep eye never last "
    "let thought city tree cross farm hard start might story saw far sea draw left late run while press "
    "close night real life few north open seem together next white children begin got walk example ease "
    "paper group always music those both mark often letter until mile river car feet care second book "
    "carry took science eat room friend began idea fish mountain stop once base hear horse cut sure watch "
    "color face wood main enough plain girl usual young ready above ever red list though feel talk bird "
    "soon body dog family direct pose leave song measure door product black short numeral class wind "
    "question happen complete ship area half rock order fire south problem piece told knew pass since top "
    "whole king space heard best hour better true during hundred five remember step early hold west ground "
    "interest reach fast verb sing listen six table travel less morning ten simple several vowel toward war "
    "lay against pattern slow center love person money serve appear road map rain rule govern pull cold "
    "notice voice unit power town fine certain fly fall lead cry dark machine note wait plan figure star "
    "box noun field rest correct able pound done beauty drive stood contain front teach week final gave "
    "green oh quick develop ocean warm free minute strong special mind behind clear tail produce fact "
    "meeting invoice deadline release budget customer report review draft contract password account server"
).split()

APPS = ["Firefox", "Terminal", "Code", "Slack", "Thunderbird", "LibreOffice Writer", "Files", "Chromium",
        "gedit", "Signal", None]

CODE_WORDS = ["const", "let", "return", "if", "else", "for", "while", "function", "class", "struct", "auto",
              "std::string", "nullptr", "import", "from", "def", "self", "async", "await", "try", "catch",
              "throw", "public", "private", "static", "void", "int", "bool", "true", "false", "None", "=>",
              "==", "!=", "+=", "&&", "||", "->", "::", "{", "}", "(", ")", ";", "[", "]"]


class Words:
    """A vocabulary with a long tail: common words, then made-up words and identifiers that appear
    rarely, as names, jargon and typos do in real text."""

    def __init__(self, rng):
        self.rng = rng
        syllables = ["ka", "lo", "mi", "ren", "tor", "sa", "vel", "qui", "dra", "po", "nex", "ul", "bri", "zan",
                     "fe", "gor", "thi", "wu", "yas", "co"]
        self.rare = ["".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))) for _ in range(20_000)]

    def word(self):
        r = self.rng.random()
        if r < 0.82:
            return self.rng.choice(COMMON)
        # Zipf-like tail: low indexes far more often than high ones.
        return self.rare[int(len(self.rare) * self.rng.random() ** 3)]

    def identifier(self):
        parts = [self.word() for _ in range(self.rng.randint(1, 3))]
        style = self.rng.random()
        if style < 0.4:
            return "_".join(parts)
        return parts[0] + "".join(p.capitalize() for p in parts[1:])


def sentence(w, rng):
    text = " ".join(w.word() for _ in range(rng.randint(5, 22)))
    return text[0].upper() + text[1:] + rng.choice([".", ".", ".", "?", "!"])


def short_text(w, rng):
    kind = rng.random()
    if kind < 0.25:
        return " ".join(w.word() for _ in range(rng.randint(1, 4)))
    if kind < 0.45:
        return "https://{}.{}/{}/{}?id={}".format(w.word(), rng.choice(["com", "org", "net", "io"]), w.word(),
                                                  w.identifier(), rng.randrange(10**8))
    if kind < 0.6:
        return "{} {} --{} {}".format(rng.choice(["git", "sudo apt", "make", "ls", "grep -rn", "docker", "ssh"]),
                                      w.word(), w.word(), w.identifier())
    if kind < 0.75:
        return "/home/{}/{}/{}.{}".format(w.word(), w.word(), w.identifier(), rng.choice(["txt", "md", "cpp", "py"]))
    if kind < 0.85:
        return "{}.{}@{}.com".format(w.word(), w.word(), w.word())
    if kind < 0.93:
        return "{:x}".format(rng.getrandbits(160))
    return "+49 {} {}".format(rng.randrange(100, 999), rng.randrange(10**6, 10**7))


def prose(w, rng, size):
    out = []
    while sum(len(s) + 1 for s in out) < size:
        paragraph = " ".join(sentence(w, rng) for _ in range(rng.randint(2, 7)))
        out.append(paragraph)
    return "\n\n".join(out)[:size]


def code(w, rng, size):
    lines = []
    indent = 0
    while sum(len(line) + 1 for line in lines) < size:
        tokens = [rng.choice(CODE_WORDS) if rng.random() < 0.45 else w.identifier()
                  for _ in range(rng.randint(2, 10))]
        line = "    " * indent + " ".join(tokens)
        if rng.random() < 0.15:
            line += "  // " + " ".join(w.word() for _ in range(rng.randint(2, 8)))
        lines.append(line)
        indent = max(0, min(4, indent + rng.choice([-1, 0, 0, 1])))
    return "\n".join(lines)[:size]


def log_or_json(w, rng, size):
    lines = []
    if rng.random() < 0.5:
        while sum(len(line) + 1 for line in lines) < size:
            lines.append("2026-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z {} [{}] {}: {}".format(
                rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                rng.randint(0, 999), rng.choice(["INFO", "WARN", "DEBUG", "ERROR"]), w.identifier(),
                " ".join(w.word() for _ in range(rng.randint(3, 12))), rng.randrange(10**6)))
        return "\n".join(lines)[:size]
    items = []
    while len(json.dumps(items)) < size:
        items.append({w.identifier(): w.word(), "id": rng.randrange(10**6),
                      "note": " ".join(w.word() for _ in range(rng.randint(2, 10))), "ok": rng.random() < 0.5})
    return json.dumps(items, indent=2)[:size]


def old_index_text(body):
    """The text an earlier version indexed for a body: every key and value in key order."""
    out = []

    def walk(node):
        if isinstance(node, dict):
            for key in sorted(node, key=lambda k: k.encode()):
                out.append(key)
                walk(node[key])
        elif isinstance(node, list):
            for item in node:
                walk(item)
        elif isinstance(node, bool):
            out.append("true" if node else "false")
        elif isinstance(node, (int, float)):
            out.append(repr(node))
        elif isinstance(node, str):
            out.append(node)

    walk(json.loads(body))
    return " ".join(out).strip()


def fill(db_path, texts, rng):
    """Writes the clips as save_clip stores them; answers their ids."""
    con = sqlite3.connect(db_path, isolation_level=None)
    con.execute("PRAGMA secure_delete = ON")
    old = con.execute("SELECT count(*) FROM sqlite_master WHERE name = 'object_text'").fetchone()[0] == 0
    ids = []
    con.execute("BEGIN")
    for n, text in enumerate(texts):
        digest = hashlib.sha256(text.encode()).hexdigest()
        clip_id = "clip_" + digest[:12]
        stamp = "2026-12-{:02d}T{:02d}:{:02d}:{:02d}.{:09d}+00:00".format(
            1 + n // 400, n // 17 % 24, n % 60, n * 7 % 60, rng.randrange(10**9))
        body = json.dumps({"id": clip_id, "content": text, "contentType": "text", "contentHash": digest,
                           "sourceApp": rng.choice(APPS), "isPinned": False, "byteSize": len(text.encode()),
                           "createdAt": stamp,
                           "contentSubtype": "code" if text.startswith("    ") or "{" in text[:80] else None},
                          ensure_ascii=False, separators=(",", ":"))
        cur = con.execute("INSERT INTO objects (collection, id, body, version) VALUES ('clips', ?, ?, 1) "
                          "ON CONFLICT(collection, id) DO NOTHING RETURNING rowid", (clip_id, body))
        row = cur.fetchone()
        if row is None:
            continue
        if old:
            con.execute("INSERT INTO search_index (rowid, collection, id, kind, text) VALUES (?, 'clips', ?, 'object', ?)",
                        (row[0], clip_id, old_index_text(body)))
        ids.append(clip_id)
    con.execute("COMMIT")
    con.close()
    return ids


def make_texts(count, seed=20261216):
    """Clip texts whose lengths follow a clipboard's mix, scaled so that 5,000 of them hold about
    8.6 MB."""
    rng = random.Random(seed)
    w = Words(rng)
    plan = []
    for _ in range(count):
        r = rng.random()
        if r < 0.30:
            plan.append(("short", 0))
        elif r < 0.65:
            plan.append(("prose", int(rng.lognormvariate(6.2, 0.8))))
        elif r < 0.85:
            plan.append(("code", int(rng.lognormvariate(7.0, 0.7))))
        elif r < 0.96:
            plan.append(("log", int(rng.lognormvariate(7.8, 0.6))))
        else:
            plan.append(("prose", int(rng.lognormvariate(9.4, 0.5))))
    shorts = 0.3 * count * 60
    scale = (TEXT_TARGET * count / 5000 - shorts) / max(1, sum(size for _, size in plan))
    texts = []
    for kind, size in plan:
        size = max(40, int(size * scale))
        if kind == "short":
            texts.append(short_text(w, rng))
        elif kind == "prose":
            texts.append(prose(w, rng, size))
        elif kind == "code":
            texts.append(code(w, rng, size))
        else:
            texts.append(log_or_json(w, rng, size))
    return texts, rng, w


class Cmd:
    def __init__(self, exe, db):
        self.exe = exe
        self.db = db
        self.calls = 0

    def __call__(self, command, args=None):
        argv = [self.exe, "--db", self.db, command]
        if args is not None:
            argv.append(json.dumps(args))
        done = subprocess.run(argv, capture_output=True, text=True)
        self.calls += 1
        if done.returncode != 0:
            raise SystemExit("{} failed: {}".format(command, done.stderr.strip().splitlines()[-1:]))
        return json.loads(done.stdout)


def report(title, data_dir, db_path, text_bytes):
    print("\n== {} ==".format(title))
    total = 0
    for name in sorted(os.listdir(data_dir)):
        size = os.path.getsize(os.path.join(data_dir, name))
        total += size
        print("  file  {:<28} {:>12,} bytes".format(name, size))
    print("  total {:<28} {:>12,} bytes  = {:.2f} x the text ({:,} bytes)".format("", total, total / text_bytes,
                                                                                   text_bytes))
    # A read-only look at the database as the program left it, through the log when there is one.
    con = sqlite3.connect("file:{}?mode=ro".format(db_path), uri=True)
    try:
        rows = con.execute("SELECT name, count(*), sum(pgsize), sum(unused) FROM dbstat GROUP BY name "
                           "ORDER BY sum(pgsize) DESC").fetchall()
        page_size, pages, free = (con.execute("PRAGMA page_size").fetchone()[0],
                                  con.execute("PRAGMA page_count").fetchone()[0],
                                  con.execute("PRAGMA freelist_count").fetchone()[0])
    finally:
        con.close()
    for name, count, size, unused in rows:
        if size >= 8192:
            print("  table {:<28} {:>12,} bytes  {:>6} pages  {:>5.1f}% unused".format(name, size, count,
                                                                                     100.0 * unused / size))
    small = sum(size for _, _, size, _ in rows if size < 8192)
    print("  table {:<28} {:>12,} bytes".format("(the rest, each < 8 KiB)", small))
    print("  database pages {:,} of {:,} bytes, {:,} free".format(pages, page_size, free))
    return total


def main():
    args = [a for a in sys.argv[1:]]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    if not args:
        raise SystemExit(__doc__)
    exe = os.path.abspath(args[0])
    count = int(args[1]) if len(args) > 1 else 5000
    session = int(args[2]) if len(args) > 2 else 650

    data_dir = keep or tempfile.mkdtemp(prefix="vessly-disk-")
    os.makedirs(data_dir, exist_ok=True)
    db_path = os.path.join(data_dir, "vessly.db")
    cmd = Cmd(exe, db_path)
    texts, rng, w = make_texts(count)
    text_bytes = sum(len(t.encode()) for t in texts)
    print("{:,} clips, {:,} bytes of text (average {:,}, longest {:,})".format(
        count, text_bytes, text_bytes // count, max(len(t.encode()) for t in texts)))

    try:
        cmd("get_settings")  # creates the database
        # The running program's connection: it has read the database, so it holds the log open.
        holder = sqlite3.connect(db_path, isolation_level=None)
        holder.execute("SELECT count(*) FROM objects").fetchall()
        start = time.time()
        ids = fill(db_path, texts, rng)
        cmd("get_clips", {"limit": 1})  # the program's own open after the fill
        print("filled in {:.1f} s".format(time.time() - start))
        report("after {:,} copies (program running)".format(count), data_dir, db_path, text_bytes)

        # A session: new copies (each also trims the history to its limit), copies of texts already
        # kept, deletes, pins and searches, in a shuffled order.
        # The mix of 650 steps: 200 new copies, 200 copies again, 100 deletes, 50 pins, 100 searches.
        part = lambda n: max(1, n * session // 650)
        extra, _, _ = make_texts(part(200), seed=7)
        steps = ([("new", t) for t in extra] + [("again", rng.randrange(count)) for _ in range(part(200))] +
                 [("delete", None)] * part(100) + [("pin", None)] * part(50) + [("search", None)] * part(100))
        rng.shuffle(steps)
        live = list(ids)
        session_bytes = text_bytes
        start = time.time()
        for kind, what in steps:
            if kind == "new":
                clip = cmd("save_clip", {"content": what, "contentType": "text", "sourceApp": rng.choice(APPS)})
                live.append(clip["id"])
                session_bytes += len(what.encode())
            elif kind == "again":
                cmd("save_clip", {"content": texts[what], "contentType": "text"})
            elif kind == "delete":
                victim = live.pop(rng.randrange(len(live)))
                try:
                    cmd("delete_clip", {"clipId": victim})
                except SystemExit:
                    pass  # trimmed by the history limit meanwhile
            elif kind == "pin":
                try:
                    cmd("toggle_pin", {"clipId": rng.choice(live)})
                except SystemExit:
                    pass  # trimmed by the history limit meanwhile
            else:
                cmd("get_clips", {"search": w.word() + " " + w.word()[:3]})
        kept = cmd("get_clips", {"limit": 100000})
        kept_bytes = sum(clip.get("byteSize", 0) for clip in kept)
        print("\nsession: {} steps in {:.1f} s; {:,} clips kept, {:,} bytes of text".format(
            len(steps), time.time() - start, len(kept), kept_bytes))
        report("after the session (program running)", data_dir, db_path, kept_bytes)

        holder.close()
        cmd("get_clips", {"limit": 1})
        report("after a restart (program quit)", data_dir, db_path, kept_bytes)
    finally:
        if keep is None:
            shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
