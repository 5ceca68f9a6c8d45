#!/usr/bin/env python3
"""The peer benchmark's helpers (bench/peers.sh drives them).

  make ROOT META --size SIZE        the device-like tree under ROOT/_default,
                                    and what the checks need in META (SIZE:
                                    tiny, full, wan or wan-small)
  curl-get META BASE SERIAL OUT     a curl --config fetching every file from
                                    the reference server's GET address
  curl-plain META BASE OUT          the same from a plain web server (nginx)
  curl-list META BASE SERIAL [OUT]  a curl --config POSTing every listing
  check-tool META DISK              the device disk holds what an update writes
  check-listings META DIR           the saved listing replies list the tree
  report RESULTS OUT TITLE...       the tables, from the timing records
  wan-report RESULTS OUT FLOOR TITLE  the WAN benchmark's table (bench/wan.sh),
                                    FLOOR the bandwidth floor in seconds

The tree is the same bytes on every run: one seeded generator draws the
folders' files, their sizes and their contents in a fixed order.
"""
import hashlib
import json
import os
import random
import statistics
import sys
import textwrap

SEED = 20260101
KIB, MIB = 1024, 1024 * 1024

# Folder, file-name stem, extension, weight of small files it draws. "g_code"
# and "g_disp" are flat, as on the device; the rest nest a few levels deep.
FOLDERS = [
    ("", "SYS", "p1", 0),  # the root: V_HARDWORE.p1 and a few more
    ("g_code", "MOD", "p1", 30),
    ("g_disp", "DISP", "bin", 20),
    ("Resource/fonts", "font", "fnt", 2),
    ("Resource/lang/en", "str_en", "lng", 2),
    ("Resource/lang/de", "str_de", "lng", 2),
    ("Resource/lang/zh", "str_zh", "lng", 2),
    ("Resource/images/icons", "icon", "bmp", 6),
    ("Resource/images/maps/eu", "map_eu", "img", 2),
    ("Resource/images/maps/us", "map_us", "img", 2),
    ("Resource/images/maps/asia", "map_as", "img", 2),
    ("Resource/sound", "snd", "wav", 2),
    ("data/vehicles/europe/de", "veh_de", "dat", 4),
    ("data/vehicles/europe/fr", "veh_fr", "dat", 3),
    ("data/vehicles/europe/it", "veh_it", "dat", 3),
    ("data/vehicles/asia/jp", "veh_jp", "dat", 4),
    ("data/vehicles/asia/kr", "veh_kr", "dat", 3),
    ("data/vehicles/america/us", "veh_us", "dat", 4),
    ("data/dtc", "dtc", "db", 2),
    ("data/security/immo", "immo", "dat", 2),
    ("data/security/keys", "key", "dat", 2),
    ("firmware/boot", "boot", "fw", 1),
    ("firmware/mcu/v2", "mcu", "fw", 1),
    ("firmware/mcu/v3", "mcu3", "fw", 1),
    ("help/manual", "man", "htm", 3),
]
# Where the bigger files go: modules and display data, firmware, vehicle data.
MEDIUM_HOMES = ["g_code", "g_disp", "firmware/boot", "firmware/mcu/v2", "firmware/mcu/v3",
                "data/vehicles/europe/de", "data/vehicles/asia/jp", "data/vehicles/america/us",
                "Resource/images/maps/eu", "Resource/images/maps/us"]
LARGE_HOMES = ["firmware/mcu/v2", "firmware/mcu/v3", "firmware/boot", "Resource/images/maps/eu"]

# small files (1-64 KiB), medium (1-4 MiB), large (8-15 MiB; never 16 MiB,
# the most a file may have for the tool)
# The two WAN sizes: many small files, where a round trip per request tells,
# at 1,440 files and 93 MB, and 289 files and 21 MB for the longer delay.
SIZES = {"full": (1414, 80, 5), "tiny": (36, 2, 0), "wan": (1423, 16, 0), "wan-small": (284, 4, 0)}


def plan(size):
    """[(relative path, byte count)] in generation order."""
    rng = random.Random(SEED)
    small, medium, large = SIZES[size]
    homes = [f for f, _, _, _ in FOLDERS]  # every folder gets a file
    weighted = [f for f, _, _, w in FOLDERS for _ in range(w)]
    homes += [rng.choice(weighted) for _ in range(small - len(homes))]
    kinds = [(h, "s") for h in homes]
    kinds += [(rng.choice(MEDIUM_HOMES), "m") for _ in range(medium)]
    kinds += [(rng.choice(LARGE_HOMES), "l") for _ in range(large)]
    stems = {f: (stem, ext) for f, stem, ext, _ in FOLDERS}
    files = [("V_HARDWORE.p1", rng.randint(KIB, 4 * KIB))]
    for index, (folder, kind) in enumerate(kinds):
        if kind == "s":
            n = rng.randint(KIB, 64 * KIB)
        elif kind == "m":
            n = rng.randint(MIB, 4 * MIB)
        else:
            n = rng.randint(8 * MIB, 15 * MIB)
        stem, ext = stems[folder]
        # The index makes every name unique across the tree (letter case
        # aside too): the device keeps one flat folder of checksum files.
        name = f"{stem}_{index:04d}.{ext}"
        files.append((f"{folder}/{name}" if folder else name, n))
    return files


