#!/usr/bin/env python3
"""Writes the benchmark inputs: N rows x 8 columns as CSV and as a JSON array,
plus a right-hand table of the same shape for align: the same keys in another
order, one in ten of them replaced by a key the left table lacks."""
import json
import random
import sys

n = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
out = sys.argv[1] if len(sys.argv) > 1 else "."
rnd = random.Random(7)
cols = ["id", "group", "name", "amount", "qty", "price", "region", "note"]
regions = ["north", "south", "east", "west", "centre"]

def row(i):
    return [
        f"k{i:07d}",
        f"g{rnd.randrange(1000):03d}",
        f"name{rnd.randrange(100000)}",
        f"{rnd.uniform(-1000, 100000):.2f}",
        str(rnd.randrange(0, 50)),
        f"{rnd.uniform(0.5, 99):.3f}",
        rnd.choice(regions),
        "n" + str(rnd.randrange(1000)),
    ]

with open(f"{out}/left.csv", "w") as c, open(f"{out}/left.json", "w") as j:
    c.write(",".join(cols) + "\n")
    j.write("[")
    for i in range(n):
        r = row(i)
        c.write(",".join(r) + "\n")
        j.write(("," if i else "") + json.dumps(dict(zip(cols, r)), separators=(",", ":")))
    j.write("]\n")

rcols = ["id", "segment", "label", "value", "count", "cost", "zone", "remark"]
order = list(range(n))
rnd.shuffle(order)
with open(f"{out}/right.csv", "w") as c:
    c.write(",".join(rcols) + "\n")
    # 90% of the keys match the left table, 10% are new.
    for i in order:
        key = f"k{i:07d}" if i % 10 else f"x{i:07d}"
        c.write(",".join([key] + row(i)[1:]) + "\n")

# The same rows twice with the note quoted: once holding a line break, once
# a blank in its place (topn on the first must not be slower than on the
# second: a cut inside a quoted field costs no second reading).
brnd = random.Random(11)
with open(f"{out}/breaks.csv", "w") as b, open(f"{out}/nobreaks.csv", "w") as p:
    b.write(",".join(cols) + "\n")
    p.write(",".join(cols) + "\n")
    for i in range(n):
        r = [f"k{i:07d}", f"g{brnd.randrange(1000):03d}", f"name{brnd.randrange(100000)}",
             f"{brnd.uniform(-1000, 100000):.2f}", str(brnd.randrange(0, 50)), f"{brnd.uniform(0.5, 99):.3f}",
             brnd.choice(regions), "n" + str(brnd.randrange(1000))]
        b.write(",".join(r[:-1] + ['"' + r[-1] + '\nx"']) + "\n")
        p.write(",".join(r[:-1] + ['"' + r[-1] + ' x"']) + "\n")
