"""Runs the npm bids-validator (pinned in tools/bids-validator, installed by
scripts/bootstrap) on every dataset below a folder: any error fails; the
warnings are printed with their codes."""
import json
import pathlib
import subprocess
import sys

validator = pathlib.Path(sys.argv[1]) / "node_modules" / "bids-validator" / "bin" / "bids-validator"
folder = pathlib.Path(sys.argv[2])
if not validator.exists():
    sys.exit(f"{validator} is missing: scripts/bootstrap installs it")

failed = False
datasets = sorted(p for p in folder.iterdir() if (p / "dataset_description.json").exists())
assert datasets, f"no dataset below {folder}"
for ds in datasets:
    run = subprocess.run(["node", str(validator), "--json", str(ds)], capture_output=True, text=True,
                         timeout=600)
    try:
        result = json.loads(run.stdout)
    except json.JSONDecodeError:
        sys.exit(f"{ds.name}: the validator gave no report (status {run.returncode}):\n{run.stdout}\n{run.stderr}")
    errors, warnings = result["issues"]["errors"], result["issues"]["warnings"]
    summary = result.get("summary", {})
    print(f"{ds.name}: {len(errors)} errors, {len(warnings)} warnings; "
          f"{summary.get('totalFiles')} files, subjects {summary.get('subjects')}, "
          f"sessions {summary.get('sessions')}, modalities {summary.get('modalities')}")
    for kind, issues in (("ERROR", errors), ("warning", warnings)):
        for issue in issues:
            files = [(f.get("file") or {}).get("relativePath") or f.get("reason") for f in issue.get("files") or []
                     if f]
            print(f"  {kind} {issue.get('key')} (code {issue.get('code')}): {issue.get('reason')}")
            for f in files[:5]:
                print(f"      {f}")
            if len(files) > 5:
                print(f"      ... {len(files) - 5} more")
    failed = failed or bool(errors) or run.returncode != 0
sys.exit(1 if failed else 0)
