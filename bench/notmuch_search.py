#!/usr/bin/python3
# The notmuch side of mail_bench's search comparison, in one process with the database open once
# (as our own search runs on an open connection): for each query, the `limit` newest messages and
# the number of matches, timed per run. Benchmark-only; needs the Debian package python3-notmuch2.
#   notmuch_search.py CONFIG RUNS LIMIT QUERY...   → one line per query: p50_ms p95_ms count query
import math
import sys
import time

import notmuch2

config, runs, limit, queries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
db = notmuch2.Database(config=config)
for q in queries:
    times = []
    count = 0
    for i in range(runs + 1):
        t0 = time.perf_counter()
        n = 0
        for m in db.messages(q, sort=notmuch2.Database.SORT.NEWEST_FIRST, exclude_tags=[]):
            _ = m.messageid
            n += 1
            if n == limit:
                break
        count = db.count_messages(q, exclude_tags=[])
        if i > 0:  # the first run warms the caches, as ours does
            times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    p50 = times[len(times) // 2]
    p95 = times[max(0, math.ceil(0.95 * len(times)) - 1)]
    print(f"{p50:.3f} {p95:.3f} {count} {q}", flush=True)
