"""Reads every EEG file of the datasets below a folder with MNE-Python and
compares what MNE sees with the dataset's own tables: the rate with the
sidecar's SamplingFrequency, the channel names (and lower rates) with
_channels.tsv, the annotations with _events.tsv; and the subjects of
participants.tsv with the subject folders."""
import csv
import json
import pathlib
import sys

import mne
import numpy as np


def table(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def check_eeg(edf):
    stem = str(edf)[: -len("_eeg.edf")]
    raw = mne.io.read_raw_edf(edf, preload=False, verbose="error")
    sidecar = json.loads(pathlib.Path(stem + "_eeg.json").read_text(encoding="utf-8"))
    channels = table(stem + "_channels.tsv")
    events = table(stem + "_events.tsv")
    assert raw.info["sfreq"] == sidecar["SamplingFrequency"], (edf, raw.info["sfreq"], sidecar)
    assert raw.ch_names == [c["name"] for c in channels], (edf, raw.ch_names, channels)
    extras = raw._raw_extras[0]
    rates = list(extras["n_samps"][: len(raw.ch_names)] / extras["record_length"][0])
    for c, rate in zip(channels, rates):
        assert float(c.get("sampling_frequency", sidecar["SamplingFrequency"])) == rate, (edf, c, rate)
    assert sidecar["EEGChannelCount"] + sidecar["MiscChannelCount"] == len(raw.ch_names), (edf, sidecar)
    # MNE-Python 1.3 joins the records of an EDF+D file: its length is the
    # seconds of data, and the annotations past them are left out. The
    # sidecar's RecordingDuration runs to the end of the last record.
    joined = raw.n_times / raw.info["sfreq"]
    if open(edf, "rb").read(256)[192:197] == b"EDF+D":
        assert sidecar["RecordingDuration"] > joined, (edf, sidecar["RecordingDuration"], joined)
        events = [e for e in events if float(e["onset"]) < joined]
    else:
        assert sidecar["RecordingDuration"] == joined, (edf, sidecar["RecordingDuration"], joined)
    onsets = [float(e["onset"]) for e in events]
    assert len(onsets) == len(raw.annotations), (edf, len(onsets), len(raw.annotations))
    assert np.allclose(onsets, raw.annotations.onset, atol=1e-6), edf
    texts = [e["trial_type"] + ("" if e["value"] == "n/a" else ": " + e["value"]) for e in events]
    assert texts == list(raw.annotations.description), (edf, texts[:5], list(raw.annotations.description)[:5])
    return len(raw.ch_names), len(onsets)


def main(folder):
    checked = 0
    for ds in sorted(p for p in folder.iterdir() if (p / "dataset_description.json").exists()):
        subjects = sorted(p.name for p in ds.glob("sub-*") if p.is_dir())
        listed = sorted(r["participant_id"] for r in table(ds / "participants.tsv"))
        assert subjects == listed, (ds, subjects, listed)
        for edf in sorted(ds.glob("sub-*/ses-*/eeg/*_eeg.edf")):
            channels, events = check_eeg(edf)
            checked += 1
        print(f"{ds.name}: {len(subjects)} subjects, every EEG file read by MNE as its tables say")
    assert checked > 0, "no EEG file found"
    print(f"{checked} EEG files checked")


main(pathlib.Path(sys.argv[1]))