def make(root, meta, size):
    base = os.path.join(root, "_default")
    rng = random.Random(SEED + 1)
    os.makedirs(meta, exist_ok=True)
    total = 0
    digest = hashlib.md5()
    with open(os.path.join(meta, "files.tsv"), "w") as listing, \
            open(os.path.join(meta, "md5sums"), "w") as sums:
        for rel, n in plan(size):
            data = rng.randbytes(n)
            path = os.path.join(base, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
            md5 = hashlib.md5(data).hexdigest()
            listing.write(f"{rel}\t{n}\t{md5}\n")
            sums.write(f"{md5}  {rel}\n")
            digest.update(f"{rel} {md5}\n".encode())
            total += n
    folders = sorted({""} | {os.path.dirname(rel) for rel, _ in plan(size)})
    # Every folder on the way is listed too, even one holding only folders.
    for f in list(folders):
        while f:
            f = os.path.dirname(f)
            folders.append(f)
    folders = sorted(set(folders))
    with open(os.path.join(meta, "dirs.txt"), "w") as out:
        out.writelines(f"{f}\n" for f in folders)
    count = len(plan(size))
    print(f"{count} files, {total} bytes ({total / MIB:.1f} MiB) in {len(folders)} folders, "
          f"tree digest {digest.hexdigest()[:12]}")


def files_of(meta):
    with open(os.path.join(meta, "files.tsv")) as f:
        return [(r, int(n), m) for r, n, m in (line.rstrip("\n").split("\t") for line in f)]


def dirs_of(meta):
    with open(os.path.join(meta, "dirs.txt")) as f:
        return [line.rstrip("\n") for line in f]


def curl_get(meta, base, serial, out):
    lines = []
    for rel, _, _ in files_of(meta):
        lines.append(f'url = "{base}/rs/user/download/allfile/{rel}?sn={serial}"')
        lines.append(f'output = "{out}/{rel}"')
    print("\n".join(lines))


def curl_plain(meta, base, out):
    lines = []
    for rel, _, _ in files_of(meta):
        lines.append(f'url = "{base}/{rel}"')
        lines.append(f'output = "{out}/{rel}"')
    print("\n".join(lines))


def curl_list(meta, base, serial, out=None):
    # The tool's own form body: the path with every "/" as %2F.
    blocks = []
    for i, d in enumerate(dirs_of(meta)):
        path = ("/allfile/" + d if d else "/allfile").replace("/", "%2F")
        blocks.append("\n".join([
            f'url = "{base}/rs/user/getFiles"',
            f'data-binary = "dirPath={path}&sn={serial}"',
            f'output = "{out}/{i}.json"' if out else 'output = "/dev/null"',
        ]))
    print("\nnext\n".join(blocks))


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def check_tool(meta, disk):
    """What an update of this tree leaves on the disk: every file (those of
    g_code and g_disp in Function/code), its checksum file in md5/, the
    device update log; nothing else."""
    problems = []
    expected = {"Resource/snlog.bin"}
    for rel, n, md5 in files_of(meta):
        top, _, rest = rel.partition("/")
        on_disk = f"Function/code/{rest}" if top in ("g_code", "g_disp") else rel
        name = os.path.basename(rel)
        expected |= {on_disk, f"md5/{name}.md5"}
        path = os.path.join(disk, on_disk)
        if not os.path.isfile(path):
            problems.append(f"missing {on_disk}")
        elif os.path.getsize(path) != n or md5_of(path) != md5:
            problems.append(f"wrong bytes in {on_disk}")
        check = os.path.join(disk, "md5", name + ".md5")
        if not os.path.isfile(check) or open(check).read() != md5:
            problems.append(f"wrong checksum file md5/{name}.md5")
    found = set()
    for folder, _, names in os.walk(disk):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), disk))
    problems += [f"unexpected {p}" for p in sorted(found - expected)]
    if not os.path.isfile(os.path.join(disk, "Resource/snlog.bin")):
        problems.append("no device update log")
    return report_problems(problems, disk)


def check_listings(meta, folder):
    problems = []
    files = files_of(meta)
    for i, d in enumerate(dirs_of(meta)):
        try:
            with open(os.path.join(folder, f"{i}.json")) as f:
                reply = json.load(f)
        except (OSError, ValueError) as e:
            problems.append(f"listing of /{d}: {e}")
            continue
        if reply.get("returnCode") != "0000":
            problems.append(f"listing of /{d}: returnCode {reply.get('returnCode')}")
            continue
        want = {os.path.basename(r): m for r, _, m in files if os.path.dirname(r) == d}
        got = {e["filename"]: e.get("md5") for e in reply.get("list", []) if e.get("directory") == "false"}
        if got != want:
            problems.append(f"listing of /{d} does not match the tree")
    return report_problems(problems, folder)


def report_problems(problems, where):
    for p in problems[:20]:
        print(f"  {where}: {p}", file=sys.stderr)
    if len(problems) > 20:
        print(f"  ... and {len(problems) - 20} more", file=sys.stderr)
    return 1 if problems else 0


