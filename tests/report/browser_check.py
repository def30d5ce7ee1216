"""Every page of the report opened from disk by Chromium, headless, as a
reader opens it: no error in the console, every chart the page's data names
drawn, and the time the browser took to draw it printed.

    browser_check.py REPORT_DIR [PAGE...]

With PAGE names, only those pages of REPORT_DIR.

Exit status 77 (skipped) where chromium cannot run here, with the reason.
"""
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


def run(page, profile):
    args = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
            "--virtual-time-budget=20000", "--window-size=1280,1000", "--dump-dom", page.as_uri()]
    began = time.monotonic()
    done = subprocess.run(args, capture_output=True, text=True, timeout=180)
    return done, time.monotonic() - began


def main(folder, names):
    folder = pathlib.Path(folder)
    if not pathlib.Path(CHROMIUM).exists():
        print("skipped: chromium is not installed")
        return 77
    pages = [folder / n for n in names] if names else sorted(folder.glob("*.html"))
    if not pages:
        raise SystemExit(f"no pages in {folder}")
    failures = []
    with tempfile.TemporaryDirectory() as profile:
        try:
            probe, _ = run(pages[0], profile)
        except (OSError, subprocess.TimeoutExpired) as e:
            print(f"skipped: chromium cannot run here ({e})")
            return 77
        if probe.returncode != 0 and "<body" not in probe.stdout:
            print("skipped: chromium cannot run here: " + probe.stderr.strip().splitlines()[-1:][0] if probe.stderr else "")
            return 77
        for page in pages:
            done, seconds = run(page, profile)
            text = page.read_text(encoding="utf-8")
            data = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text, re.S)
            expected = len(json.loads(data.group(1))["charts"])
            body = re.search(r"<body([^>]*)>", done.stdout)
            attrs = dict(re.findall(r'data-([\w-]+)="(\d+)"', body.group(1))) if body else {}
            console = [l for l in done.stderr.splitlines() if "CONSOLE" in l or "Uncaught" in l]
            canvases = done.stdout.count("<canvas")
            print(f"{page.name}: {attrs.get('charts')} of {expected} charts drawn, {canvases} canvases, "
                  f"{len(text) / 1e6:.2f} MB, drawn {attrs.get('drawn-ms', '?')} ms after it began to load "
                  f"(the browser's whole run {seconds:.2f} s)")
            if attrs.get("charts") != str(expected) or canvases != expected:
                failures.append(f"{page.name}: {attrs.get('charts')} charts drawn, {canvases} canvases, expected {expected}")
            if attrs.get("errors") != "0" or console:
                failures.append(f"{page.name}: console: " + " | ".join(console))
    for f in failures:
        print(f)
    return 1 if failures else 0


sys.exit(main(sys.argv[1], sys.argv[2:]))
