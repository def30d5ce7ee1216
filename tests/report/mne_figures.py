"""The report's figures against MNE-Python's reading of the same EDF+ files.

For every continuous recording of the dataset in DIR, at the file's full
rate: the RMS, the share of flat seconds, the share of clipped samples and
the Welch spectrum (MNE's psd_array_welch with 2 s Hann windows and half
overlap) agree with the recording's QC sidecar within 1 %.

    mne_figures.py DIR
"""
import json
import math
import pathlib
import sys

import mne
import numpy as np

mne.set_log_level("ERROR")
TOLERANCE = 0.01


def header_physical(path):
    """Per signal label: (physical min, physical max) as the header gives them."""
    head = path.read_bytes()[:256]
    ns = int(head[252:256])
    sig = path.read_bytes()[256:256 * (ns + 1)]
    field = lambda off, width, k: sig[off * ns + width * k: off * ns + width * (k + 1)].decode("latin-1").strip()
    return {field(0, 16, k): (float(field(104, 8, k)), float(field(112, 8, k))) for k in range(ns)}


def close(ours, theirs, what):
    if abs(ours - theirs) > TOLERANCE * max(abs(theirs), 1e-12):
        raise SystemExit(f"{what}: the report says {ours}, MNE gives {theirs}")


def main(root):
    root = pathlib.Path(root)
    report = root / "derivatives" / "talvo-report"
    checked = 0
    for edf in sorted(root.glob("sub-*/ses-*/eeg/*_eeg.edf")):
        rel = edf.relative_to(root)
        sidecar = report / rel.parent / (edf.name[: -len("_eeg.edf")] + "_desc-qc_eeg.json")
        qc = json.loads(sidecar.read_text(encoding="utf-8"))
        if qc["RecordingType"] != "continuous":
            continue  # MNE joins the records of an EDF+D file end to end
        raw = mne.io.read_raw_edf(edf, preload=True)
        sfreq = raw.info["sfreq"]
        physical = header_physical(edf)
        data = raw.get_data() * 1e6  # microvolts, as the files' unit
        labels = [c["name"] for c in qc["Channels"]]
        for k, channel in enumerate(qc["Channels"]):
            if channel["sampling_frequency"] != sfreq:
                continue  # MNE resamples a slower channel to the file's rate
            x = data[raw.ch_names.index(raw.ch_names[k])]
            what = f"{rel} {labels[k]}"
            close(channel["rms"], math.sqrt(np.mean(x * x)), what + " rms")
            second = int(round(sfreq))
            windows = x[: len(x) // second * second].reshape(-1, second)
            flat = np.mean(np.ptp(windows, axis=1) < 1.0)
            close(channel["flat_share"], flat, what + " flat share")
            low, high = physical[channel["name"]]
            step = (high - low) / 65535
            clipped = np.mean((x >= high - step / 2) | (x <= low + step / 2))
            close(channel["clipped_share"], clipped, what + " clipped share")
            psd, freqs = mne.time_frequency.psd_array_welch(
                x, sfreq, fmin=0.5, fmax=60, n_fft=2 * second, n_overlap=second, window="hann", average="mean")
            ours = np.array(channel["spectrum"])
            if len(ours) != len(psd):
                raise SystemExit(f"{what}: {len(ours)} spectrum bins, MNE gives {len(psd)}")
            strong = psd > 1e-4 * psd.max()
            for f, a, b in zip(freqs[strong], ours[strong], psd[strong]):
                close(a, b, f"{what} spectrum at {f} Hz")
            checked += 1
    if checked == 0:
        raise SystemExit("no recording was checked")
    print(f"{checked} channels agree with MNE-Python within {TOLERANCE:.0%}")


main(sys.argv[1])