def report(results, out, titles):
    """Row records (table, method: the rows' order), timing records (table,
    round, method, seconds, client CPU s, peak KiB, server CPU s) and census
    records (table, method, requests, connections) become one table per title: medians over the rounds, and the median
    of each round's ratio to that round's transfer limit."""
    runs, census, order, notes = {}, {}, {}, {}
    with open(results) as f:
        for line in f:
            rec = line.rstrip("\n").split("\t")
            if rec[0] == "run":
                _, table, rnd, method, secs, cpu, rss, srv = rec
                runs.setdefault((table, method), {})[int(rnd)] = (
                    float(secs), float(cpu), int(rss), None if srv == "-" else float(srv))
            elif rec[0] == "row":
                order.setdefault(rec[1], []).append(rec[2])
            elif rec[0] == "census":
                _, table, method, requests, connections = rec
                census[(table, method)] = (requests, connections)
            elif rec[0] == "note":
                notes.setdefault(rec[1], []).append(rec[2])
    limit = "transfer limit"
    text = []
    for number, title in enumerate(titles, start=1):
        table = str(number)
        text.append(textwrap.fill(title, width=100, subsequent_indent="  "))
        if table not in order:
            text.append("")
            continue
        header = ["method", "median s", "x limit", "client CPU s", "peak RSS MiB", "server CPU s",
                  "requests", "connections"]
        rows = [header]
        base = runs.get((table, limit), {})
        for method in order[table]:
            r = runs.get((table, method))
            if not r:
                continue
            secs = statistics.median(v[0] for v in r.values())
            ratios = [v[0] / base[k][0] for k, v in r.items() if k in base and base[k][0] > 0]
            srv = [v[3] for v in r.values() if v[3] is not None]
            requests, connections = census.get((table, method), ("-", "-"))
            rows.append([
                method,
                f"{secs:.3f}",
                f"{statistics.median(ratios):.2f}" if ratios else "-",
                f"{statistics.median(v[1] for v in r.values()):.2f}",
                f"{max(v[2] for v in r.values()) / 1024:.1f}",
                f"{statistics.median(srv):.2f}" if srv else "-",
                requests,
                connections,
            ])
        widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
        for n, row in enumerate(rows):
            cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
            text.append("  " + "  ".join(cells))
            if n == 0:
                text.append("  " + "  ".join("-" * w for w in widths))
        for note in notes.get(table, []):
            text.append(f"  {note}")
        text.append("")
    with open(out, "w") as f:
        f.write("\n".join(text))
    print("\n".join(text))


def wan_report(results, out, floor, title):
    """Row records (method: the rows' order), timing records (method, round,
    seconds, client CPU s, peak RSS KiB) and census records (method,
    requests, connections) become one table: medians over the rounds (the
    largest peak RSS), and each time against the bandwidth floor, which is
    computed, not run."""
    runs, census, order = {}, {}, []
    with open(results) as f:
        for line in f:
            rec = line.rstrip("\n").split("\t")
            if rec[0] == "run":
                runs.setdefault(rec[1], []).append((float(rec[3]), float(rec[4]), int(rec[5])))
            elif rec[0] == "row":
                order.append(rec[1])
            elif rec[0] == "census":
                census[rec[1]] = (rec[2], rec[3])
    header = ["method", "median s", "x floor", "client CPU s", "peak RSS MiB", "requests", "connections"]
    rows = [header, ["bandwidth floor", f"{floor:.3f}", "1.00", "-", "-", "-", "-"]]
    for method in order:
        r = runs.get(method)
        if not r:
            continue
        secs = statistics.median(v[0] for v in r)
        requests, connections = census.get(method, ("-", "-"))
        rows.append([method, f"{secs:.3f}", f"{secs / floor:.2f}" if floor > 0 else "-",
                     f"{statistics.median(v[1] for v in r):.2f}", f"{max(v[2] for v in r) / 1024:.1f}",
                     requests, connections])
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    text = [textwrap.fill(title, width=100, subsequent_indent="  ")]
    for n, row in enumerate(rows):
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        text.append("  " + "  ".join(cells))
        if n == 0:
            text.append("  " + "  ".join("-" * w for w in widths))
    text.append("")
    with open(out, "w") as f:
        f.write("\n".join(text))
    print("\n".join(text))


def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == "make":
        root, meta, flag, size = args
        assert flag == "--size" and size in SIZES, "make ROOT META --size " + "|".join(SIZES)
        make(root, meta, size)
        return 0
    if cmd == "curl-get":
        curl_get(*args)
        return 0
    if cmd == "curl-plain":
        curl_plain(*args)
        return 0
    if cmd == "curl-list":
        curl_list(*args)
        return 0
    if cmd == "check-tool":
        return check_tool(*args)
    if cmd == "check-listings":
        return check_listings(*args)
    if cmd == "report":
        report(args[0], args[1], args[2:])
        return 0
    if cmd == "wan-report":
        wan_report(args[0], args[1], float(args[2]), args[3])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
