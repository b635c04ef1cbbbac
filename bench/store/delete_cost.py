#!/usr/bin/env python3
"""What one deletion costs in a long history, step by step.

A deleted clip's words stay in the full-text index's segments until a merge rewrites the segments
that hold them; the program therefore merges the whole index after every deletion (delete_clip,
clear_history, the history limit) and then checkpoints the log. This script builds a history of
CLIPS clips of about 1 KB (default 100,000) in a database made by VESSLY_CMD, then deletes clips one
at a time and times each step the program runs: the delete itself, the full merge ('optimize'),
a bounded merge ('merge' of a few hundred pages, for comparison) and the checkpoint. After each
variant it says whether the deleted clip's own word is still in the database file.

    delete_cost.py VESSLY_CMD [CLIPS] [DELETES]
"""

import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa "
         "quebec romeo sierra tango uniform victor whiskey xray yankee zulu copy paste clip board meeting "
         "invoice release budget customer report review draft contract server account password").split()


def marker(i):
    """A word of clip i alone whose last letters share no prefix with other words: the index stores
    each word as the part it does not share with the word before it, so only a tail is findable."""
    r = random.Random(i)
    return "qx" + "".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(14))


def clip_body(i, rng):
    words = [marker(i)]
    while sum(len(w) + 1 for w in words) < 1000:
        words.append(rng.choice(WORDS) if rng.random() < 0.8 else "w{}".format(rng.randrange(200_000)))
    content = " ".join(words)
    return json.dumps({"id": "clip_{:012x}".format(i), "content": content, "contentType": "text",
                       "contentHash": "{:064x}".format(rng.getrandbits(256)), "sourceApp": "Bench",
                       "isPinned": False, "byteSize": len(content),
                       "createdAt": "2026-01-01T00:00:00.{:06d}+00:00".format(i % 1_000_000),
                       "contentSubtype": None})


def in_file(path, word):
    with open(path, "rb") as f:
        return word.encode() in f.read()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    deletes = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="vessly-delete-")
    db_path = os.path.join(work, "vessly.db")
    try:
        subprocess.run([exe, "--db", db_path, "get_settings"], check=True, capture_output=True)
        con = sqlite3.connect(db_path, isolation_level=None)
        con.execute("PRAGMA secure_delete = ON")
        con.execute("PRAGMA journal_size_limit = 4194304")
        rng = random.Random(1)
        start = time.time()
        con.execute("BEGIN")
        for i in range(count):
            con.execute("INSERT INTO objects (collection, id, body, version) VALUES ('clips', ?, ?, 1)",
                        ("clip_{:012x}".format(i), clip_body(i, rng)))
        con.execute("COMMIT")
        table = "object_text" if con.execute(
            "SELECT count(*) FROM sqlite_master WHERE name = 'object_text'").fetchone()[0] else "search_index"
        if table == "search_index":
            # An earlier version: its index is written by the program, not by triggers.
            raise SystemExit("this script needs a database whose index follows the objects by itself")
        con.execute("INSERT INTO {0}({0}) VALUES('optimize')".format(table))
        con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        index_bytes = con.execute("SELECT sum(pgsize) FROM dbstat WHERE name LIKE ?", (table + "%",)).fetchone()[0]
        print("{:,} clips built in {:.1f} s; database {:,} bytes, index {:,} bytes".format(
            count, time.time() - start, os.path.getsize(db_path), index_bytes))

        def timed(sql, *args):
            t = time.perf_counter()
            con.execute(sql, *args)
            return 1000 * (time.perf_counter() - t)

        victims = rng.sample(range(count), 2 * deletes)
        for variant, merge in (("optimize", "INSERT INTO {0}({0}) VALUES('optimize')"),
                               ("merge 500", "INSERT INTO {0}({0}, rank) VALUES('merge', 500)")):
            rows = []
            left = 0
            for i in victims[:deletes] if variant == "optimize" else victims[deletes:]:
                d = timed("DELETE FROM objects WHERE collection = 'clips' AND id = ?", ("clip_{:012x}".format(i),))
                m = timed(merge.format(table))
                c = timed("PRAGMA wal_checkpoint(TRUNCATE)")
                rows.append((d, m, c))
                left += in_file(db_path, marker(i)[-8:])
            print("{:<10} delete {:7.1f} ms   merge {:8.1f} ms   checkpoint {:6.1f} ms   (medians of {}); "
                  "deleted word still in the file after {} of {}".format(
                      variant, *(statistics.median(r[k] for r in rows) for k in range(3)), len(rows), left,
                      len(rows)))
        con.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
