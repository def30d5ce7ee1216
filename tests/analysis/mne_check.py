"""Checks the EDF+ exports of edf_mne_fixture field by field (edf_check.py),
reads them with MNE-Python and compares channel names, start, rates, data
and annotations with expect.json; reads the SUM
tables back with Python's csv module and compares them with the loader's
values."""
import csv
import datetime
import json
import pathlib
import sys

import mne
import numpy as np

import edf_check


def check_edf(folder, case):
    name = case["file"]
    problems = edf_check.check_file(folder / name)
    assert not problems, (name, problems)
    raw = mne.io.read_raw_edf(folder / case["file"], preload=True, verbose="error")
    assert raw.ch_names == case["names"], (name, raw.ch_names)
    start = datetime.datetime.fromisoformat(case["start"]).replace(tzinfo=datetime.timezone.utc)
    assert raw.info["meas_date"] == start, (name, raw.info["meas_date"], start)
    # MNE brings every channel to the highest rate; each channel's own rate
    # is its samples per record over the record's length.
    assert raw.info["sfreq"] == max(case["rates"]), (name, raw.info["sfreq"])
    extras = raw._raw_extras[0]
    rates = list(extras["n_samps"][: len(raw.ch_names)] / extras["record_length"][0])
    assert rates == case["rates"], (name, rates)
    data = raw.get_data()
    for k, (expected, rate, step) in enumerate(zip(case["values"], case["rates"], case["steps"])):
        expected = np.array(expected)
        # A lower-rate channel keeps its own samples at every n-th place.
        got = data[k][:: int(raw.info["sfreq"] // rate)][: len(expected)]
        assert len(got) == len(expected), (name, k, len(got), len(expected))
        worst = np.max(np.abs(got - expected))
        assert worst <= step, (name, k, worst, step)
    onsets = list(raw.annotations.onset)
    descriptions, expected = case["descriptions"], case["onsets"]
    if open(folder / name, "rb").read(256)[192:197] == b"EDF+D":
        # MNE-Python 1.3 joins the records of an EDF+D file and takes the
        # annotations at their times: those past the joined data are left out.
        end = raw.n_times / raw.info["sfreq"]
        kept = [k for k, onset in enumerate(expected) if onset < end]
        assert len(kept) < len(expected), (name, "an annotation past the joined data", expected)
        descriptions, expected = [descriptions[k] for k in kept], [expected[k] for k in kept]
    assert list(raw.annotations.description) == descriptions, (name, raw.annotations.description)
    assert np.allclose(onsets, expected, atol=1e-4), (name, onsets)
    print(f"{name}: {len(raw.ch_names)} channels at {raw.info['sfreq']} Hz, "
          f"{len(onsets)} annotations: as expected")


def read_tsv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f, delimiter="\t"))


def check_tables(folder, t):
    series = read_tsv(folder / t["series"])
    header, rows = series[0], series[1:]
    assert header[0] == "second [s]", header
    streams = len(t["data"][0])
    assert header[1 : 1 + streams] == [f"DATA {i + 1} {t['format'][i]}" for i in range(streams)], header
    assert len(rows) == len(t["data"]), (len(rows), len(t["data"]))
    for i, (row, record) in enumerate(zip(rows, t["data"])):
        assert len(row) == len(header), (i, row)
        assert int(row[0]) == t["first_second"] + i, row
        assert [int(v) for v in row[1 : 1 + streams]] == record, (i, row, record)
    events = read_tsv(folder / t["events"])
    assert events[0] == ["second [s]", "record", "period", "stream", "field", "value", "unit"], events[0]
    assert all(len(row) == 7 for row in events), "ragged events table"
    periods = {row[2] for row in events[1:] if row[1] == "PERIOD"}
    assert len(periods) == t["periods"], (periods, t["periods"])
    sidecar = json.loads((folder / t["sidecar"]).read_text(encoding="utf-8"))
    assert sidecar["length_seconds"] == len(t["data"]), sidecar
    print(f"{t['series']}: {len(rows)} seconds, {len(header) - 1} columns; "
          f"{t['events']}: {len(events) - 1} rows, {len(periods)} periods: as expected")


def check_quoted(folder, t):
    """Marks that start with a double quote read back as written with
    Python's csv module and with pandas, and no row swallows the next."""
    import pandas as pd

    rows = read_tsv(folder / t["quoted_events"])
    marks = [row[5] for row in rows[1:] if row[4] == "mark"]
    assert marks == t["marks"], marks
    frame = pd.read_csv(folder / t["quoted_events"], sep="\t", keep_default_na=False, dtype=str)
    assert len(frame) == len(rows) - 1, (len(frame), len(rows))
    assert list(frame[frame["field"] == "mark"]["value"]) == t["marks"], frame
    print(f"{t['quoted_events']}: marks {marks} read back by csv and pandas")


def main():
    folder = pathlib.Path(sys.argv[1])
    expect = json.loads((folder / "expect.json").read_text())
    for case in expect["edf"]:
        check_edf(folder, case)
    check_tables(folder, expect["tables"])
    check_quoted(folder, expect["tables"])


if __name__ == "__main__":
    main()
