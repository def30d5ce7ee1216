"""An EDF+ file checked field by field against the EDF and EDF+ rules: the
header's printable ASCII, its fixed fields and the patient and recording
subfields, the dates, the record layout and the file's length, and in every
data record the annotation signals' TAL syntax (UTF-8 texts, the record's
time first, zero padding). check_file() returns the problems found; run as a
program it checks the files named and prints them."""
import datetime
import re
import sys

MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
NUMBER = re.compile(r"^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$")
ONSET = re.compile(rb"^[+-]\d+(\.\d+)?$")
DURATION = re.compile(rb"^\d+(\.\d+)?$")


def edf_day(text):
    """A dd-MMM-yyyy date, or None."""
    m = re.fullmatch(r"(\d\d)-([A-Z]{3})-(\d{4})", text)
    if not m or m.group(2) not in MONTHS:
        return None
    try:
        return datetime.date(int(m.group(3)), MONTHS.index(m.group(2)) + 1, int(m.group(1)))
    except ValueError:
        return None


def check_file(path):
    data = open(path, "rb").read()
    problems = []

    def fail(text):
        problems.append(text)

    if len(data) < 256:
        return ["shorter than a header"]
    for i, b in enumerate(data[:256]):
        if not 0x20 <= b <= 0x7E:
            return [f"header byte {i} is not printable ASCII: {b}"]
    head = data[:256].decode("ascii")

    def field(at, width):
        text = head[at : at + width]
        if text.startswith(" ") and text.strip():
            fail(f"field at {at} does not start at its left: {text!r}")
        return text.rstrip(" ")

    if head[:8] != "0       ":
        fail(f"version {head[:8]!r}")
    patient = field(8, 80).split(" ")
    if len(patient) < 4:
        fail(f"patient field has {len(patient)} subfields")
    else:
        if patient[1] not in ("M", "F", "X"):
            fail(f"sex {patient[1]!r}")
        if patient[2] != "X" and not edf_day(patient[2]):
            fail(f"birth date {patient[2]!r}")
        if any(not p for p in patient):
            fail("an empty patient subfield (two blanks)")
    recording = field(88, 80).split(" ")
    startdate = None
    if len(recording) < 5 or recording[0] != "Startdate":
        fail(f"recording field {recording!r}")
    else:
        if recording[1] != "X":
            startdate = edf_day(recording[1])
            if not startdate:
                fail(f"Startdate {recording[1]!r}")
        if any(not r for r in recording):
            fail("an empty recording subfield (two blanks)")
    date = head[168:176]
    m = re.fullmatch(r"(\d\d)\.(\d\d)\.(\d\d|yy)", date)
    if not m:
        fail(f"start date {date!r}")
    elif startdate:
        if (int(m.group(1)), int(m.group(2))) != (startdate.day, startdate.month):
            fail(f"start date {date!r} is not Startdate {startdate}")
        if m.group(3) == "yy":
            if startdate.year <= 2084:
                fail(f"yy for {startdate.year}")
        elif not 1985 <= startdate.year <= 2084 or int(m.group(3)) != startdate.year % 100:
            fail(f"start date {date!r} is not Startdate {startdate}")
    elif m.group(3) == "yy":
        fail("yy without a Startdate")
    if not re.fullmatch(r"([01]\d|2[0-3])\.[0-5]\d\.[0-5]\d", head[176:184]):
        fail(f"start time {head[176:184]!r}")
    try:
        header_bytes = int(field(184, 8))
        records = int(field(236, 8))
        duration = float(field(244, 8))
        ns = int(field(252, 4))
    except ValueError as e:
        return problems + [f"a number field: {e}"]
    kind = field(192, 44)
    if kind not in ("EDF+C", "EDF+D"):
        fail(f"reserved field {kind!r}")
    if header_bytes != 256 * (ns + 1) or len(data) < header_bytes:
        return problems + [f"header of {header_bytes} bytes for {ns} signals"]
    if not NUMBER.match(field(244, 8)) or duration < 0 or records < 1:
        fail(f"records {records}, duration {duration}")
    for i, b in enumerate(data[256:header_bytes]):
        if not 0x20 <= b <= 0x7E:
            return problems + [f"header byte {256 + i} is not printable ASCII"]
    sig = data[256:header_bytes].decode("ascii")
    at = 0

    def column(width):
        nonlocal at
        out = []
        for k in range(ns):
            text = sig[at + k * width : at + (k + 1) * width]
            if text.startswith(" ") and text.strip():
                fail(f"signal {k} field does not start at its left: {text!r}")
            out.append(text.rstrip(" "))
        at += ns * width
        return out

    labels = column(16)
    column(80)
    column(8)
    pmin, pmax, dmin, dmax = column(8), column(8), column(8), column(8)
    column(80)
    samples = column(8)
    column(32)
    annotation = [k for k, label in enumerate(labels) if label == "EDF Annotations"]
    if not annotation:
        fail("no annotation signal")
    try:
        samples = [int(n) for n in samples]
    except ValueError:
        return problems + [f"samples per record {samples}"]
    for k in range(ns):
        for text in (pmin[k], pmax[k], dmin[k], dmax[k]):
            if not NUMBER.match(text) or text.endswith("."):
                fail(f"signal {k}: number {text!r}")
        try:
            if float(pmin[k]) == float(pmax[k]) or int(dmin[k]) >= int(dmax[k]) or samples[k] < 1:
                fail(f"signal {k}: ranges {pmin[k]} {pmax[k]} {dmin[k]} {dmax[k]}, {samples[k]} samples")
        except ValueError:
            fail(f"signal {k}: digital range {dmin[k]} {dmax[k]}")
    record_bytes = 2 * sum(samples)
    if len(data) != header_bytes + records * record_bytes:
        return problems + [f"{len(data)} bytes, not {header_bytes} + {records} x {record_bytes}"]
    starts = [2 * sum(samples[:k]) for k in range(ns)]
    previous = None
    for r in range(records):
        record = data[header_bytes + r * record_bytes : header_bytes + (r + 1) * record_bytes]
        for n, k in enumerate(annotation):
            part = record[starts[k] : starts[k] + 2 * samples[k]]
            tals, pad = part.rstrip(b"\0"), part[len(part.rstrip(b"\0")) :]
            if tals:
                tals += b"\0"
                pad = pad[1:]
            if any(pad):
                fail(f"record {r}, signal {k}: padding is not zeros")
            if n == 0 and not tals:
                fail(f"record {r}: no record time")
            for t, tal in enumerate(tals.split(b"\0")[:-1]):
                where = f"record {r}, signal {k}, TAL {t}"
                if b"\x14" not in tal or not tal.endswith(b"\x14"):
                    fail(f"{where}: {tal[:40]!r}")
                    continue
                parts = tal[:-1].split(b"\x14")
                onset = parts[0].split(b"\x15")
                if not ONSET.match(onset[0]) or (len(onset) == 2 and not DURATION.match(onset[1])):
                    fail(f"{where}: onset {parts[0]!r}")
                    continue
                for text in parts[1:]:
                    try:
                        text.decode("utf-8")
                    except UnicodeDecodeError:
                        fail(f"{where}: not UTF-8: {text!r}")
                if n == 0 and t == 0:
                    # The record's time: a TAL with an empty text first.
                    if parts[1:] != [b""]:
                        fail(f"{where}: no time-keeping TAL first")
                    when = float(onset[0])
                    if kind == "EDF+C" and abs(when - r * duration) > 1e-6:
                        fail(f"{where}: record time {when}, not {r * duration}")
                    if previous is not None and when < previous + duration - 1e-6:
                        fail(f"{where}: record time {when} within the record before")
                    previous = when
                elif len(parts) < 2 or not any(parts[1:]):
                    fail(f"{where}: an annotation without text")
    return problems


if __name__ == "__main__":
    bad = 0
    for name in sys.argv[1:]:
        for problem in check_file(name):
            print(f"{name}: {problem}")
            bad += 1
    sys.exit(1 if bad else 0)
