"""Reads the EDF+ exports of edf_mne_fixture with MNE-Python and compares
channel names, rates, data and annotations with expect.json."""
import json
import pathlib
import sys

import mne
import numpy as np


def check_edf(folder, case):
    raw = mne.io.read_raw_edf(folder / case["file"], preload=True, verbose="error")
    name = case["file"]
    assert raw.ch_names == case["names"], (name, raw.ch_names)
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
    assert list(raw.annotations.description) == case["descriptions"], (name, raw.annotations.description)
    assert np.allclose(onsets, case["onsets"], atol=1e-4), (name, onsets)
    print(f"{name}: {len(raw.ch_names)} channels at {raw.info['sfreq']} Hz, "
          f"{len(onsets)} annotations: as expected")


def main():
    folder = pathlib.Path(sys.argv[1])
    for case in json.loads((folder / "expect.json").read_text()):
        check_edf(folder, case)


if __name__ == "__main__":
    main()
